// The fuzz target: one whole conversion of an MSA image held in memory, as
// varnolt does it (header, geometry, the record loop and the expansion),
// twice over: the record loop itself (ConvertRecords) fed the image in pieces
// of sizes drawn from the image's own bytes, and the program's loop around
// it (ConvertTracks, as main.cpp calls it) over memory files. On every input
// it checks what must hold whatever the bytes are, and aborts when something
// does not:
//
// - both agree with a second, independent reading of the image done here
//   byte by byte from the description of the format: the same refusal of the
//   header, or the same error at the same record (with its length word and
//   the offset of the failing item), or the same ST bytes and the same count
//   of short tracks;
// - the record loop, whatever the pieces, the room for output (down to the
//   largest track) and the number of reports a call: reads only its input
//   and writes only its room (guard bytes around it stay), takes whole
//   records, reports each record once and in order with its letter and size,
//   stops only when the record at hand lacks bytes (and then says exactly how
//   many it needs: the length word, then the record), room or a report, and,
//   fed just what it asks for, never asks for a byte past the record that
//   ends it;
// - the program's loop, with read and write pieces drawn (varnolt's own
//   sizes, or odd ones that end reads and writes anywhere in a record):
//   status 0, 1 or 2; with status 0 or 2 the output is the records' expanded sizes added up, at most records
//   x 25,600 bytes, and nothing else; with status 1 the outcome is an error, so varnolt discards the output
//   (main.cpp commits it only when the record loop ends without one), and the output holds every track before
//   the failing record; it tells of each record that converts, once and in
//   order, with its letter and size, only once its track is in the output;
// - a second run of the program's loop, with its buffers first filled with
//   other bytes and the input read as a pipe is (no read ahead), writes the
//   same output and leaves the input just after the last record (after a
//   record that fails, not past a length word for each record after it):
//   no stale byte of a buffer reaches the image, and a pipe is never read
//   past the image;
// - random access, as a floppy emulator reads the image, agrees with the
//   same reading (random_access_check.cpp). The reference reading itself is
//   in reference.cpp.
//
// Built twice: with libFuzzer (convert_fuzzer) and with the plain replay
// main in replay_main.cpp (convert_replay), which CTest runs over the seed
// corpus and the saved findings in every build.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program/image_conversion.h"
#include "reference.h"
#include "varnolt.h"

namespace varnolt::fuzz {
namespace {

constexpr std::size_t GuardBytes = 64;
constexpr std::uint8_t Guard = 0xA5;
constexpr std::size_t MaxReports = 4;

// The records that the program's loop tells of, as varnolt shows them: their
// letters, and their sizes.
struct Told {
    int output = -1;
    std::uint64_t bytes = 0;
    std::string letters;
    std::vector<std::size_t> sizes;
};

void Tell(void* const context, const varnolt_track& track) {
    Told& told = *static_cast<Told*>(context);
    told.bytes += track.size;
    struct stat output {};
    Require(fstat(told.output, &output) == 0, "fstat of an output memory file");
    Require(static_cast<std::uint64_t>(output.st_size) >= told.bytes,
            "a track told before it is in the output");
    told.letters += track.letter;
    told.sizes.push_back(track.size);
}

// Everything a run needs, made once for the whole fuzzing session.
struct Session {
    int input = -1;
    int outputs[2] = {-1, -1};
    std::unique_ptr<TrackBuffers> buffers = std::make_unique<TrackBuffers>();
    std::vector<std::uint8_t> written[2];
    Told told[2];
    Expected expected;
    // The record loop's room for output, between guard bytes, and its reports.
    std::vector<std::uint8_t> room = std::vector<std::uint8_t>(GuardBytes + 3 * LargestTrack + GuardBytes);
    std::vector<varnolt_track> reports = std::vector<varnolt_track>(MaxReports + 1);
};

// A file with an offset that no other process sees and that is gone with
// the process: a memory file where the system has them (Linux, FreeBSD),
// else a temporary file removed as soon as it is made.
int MemoryFile(const char* name) {
#if defined(MFD_CLOEXEC) && !defined(VARNOLT_PORTABLE)
    const int fd = memfd_create(name, MFD_CLOEXEC);
    Require(fd >= 0, "memfd_create");
    return fd;
#else
    const char* const folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    path += "/convert_target.";
    path += name;
    path += ".XXXXXX";
    const int fd = mkstemp(path.data());
    Require(fd >= 0, "mkstemp");
    Require(unlink(path.c_str()) == 0, "unlink the temporary file");
    Require(fcntl(fd, F_SETFD, FD_CLOEXEC) == 0, "fcntl(FD_CLOEXEC)");
    return fd;
#endif
}

Session& TheSession() {
    static Session session = [] {
        Session made;
        made.input = MemoryFile("image.msa");
        made.outputs[0] = MemoryFile("first.st");
        made.outputs[1] = MemoryFile("second.st");
        return made;
    }();
    return session;
}

void Rewind(const int fd) {
    Require(ftruncate(fd, 0) == 0, "ftruncate");
    Require(lseek(fd, 0, SEEK_SET) == 0, "lseek");
}

void PutAll(const int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        Require(done > 0, "write to the input memory file");
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void TakeAll(const int fd, std::vector<std::uint8_t>& bytes) {
    const off_t end = lseek(fd, 0, SEEK_END);
    Require(end >= 0, "lseek to the end of an output memory file");
    bytes.resize(static_cast<std::size_t>(end));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t done = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        Require(done > 0, "read back an output memory file");
        got += static_cast<std::size_t>(done);
    }
}

// The record loop alone, over the records after the header: fed in pieces
// of drawn sizes (or, one time in four, just the bytes it asks for, as
// varnolt reads a pipe), with a drawn room of at least the largest track
// and one to MaxReports reports a call, until it is done or fails.
void DriveRecordLoop(Session& session, const varnolt_header& header,
                     const std::span<const std::uint8_t> records, Draw& draw) {
    const Expected& expected = session.expected;
    varnolt_record_loop loop = varnolt_start_records(&header);
    Require(loop.record_count == expected.records && loop.full_size == expected.rawLength && loop.record == 1,
            "varnolt_start_records");
    const bool exact = draw.Below(4) == 0;
    std::size_t fed = 0;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    std::uint64_t finished = 0;
    for (;;) {
        // Exactly the bytes handed over and not yet taken, in memory of
        // their own, so that a read past them is a read past the allocation.
        const std::vector<std::uint8_t> input(records.begin() + static_cast<std::ptrdiff_t>(consumed),
                                              records.begin() + static_cast<std::ptrdiff_t>(fed));
        const bool ended = fed == records.size();
        const std::size_t roomSize = LargestTrack + draw.Below(2 * LargestTrack + 1);
        const std::size_t slots = 1 + draw.Below(MaxReports);
        const std::span<std::uint8_t> room(session.room.data() + GuardBytes, roomSize);
        std::fill_n(session.room.begin(), GuardBytes, Guard);
        std::fill_n(room.end(), GuardBytes, Guard);
        std::fill(session.reports.begin(), session.reports.end(), varnolt_track{0, 0, 0, 0, 'x'});

        const varnolt_progress progress =
            varnolt_convert_records(&loop, input.data(), input.size(), ended, room.data(), room.size(),
                                    session.reports.data(), slots);
        Require(progress.consumed <= input.size(), "the record loop took more than it had");

        Require(std::all_of(session.room.begin(), session.room.begin() + GuardBytes,
                            [](const std::uint8_t b) { return b == Guard; }),
                "the record loop wrote before its room");
        Require(
            std::all_of(room.end(), room.end() + GuardBytes, [](const std::uint8_t b) { return b == Guard; }),
            "the record loop wrote past its room");
        Require(session.reports[slots].letter == 'x', "the record loop reported past its reports");
        Require(progress.produced <= roomSize && progress.finished <= slots,
                "the record loop made or reported more than it had room for");
        std::size_t sizes = 0;
        for (std::size_t i = 0; i < progress.finished; ++i) {
            const varnolt_track& report = session.reports[i];
            Require(finished < expected.letters.size(), "a record reported that does not convert");
            Require(report.record == finished + 1, "records reported once each, in order");
            Require(report.record_count == expected.records && report.full_size == expected.rawLength,
                    "a record's report has the image's count and full track");
            Require(report.letter == expected.letters[finished], "the letter of a record");
            Require(report.size == expected.sizes[finished], "the size of a record's track");
            sizes += report.size;
            ++finished;
        }
        Require(sizes == progress.produced, "the output made is the tracks reported");
        Require(produced + progress.produced <= expected.image.size() &&
                    std::equal(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(progress.produced),
                               expected.image.begin() + static_cast<std::ptrdiff_t>(produced)),
                "the record loop's tracks are the expanded records");
        produced += progress.produced;
        consumed += progress.consumed;
        Require(loop.record == finished + 1, "the loop stands at the record after the last one reported");
        const varnolt_refusal& failure = progress.failure;
        if (failure.error != VARNOLT_OK || progress.done) {
            Require(!(progress.done && failure.error != VARNOLT_OK), "done and failed at once");
            Require(progress.needed == 0, "nothing needed at the end");
            Require(failure.error == expected.error, "the record loop's error");
            Require(progress.done == (expected.verdict == Verdict::Converted), "done when every record is");
            Require(finished == expected.letters.size() && produced == expected.image.size(),
                    "every record before the end converted");
            Require(consumed == expected.consumed, "whole records taken");
            if (failure.error != VARNOLT_OK) {
                const varnolt_record_fault& fault = failure.about.record;
                Require(fault.record == expected.record, "the record loop's failing record");
                Require(fault.record_count == expected.records, "the failing record's count of records");
                Require(fault.length == expected.length, "the failing record's length word");
                Require(fault.offset == expected.offset, "the failing item's offset");
            }
            if (exact) {
                Require(fed == expected.streamEnd,
                        "fed what it asks for, it asks for no byte past the record");
            }
            return;
        }
        const std::size_t left = fed - consumed;
        const std::uint8_t* const next = records.data() + consumed;
        Require(progress.needed == (left < 2 ? 2 : 2 + Word(next)),
                "needed: the length word, then the whole record");
        if (progress.needed > left) {
            Require(!ended, "an ended input that lacks the bytes of a record fails");
            fed = exact ? consumed + progress.needed
                        : fed + 1 + (draw.Below(4) == 0 ? draw.Below(3 * LargestTrack) : draw.Below(64));
            fed = std::min(fed, records.size());
        } else {
            Require(progress.finished == slots || roomSize - progress.produced < LargestTrack,
                    "stopped with the record's bytes, room and a report");
            Require(progress.finished > 0, "no progress with the record's bytes, room and a report");
        }
    }
}

// The exit status varnolt gives for a record loop that ran (see main.cpp).
int StatusOf(const TrackOutcome& outcome) {
    if (ConversionFailed(outcome)) {
        return 1;
    }
    return outcome.shortTracks > 0 ? 2 : 0;
}

bool IsDocumentedError(const varnolt_error error) {
    switch (error) {
    case VARNOLT_OK:
    case VARNOLT_E_RECORD_CUT_SHORT:
    case VARNOLT_E_RECORD_TOO_LONG:
    case VARNOLT_E_RUN_CUT_SHORT:
    case VARNOLT_E_TRACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// I/O sizes for a run of the program's loop, drawn: the sizes varnolt uses for
// small and large images, or odd small ones that put the ends of reads and
// writes anywhere in the records.
IoSizes DrawIoSizes(Draw& draw) {
    IoSizes pieces;
    const std::size_t reads[] = {1 + draw.Below(700), SmallReadBytes, ReadChunkBytes};
    const std::size_t writes[] = {1 + draw.Below(5000), SmallWriteBytes, WriteChunkBytes};
    pieces.read = reads[draw.Below(3)];
    pieces.write = writes[draw.Below(3)];
    return pieces;
}

// One conversion by the program's loop of the image in `session.input` into
// outputs[run], with the buffers first filled with `fill`, reading the input
// as a file with an offset or as a pipe.
TrackOutcome ConvertOnce(Session& session, const varnolt_header& header, const int run,
                         const std::uint8_t fill, const bool seekable, const IoSizes& pieces) {
    session.buffers->input.fill(fill);
    session.buffers->output.fill(fill);
    std::fill(session.buffers->pending.begin(), session.buffers->pending.end(),
              varnolt_track{0, 0, 0, 0, 'x'});
    Require(lseek(session.input, static_cast<off_t>(VARNOLT_HEADER_BYTES), SEEK_SET) ==
                static_cast<off_t>(VARNOLT_HEADER_BYTES),
            "position the input at the first record");
    Rewind(session.outputs[run]);
    session.told[run] = Told{};
    session.told[run].output = session.outputs[run];
    const TrackOutcome outcome = ConvertTracks({
        .input = session.input,
        .inputSeekable = seekable,
        .output = {.handle = session.outputs[run]},
        .header = header,
        .buffers = session.buffers.get(),
        .trackWritten = {Tell, &session.told[run]},
        .ioSizes = pieces,
    });
    TakeAll(session.outputs[run], session.written[run]);
    return outcome;
}

void CheckOutcome(const TrackOutcome& outcome, const Expected& expected, const std::vector<std::uint8_t>& out,
                  const Told& told) {
    const int status = StatusOf(outcome);
    Require(IsDocumentedError(outcome.record.error), "the record loop ended in an undocumented way");
    Require(status == 0 || status == 1 || status == 2, "status");
    Require(outcome.recordCount == expected.records, "record count");
    Require(outcome.bytesWritten == out.size(), "bytes written is the size of the output");
    // A memory file never fails a read or a write.
    Require(outcome.io.error == IoError::None, "a read or write of a memory file failed");
    // Every track before a failing record is written before it fails.
    Require(outcome.shortTracks == expected.shortTracks, "count of short tracks");
    Require(out.size() == expected.image.size(), "output size is the sum of the expanded records");
    Require(out == expected.image, "output bytes are the expanded records");
    Require(told.letters == expected.letters && told.sizes == expected.sizes,
            "every record that converts is told, once and in order, with its letter and size");
    if (expected.verdict == Verdict::BadRecord) {
        Require(status == 1, "a bad record gives status 1");
        const varnolt_record_fault& fault = outcome.record.about.record;
        Require(outcome.record.error == expected.error, "the kind of bad record");
        Require(fault.record == expected.record, "the number of the bad record");
        Require(fault.record >= 1 && fault.record <= outcome.recordCount, "the bad record is one of them");
        Require(fault.length == expected.length, "the length word of the bad record");
        Require(fault.offset == expected.offset, "where the failing item starts");
        Require(!DescribeTrackFailure(outcome).empty(), "a failure has a message");
        return;
    }
    Require(status == (expected.shortTracks > 0 ? 2 : 0), "status 0 for full tracks, 2 for short ones");
    Require(out.size() <= expected.records * LargestTrack, "output is at most records x 25600 bytes");
}

void ConvertAndCheck(const std::uint8_t* data, const std::size_t size) {
    Session& session = TheSession();
    Expected& expected = session.expected;
    ReadImage(data, size, expected);
    Draw accessDraw = DrawFrom(data, size);
    accessDraw.state ^= 0x5241;  // another stream than the record loop's
    CheckRandomAccess(data, size, expected, accessDraw);

    varnolt_header header{};
    const varnolt_refusal headerRead =
        varnolt_parse_header(data, std::min<std::size_t>(size, VARNOLT_HEADER_BYTES), &header);
    switch (headerRead.error) {
    case VARNOLT_E_NOT_MSA:
        Require(expected.verdict == Verdict::NotMsa, "refused as not an MSA file");
        return;
    case VARNOLT_E_HEADER_CUT_SHORT:
        Require(expected.verdict == Verdict::HeaderCutShort, "refused as a header cut short");
        Require(headerRead.about.header_bytes == size, "the bytes of a header cut short");
        return;
    case VARNOLT_OK:
        Require(expected.verdict != Verdict::NotMsa && expected.verdict != Verdict::HeaderCutShort,
                "a header that should have been refused was read");
        break;
    default:
        Require(false, "the header read in an undocumented way");
    }
    const varnolt_refusal geometry = varnolt_check_geometry(&header);
    Require(geometry.error == expected.geometry, "the verdict on the geometry");
    if (geometry.error != VARNOLT_OK) {
        // Refused before any output exists: status 1, nothing written.
        return;
    }
    Require(varnolt_record_count(&header) == expected.records, "varnolt_record_count");
    Require(varnolt_image_bytes(&header) == expected.records * varnolt_full_track_bytes(&header),
            "varnolt_image_bytes");

    Draw draw = DrawFrom(data, size);
    DriveRecordLoop(session, header, std::span<const std::uint8_t>(data + HeaderBytes, size - HeaderBytes),
                    draw);

    Rewind(session.input);
    PutAll(session.input, data, size);
    const TrackOutcome first = ConvertOnce(session, header, 0, 0x00, true, DrawIoSizes(draw));
    CheckOutcome(first, expected, session.written[0], session.told[0]);
    const TrackOutcome second = ConvertOnce(session, header, 1, 0xFF, false, DrawIoSizes(draw));
    CheckOutcome(second, expected, session.written[1], session.told[1]);
    const off_t left = lseek(session.input, 0, SEEK_CUR);
    Require(left >= static_cast<off_t>(HeaderBytes + expected.streamEnd) &&
                left <= static_cast<off_t>(HeaderBytes + expected.pipeLimit),
            "read as a pipe, the input is left just after the last record, or not past the image's "
            "length words after a record that fails");
    Require(session.written[0] == session.written[1], "a second run writes the same output");
    const varnolt_record_fault& one = first.record.about.record;
    const varnolt_record_fault& two = second.record.about.record;
    Require(first.record.error == second.record.error &&
                (first.record.error == VARNOLT_OK ||
                 (one.record == two.record && one.length == two.length && one.offset == two.offset)) &&
                first.shortTracks == second.shortTracks,
            "a second run ends the same way");
}

}  // namespace
}  // namespace varnolt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size) {
    varnolt::fuzz::ConvertAndCheck(data, size);
    return 0;
}
