// Turning the track records of an MSA image into the bytes of an ST image, on
// bytes in memory: the RLE expander and the record loop. Nothing here reads
// or writes a file or prints; the program's loop around it
// (program/image_conversion.h) does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/msa_format.h"

namespace varnolt {

// Why a record cannot be converted: the error of both the expander (the
// last two) and the record loop (any). Each stops the loop at that record:
// a call made again with the same bytes fails the same way.
enum class RecordError {
    None,
    RecordCutShort,  // the input ends before or inside the record
    RecordTooLong,   // the record's length word is above MaxTrackBytes
    RunCutShort,     // a run starts in the last three bytes of the record
    TrackOverflow,   // the expansion does not fit the track
};

struct ExpandResult {
    RecordError error = RecordError::None;  // None, RunCutShort or TrackOverflow
    std::size_t size = 0;                   // bytes of `track` produced; use them only when error is None
    std::size_t offset = 0;                 // with an error: offset in `packed` of the item that failed
};

// Expands a packed record into `track`, from its first byte. Reads only
// `packed` and writes only `track`, whatever the bytes hold; an expansion
// that would not fit `track` stops with TrackOverflow. An empty record
// expands to nothing. Runs with a count of 0 stand for nothing.
ExpandResult ExpandTrack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> track);

// ---- The record loop ----
//
// The records are converted the way a streaming decoder works: the caller
// reads the image in pieces of any size, and each call of ConvertRecords
// converts the whole records that have arrived into the room it is given,
// says how much input it took and how much output it made, and reports each
// record it finished. A record is taken whole or not at all, so the input
// handed to the next call starts at the first byte not consumed and the
// output goes on just after the bytes produced.

// A record loop: one per image, owned by the caller, started by
// StartRecordLoop and changed only by ConvertRecords.
struct RecordLoop {
    std::uint64_t recordCount = 0;  // records in the image (RecordCount)
    std::uint32_t rawLength = 0;    // the length of a raw record (RawTrackLength)
    std::uint64_t record = 1;       // the record at hand, 1-based; recordCount + 1 once all are done
};

RecordLoop StartRecordLoop(const MsaHeader& header);

// A record that cannot be converted, or none (error None, and every field
// 0): which, and what is wrong with it.
struct RecordFailure {
    RecordError error = RecordError::None;
    std::uint64_t record = 0;  // 1-based
    std::size_t length = 0;    // the record's length word, once read
    std::size_t offset = 0;    // RunCutShort, TrackOverflow: the failing item's offset in the data
};

// A record converted. Trivial (no default values), so that a table of them
// can be allocated without being filled first: an entry is always written
// whole before it is read.
struct FinishedRecord {
    std::uint64_t record;  // 1-based
    std::uint32_t size;    // the track's bytes: rawLength, or other for a short (or long) packed one
    char letter;           // 'u' for a raw record, 'c' for a packed one
};
static_assert(std::is_trivial_v<FinishedRecord>, "a table of reports is allocated unfilled");

// What one call did. The loop stands at the record after the last finished
// one (RecordLoop::record), which is the failing record on a failure.
struct RecordProgress {
    std::size_t consumed = 0;  // bytes at the start of `input` taken: whole records
    std::size_t produced = 0;  // bytes at the start of `output` written: the finished tracks, in order
    std::size_t finished = 0;  // records finished, reported in reports[0, finished), in record order
    // Bytes of input, from input[consumed], that the record at hand needs in
    // all: RecordLengthSize until its length word is there, then
    // RecordLengthSize + its length. 0 when done or failed.
    std::size_t needed = 0;
    bool done = false;      // every record is converted
    RecordFailure failure;  // the record that stopped the loop, if one did
};

// Converts the records at the start of `input` (the bytes read so far from
// the record at hand on; `inputEnded` when no more will come) into `output`,
// and reports each in `reports`, until every record is done, a record fails,
// or the record at hand does not fit what is left: its bytes are not all in
// the input (more input: `needed` tells how much), the output has no room
// for its largest track (its length for a raw record, MaxTrackBytes for a
// packed one), or `reports` is full. A call with at least MaxTrackBytes of
// output room and one report converts the record at hand once its `needed`
// bytes are in. A raw record is copied; any other is expanded by
// ExpandTrack. An input that has ended before the bytes a record needs
// fails with RecordCutShort; bytes after the last record are never looked at.
//
// Reads only `input` and writes only `output` and `reports[0, finished)`,
// whatever the bytes hold; the bytes of `output` after `produced` may have
// been written over. Keeps nothing of them between calls.
RecordProgress ConvertRecords(RecordLoop& loop, std::span<const std::uint8_t> input, bool inputEnded,
                              std::span<std::uint8_t> output, std::span<FinishedRecord> reports);

}  // namespace varnolt
