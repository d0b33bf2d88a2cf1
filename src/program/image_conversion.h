// The record loop between the files: reads the MSA image's track records
// from the input, converts them with varnolt_convert_records (varnolt.h),
// writes the tracks to the output and tells the caller of each record as
// its track is written. The program (main.cpp), which shows a letter for
// each record, the tests and the fuzz target all convert through
// ConvertTracks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/platform.h"
#include "varnolt.h"

namespace varnolt {

// A file with an offset is read ahead, in pieces of about this size at
// most.
inline constexpr std::size_t ReadChunkBytes = std::size_t{128} * 1024;
// The output is written in pieces of this size at most, which fall at
// multiples of it in the file (unless a pipe's input or many short tracks
// force an early write): the system takes large aligned writes much faster
// than track-sized ones, into whole large pages of its cache.
inline constexpr std::size_t WriteChunkBytes = std::size_t{512} * 1024;
// An image this large or smaller (a floppy: 720 KiB to 2 MiB) is read and
// written in small pieces: the memory a conversion touches costs a page
// fault a page, more than the extra calls cost on so few bytes.
inline constexpr std::uint64_t SmallImageBytes = std::uint64_t{4} * 1024 * 1024;
inline constexpr std::size_t SmallReadBytes = std::size_t{16} * 1024;
inline constexpr std::size_t SmallWriteBytes = std::size_t{32} * 1024;
// A larger image from a pipe is written in pieces of this size: a large
// write holds up the reading of the pipe, whose writer can only fill the
// pipe meanwhile.
inline constexpr std::size_t StreamWriteBytes = std::size_t{64} * 1024;
// A whole record: its length word and the largest track.
inline constexpr std::size_t MaxRecordBytes = VARNOLT_RECORD_LENGTH_BYTES + VARNOLT_MAX_TRACK_BYTES;
// Tracks converted but not yet written in full, at most: as many as a write
// piece holds of the shortest raw tracks, and the one written in part. With
// more (packed tracks shorter than a sector), what is buffered is written
// out early.
inline constexpr std::size_t PendingTracks = WriteChunkBytes / VARNOLT_SECTOR_BYTES + 1;
static_assert(WriteChunkBytes % VARNOLT_SECTOR_BYTES == 0 && SmallWriteBytes % VARNOLT_SECTOR_BYTES == 0 &&
                  StreamWriteBytes % VARNOLT_SECTOR_BYTES == 0,
              "varnolt's own write pieces hold whole sectors");

// How a conversion reads and writes. IoSizesFor chooses them for an image;
// tests and the fuzz target give others.
struct IoSizes {
    std::size_t read = ReadChunkBytes;    // read ahead from a file: 1 to ReadChunkBytes
    std::size_t write = WriteChunkBytes;  // write pieces: 1 to WriteChunkBytes
};

// The sizes for an image read from a file with an offset (`seekable`) or
// a stream: small ones for an image of at most SmallImageBytes; otherwise
// large ones, with writes of StreamWriteBytes for a stream.
IoSizes IoSizesFor(const varnolt_header& header, bool seekable);

// The buffers of a conversion, allocated once and reused for every record;
// a conversion uses only the first part of each that its IoSizes need.
// Nothing in them is read before the conversion has written it, so they
// need not be filled when allocated (MakeUnfilled, unfilled.h), and
// memory a conversion does not use is never touched.
struct TrackBuffers {
    // The tracks not yet written, one after another: a write's worth and the
    // room for the largest track after it, which varnolt_convert_records needs to
    // convert any record.
    std::array<std::uint8_t, WriteChunkBytes + VARNOLT_MAX_TRACK_BYTES> output;
    // The input read ahead: a read's worth, after the part of a record that
    // the previous read left over.
    std::array<std::uint8_t, MaxRecordBytes + ReadChunkBytes> input;
    // The tracks in `output`, in record order.
    std::array<varnolt_track, PendingTracks> pending;
};
static_assert(std::is_trivially_default_constructible_v<TrackBuffers> &&
                  std::is_trivially_destructible_v<TrackBuffers>,
              "MakeUnfilled leaves the buffers unfilled");

// Why the loop stopped on the side of the files: a read of the input or a
// write of the output that the system failed.
enum class IoError {
    None,
    ReadFailed,
    WriteFailed,
};

// A read or write that failed, or none (error None, and every field 0).
struct IoFailure {
    IoError error = IoError::None;
    platform::ErrorCode systemError = 0;
    // The record at hand for a failed read; the one whose bytes a failed
    // write held.
    std::uint64_t record = 0;
};

// How the record loop ended: every record converted and written, or a
// record that cannot be converted (`record`, VARNOLT_OK otherwise), or a
// read or write that failed (`io`); never both.
struct TrackOutcome {
    varnolt_refusal record{};
    IoFailure io;
    std::uint64_t recordCount = 0;
    std::uint64_t shortTracks = 0;   // packed records that did not expand to a full track
    std::uint64_t bytesWritten = 0;  // bytes of the tracks written in full
    // Converted: bytes read ahead past the image's last record, from a file
    // with an offset (a stream is never read past it).
    std::size_t readPast = 0;
};

// True unless every record was converted and written.
inline bool ConversionFailed(const TrackOutcome& outcome) {
    return outcome.record.error != VARNOLT_OK || outcome.io.error != IoError::None;
}

// What is told of each record once its track is in the output in full, in
// record order: call(context, track). The program shows the record's letter
// on the console, and a warning for a track that is not a full one; tests
// and the fuzz target collect them. Without `call`, nothing is told.
struct TrackListener {
    void (*call)(void* context, const varnolt_track& track) = nullptr;
    void* context = nullptr;
};

// One conversion: the input positioned at its first record, the output to
// append to, the geometry, and who hears of each track written.
struct ImageConversion {
    platform::Handle input = platform::NoHandle;
    bool inputSeekable = false;  // reads never wait (platform::InputFile::seekable)
    platform::OutputSink output;
    varnolt_header header{};
    TrackBuffers* buffers = nullptr;
    TrackListener trackWritten;
    IoSizes ioSizes;
};

// Reads every track record in file order, writes each track to the output
// and tells `trackWritten` of each record as it is done (its letter: 'u'
// raw, 'c' packed). A packed record that expands to other than a full track
// is written as it expands, and counted in `shortTracks`. Stops at the
// first error; what was written by then is not a usable image.
//
// A file with an offset is read ahead, up to ioSizes.read past the record at
// hand (so bytes after the last record may be read). A pipe, socket or
// terminal is never read past the image: a record's data is read with the
// next record's length word when another record follows, and no further,
// so that whatever follows the image is left for the next reader of the
// stream. The output is written ioSizes.write at a time; before a read from a pipe,
// socket or terminal that would wait, all that is converted is written, so
// that a slow writer of the input never holds back tracks that are ready. A
// record is told once its track has been written in full, so the listener
// never hears of a record that is not in the output; everything before a
// failing record is written (or its write fails, and that failure is the
// outcome) before the failure is reported.
TrackOutcome ConvertTracks(const ImageConversion& conversion);

// The reason part of the message for a failed outcome: the record and what is
// wrong with it (varnolt_refusal_text), or the system's reason for a failed
// read or write.
std::string DescribeTrackFailure(const TrackOutcome& outcome);

}  // namespace varnolt
