// Turning the track records of an MSA image into the bytes of an ST image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "msa_format.h"
#include "platform.h"

namespace varnolt {

enum class ExpandError {
    None,
    RunCutShort,    // a run starts in the last three bytes of the record
    TrackOverflow,  // the expansion does not fit the track
};

struct ExpandResult {
    ExpandError error = ExpandError::None;
    std::size_t size = 0;    // bytes of `track` produced; use them only when error is None
    std::size_t offset = 0;  // with an error: offset in `packed` of the item that failed
};

// Expands a packed record into `track`, from its first byte. Reads only
// `packed` and writes only `track`, whatever the bytes hold; an expansion
// that would not fit `track` stops with TrackOverflow. An empty record
// expands to nothing. Runs with a count of 0 stand for nothing.
ExpandResult ExpandTrack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> track);

// The input is read in pieces of about this size.
inline constexpr std::size_t ReadChunkBytes = std::size_t{128} * 1024;
// The output is written in pieces of this size, which fall at multiples of
// it in the file (unless a pipe's input or many short tracks force an early
// write): the system takes large aligned writes much faster than track-sized
// ones, into whole large pages of its cache.
inline constexpr std::size_t WriteChunkBytes = std::size_t{512} * 1024;
// A whole record: its length word and the largest track.
inline constexpr std::size_t MaxRecordBytes = RecordLengthSize + MaxTrackBytes;
// Tracks converted but not yet written in full, at most; with more, what is
// buffered is written out early.
inline constexpr std::size_t PendingTracks = 1024;
// The system copies a read fastest when the destination's address and the
// file offset agree in their low bits: input is placed in the buffer so that
// they agree modulo this.
inline constexpr std::size_t ReadAlignment = 64;

// The buffers of a run, allocated once and reused for every record.
struct TrackBuffers {
    // The input read ahead: a read's worth, after the part of a record that
    // the previous read left over, placed at the file offset's alignment.
    alignas(ReadAlignment) std::array<std::uint8_t, ReadAlignment + MaxRecordBytes + ReadChunkBytes> input{};
    // The tracks not yet written, one after another: a write's worth and the
    // track that completes it.
    alignas(ReadAlignment) std::array<std::uint8_t, WriteChunkBytes + MaxTrackBytes> output{};
};

enum class TrackError {
    None,
    CutShort,       // the input ends before or inside the record
    TooLong,        // the record's length is above MaxTrackBytes
    RunCutShort,    // ExpandError::RunCutShort
    TrackOverflow,  // ExpandError::TrackOverflow
    ReadFailed,     // the system failed a read of the input
    WriteFailed,    // the system failed a write of the output
};

// How the record loop ended. On an error, `record` is the failing record.
struct TrackOutcome {
    TrackError error = TrackError::None;
    std::uint64_t record = 0;  // 1-based
    std::uint64_t recordCount = 0;
    std::size_t length = 0;               // the failing record's length word
    std::size_t offset = 0;               // RunCutShort: offset of the run in the record
    platform::ErrorCode systemError = 0;  // ReadFailed, WriteFailed
    std::uint64_t shortTracks = 0;        // packed records that did not expand to a full track
    std::uint64_t bytesWritten = 0;
};

// One conversion: the input positioned at its first record, the output to
// append to, and the geometry. `inputName` names the input in warnings.
struct TrackConversion {
    platform::Handle input = platform::NoHandle;
    bool inputSeekable = false;     // reads never wait (platform::InputFile::seekable)
    std::uint64_t inputOffset = 0;  // the input's offset at its first record
    platform::Handle output = platform::NoHandle;
    MsaHeader header;
    TrackBuffers* buffers = nullptr;
    const char* inputName = "";
};

// Reads every track record in file order, writes each track to the output
// and shows "u" (raw) or "c" (packed) on the console as each record is done.
// A packed record that expands to other than a full track is written as it
// expands, with a warning, and counted in `shortTracks`. Stops at the first
// error; what was written by then is not a usable image.
//
// The input is read ahead, up to ReadChunkBytes past the record at hand (so
// bytes after the last record may be read, but a pipe is never waited on for
// more than the record needs), and the output is written WriteChunkBytes at
// a time; before a read from a pipe, socket or terminal, which may wait, all
// that is converted is written. A record's letter and warning come once its
// track has been written in full, so the console never shows a record that
// is not in the output; everything before a failing record is written (or
// its write fails) before the failure is reported.
TrackOutcome ConvertTracks(const TrackConversion& conversion);

// The reason part of the message for a failed outcome: the record and what is
// wrong with it, or the system's reason for ReadFailed and WriteFailed.
std::string DescribeTrackFailure(const TrackOutcome& outcome);

}  // namespace varnolt
