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
//   the failing record;
// - a second run of the program's loop, with its buffers first filled with
//   other bytes and the input read as a pipe is (no read ahead), writes the
//   same output and leaves the input just after the last record (after a
//   record that fails, not past a length word for each record after it):
//   no stale byte of a buffer reaches the image, and a pipe is never read
//   past the image.
//
// Built twice: with libFuzzer (convert_fuzzer) and with the plain replay
// main in replay_main.cpp (convert_replay), which CTest runs over the seed
// corpus and the saved findings in every build.
#include <fcntl.h>
#include <sys/mman.h>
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

#include "core/msa_format.h"
#include "core/track_conversion.h"
#include "program/image_conversion.h"

namespace varnolt::fuzz {
namespace {

// The documented limits, written out here rather than taken from
// msa_format.h, so that a wrong constant there shows up as a disagreement.
constexpr std::size_t HeaderBytes = 10;
constexpr std::size_t LargestTrack = 50 * 512;
constexpr std::uint8_t Marker = 0xE5;

// Where a failed check is told. libFuzzer's -close_fd_mask sends standard
// error to /dev/null; LLVMFuzzerInitialize keeps a copy of the real one.
int reportFd = STDERR_FILENO;

void Require(const bool holds, const std::string_view what) {
    if (holds) {
        return;
    }
    const std::string line = "convert_target: check failed: " + std::string(what) + "\n";
    if (write(reportFd, line.data(), line.size()) < 0) {
        // Nothing more can be said; the abort below still ends the run.
    }
    std::abort();
}

unsigned Word(const std::uint8_t* bytes) {
    return unsigned{bytes[0]} << 8 | bytes[1];
}

// How the image ends, as this file's own reading of the format sees it.
enum class Verdict { NotMsa, HeaderCutShort, BadGeometry, BadRecord, Converted };

struct Expected {
    Verdict verdict = Verdict::Converted;
    GeometryError geometry = GeometryError::None;
    RecordError error = RecordError::None;  // BadRecord
    std::uint64_t record = 0;               // BadRecord: 1-based
    std::size_t length = 0;                 // BadRecord: the record's length word, once read
    std::size_t offset = 0;                 // RunCutShort, TrackOverflow: where the failing item starts
    std::uint64_t records = 0;
    std::uint64_t shortTracks = 0;
    std::size_t rawLength = 0;
    std::vector<std::uint8_t> image;  // the tracks of the records converted, before any bad one
    std::string letters;              // of the records converted
    std::vector<std::size_t> sizes;   // of the records converted
    std::size_t consumed = 0;         // bytes after the header of the records converted
    std::size_t streamEnd = 0;        // bytes after the header up to the end of the record that ends the run
    // Bytes after the header that varnolt may take from a pipe, at most: it
    // reads ahead only as far as the image surely goes (the record at hand
    // and a length word for each record after it), so the same when the
    // image converts or is cut short, and up to a length word for each
    // record after a record that fails.
    std::size_t pipeLimit = 0;
};

// The reference reading: plain, one byte at a time, sharing no code with the
// converter.
void ReadImage(const std::uint8_t* data, const std::size_t size, Expected& expected) {
    expected = Expected{};
    if (size < 2 || Word(data) != 0x0E0F) {
        expected.verdict = Verdict::NotMsa;
        return;
    }
    if (size < HeaderBytes) {
        expected.verdict = Verdict::HeaderCutShort;
        return;
    }
    const unsigned sectors = Word(data + 2);
    const unsigned sidesField = Word(data + 4);
    const unsigned first = Word(data + 6);
    const unsigned last = Word(data + 8);
    expected.geometry = sectors > 50     ? GeometryError::TooManySectors
                        : sectors == 0   ? GeometryError::NoSectors
                        : sidesField > 1 ? GeometryError::BadSides
                        : first > last   ? GeometryError::TracksReversed
                                         : GeometryError::None;
    if (expected.geometry != GeometryError::None) {
        expected.verdict = Verdict::BadGeometry;
        return;
    }
    const std::size_t raw = std::size_t{sectors} * 512;
    expected.rawLength = raw;
    expected.records = (std::uint64_t{last} - first + 1) * (sidesField + 1);
    expected.verdict = Verdict::BadRecord;
    std::size_t at = HeaderBytes;
    const auto fail = [&](const RecordError error, const std::size_t end) {
        expected.error = error;
        expected.streamEnd = end - HeaderBytes;
        const std::uint64_t after = expected.records - expected.record;
        expected.pipeLimit =
            error == RecordError::RecordCutShort
                ? expected.streamEnd
                : static_cast<std::size_t>(std::min<std::uint64_t>(size, end + 2 * after)) - HeaderBytes;
    };
    for (std::uint64_t record = 1; record <= expected.records; ++record) {
        expected.record = record;
        expected.length = 0;
        expected.consumed = at - HeaderBytes;
        const std::size_t imageBefore = expected.image.size();
        if (size - at < 2) {
            return fail(RecordError::RecordCutShort, size);
        }
        const std::size_t length = Word(data + at);
        expected.length = length;
        if (length > LargestTrack) {
            return fail(RecordError::RecordTooLong, at + 2);
        }
        if (size - at - 2 < length) {
            return fail(RecordError::RecordCutShort, size);
        }
        const std::uint8_t* const bytes = data + at + 2;
        const std::size_t end = at + 2 + length;
        if (length == raw) {
            expected.image.insert(expected.image.end(), bytes, bytes + length);
            expected.letters += 'u';
            expected.sizes.push_back(length);
            at = end;
            continue;
        }
        std::size_t produced = 0;
        for (std::size_t i = 0; i < length;) {
            if (bytes[i] != Marker) {
                if (produced == LargestTrack) {
                    expected.offset = i;
                    expected.image.resize(imageBefore);
                    return fail(RecordError::TrackOverflow, end);
                }
                expected.image.push_back(bytes[i]);
                ++produced;
                ++i;
                continue;
            }
            if (length - i < 4) {
                expected.offset = i;
                expected.image.resize(imageBefore);
                return fail(RecordError::RunCutShort, end);
            }
            const std::size_t count = Word(bytes + i + 2);
            if (count > LargestTrack - produced) {
                expected.offset = i;
                expected.image.resize(imageBefore);
                return fail(RecordError::TrackOverflow, end);
            }
            expected.image.insert(expected.image.end(), count, bytes[i + 1]);
            produced += count;
            i += 4;
        }
        if (produced != raw) {
            ++expected.shortTracks;
        }
        expected.letters += 'c';
        expected.sizes.push_back(produced);
        at = end;
    }
    expected.verdict = Verdict::Converted;
    expected.error = RecordError::None;
    expected.record = 0;
    expected.length = 0;
    expected.consumed = at - HeaderBytes;
    expected.streamEnd = expected.consumed;
    expected.pipeLimit = expected.streamEnd;
}

// A stream of numbers drawn from the input's bytes, so that a finding
// replays the same way: the sizes of the pieces of input, the room and the
// reports given to each call.
struct Draw {
    std::uint64_t state = 0;

    std::uint64_t Next() {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    std::size_t Below(const std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
};

Draw DrawFrom(const std::uint8_t* data, const std::size_t size) {
    std::uint64_t hash = 0xCBF29CE484222325;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001B3;
    }
    return {hash};
}

constexpr std::size_t GuardBytes = 64;
constexpr std::uint8_t Guard = 0xA5;
constexpr std::size_t MaxReports = 4;

// Everything a run needs, made once for the whole fuzzing session.
struct Session {
    int input = -1;
    int outputs[2] = {-1, -1};
    std::unique_ptr<TrackBuffers> buffers = std::make_unique<TrackBuffers>();
    std::vector<std::uint8_t> written[2];
    Expected expected;
    // The record loop's room for output, between guard bytes, and its reports.
    std::vector<std::uint8_t> room = std::vector<std::uint8_t>(GuardBytes + 3 * LargestTrack + GuardBytes);
    std::vector<FinishedRecord> reports = std::vector<FinishedRecord>(MaxReports + 1);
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
void DriveRecordLoop(Session& session, const MsaHeader& header, const std::span<const std::uint8_t> records,
                     Draw& draw) {
    const Expected& expected = session.expected;
    RecordLoop loop = StartRecordLoop(header);
    Require(loop.recordCount == expected.records && loop.rawLength == expected.rawLength && loop.record == 1,
            "StartRecordLoop");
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
        std::fill(session.reports.begin(), session.reports.end(), FinishedRecord{0, 0, 'x'});

        const RecordProgress progress =
            ConvertRecords(loop, input, ended, room, {session.reports.data(), slots});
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
            const FinishedRecord& report = session.reports[i];
            Require(finished < expected.letters.size(), "a record reported that does not convert");
            Require(report.record == finished + 1, "records reported once each, in order");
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
        const RecordFailure& failure = progress.failure;
        if (failure.error != RecordError::None || progress.done) {
            Require(!(progress.done && failure.error != RecordError::None), "done and failed at once");
            Require(progress.needed == 0, "nothing needed at the end");
            Require(failure.error == expected.error, "the record loop's error");
            Require(progress.done == (expected.verdict == Verdict::Converted), "done when every record is");
            Require(finished == expected.letters.size() && produced == expected.image.size(),
                    "every record before the end converted");
            Require(consumed == expected.consumed, "whole records taken");
            if (failure.error == RecordError::None) {
                Require(failure.record == 0 && failure.length == 0 && failure.offset == 0,
                        "no failure, no failing record");
            } else {
                Require(failure.record == expected.record, "the record loop's failing record");
                Require(failure.length == expected.length, "the failing record's length word");
                if (failure.error == RecordError::RunCutShort ||
                    failure.error == RecordError::TrackOverflow) {
                    Require(failure.offset == expected.offset, "the failing item's offset");
                }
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

bool IsDocumentedError(const RecordError error) {
    switch (error) {
    case RecordError::None:
    case RecordError::RecordCutShort:
    case RecordError::RecordTooLong:
    case RecordError::RunCutShort:
    case RecordError::TrackOverflow:
        return true;
    }
    return false;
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
TrackOutcome ConvertOnce(Session& session, const MsaHeader& header, const int run, const std::uint8_t fill,
                         const bool seekable, const IoSizes& pieces) {
    session.buffers->input.fill(fill);
    session.buffers->output.fill(fill);
    std::fill(session.buffers->pending.begin(), session.buffers->pending.end(), FinishedRecord{0, 0, 'x'});
    Require(lseek(session.input, static_cast<off_t>(MsaHeaderSize), SEEK_SET) ==
                static_cast<off_t>(MsaHeaderSize),
            "position the input at the first record");
    Rewind(session.outputs[run]);
    const TrackOutcome outcome = ConvertTracks({
        .input = session.input,
        .inputSeekable = seekable,
        .output = session.outputs[run],
        .header = header,
        .buffers = session.buffers.get(),
        .inputName = "fuzz.msa",
        .ioSizes = pieces,
    });
    TakeAll(session.outputs[run], session.written[run]);
    return outcome;
}

void CheckOutcome(const TrackOutcome& outcome, const Expected& expected,
                  const std::vector<std::uint8_t>& out) {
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
    if (expected.verdict == Verdict::BadRecord) {
        Require(status == 1, "a bad record gives status 1");
        Require(outcome.record.error == expected.error, "the kind of bad record");
        Require(outcome.record.record == expected.record, "the number of the bad record");
        Require(outcome.record.record >= 1 && outcome.record.record <= outcome.recordCount,
                "the bad record is one of them");
        Require(outcome.record.length == expected.length, "the length word of the bad record");
        if (expected.error == RecordError::RunCutShort || expected.error == RecordError::TrackOverflow) {
            Require(outcome.record.offset == expected.offset, "where the failing item starts");
        }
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

    MsaHeader header;
    const HeaderError headerError =
        ParseHeader(std::span<const std::uint8_t>(data, std::min(size, MsaHeaderSize)), header);
    switch (headerError) {
    case HeaderError::NotMsa:
        Require(expected.verdict == Verdict::NotMsa, "refused as not an MSA file");
        return;
    case HeaderError::HeaderCutShort:
        Require(expected.verdict == Verdict::HeaderCutShort, "refused as a header cut short");
        return;
    case HeaderError::None:
        Require(expected.verdict != Verdict::NotMsa && expected.verdict != Verdict::HeaderCutShort,
                "a header that should have been refused was read");
        break;
    }
    const GeometryError geometry = CheckGeometry(header);
    Require(geometry == expected.geometry, "the verdict on the geometry");
    if (geometry != GeometryError::None) {
        // Refused before any output exists: status 1, nothing written.
        return;
    }
    Require(RecordCount(header) == expected.records, "RecordCount");
    Require(ImageBytes(header) == expected.records * RawTrackLength(header), "ImageBytes");

    Draw draw = DrawFrom(data, size);
    DriveRecordLoop(session, header, std::span<const std::uint8_t>(data + HeaderBytes, size - HeaderBytes),
                    draw);

    Rewind(session.input);
    PutAll(session.input, data, size);
    const TrackOutcome first = ConvertOnce(session, header, 0, 0x00, true, DrawIoSizes(draw));
    CheckOutcome(first, expected, session.written[0]);
    const TrackOutcome second = ConvertOnce(session, header, 1, 0xFF, false, DrawIoSizes(draw));
    CheckOutcome(second, expected, session.written[1]);
    const off_t left = lseek(session.input, 0, SEEK_CUR);
    Require(left >= static_cast<off_t>(HeaderBytes + expected.streamEnd) &&
                left <= static_cast<off_t>(HeaderBytes + expected.pipeLimit),
            "read as a pipe, the input is left just after the last record, or not past the image's "
            "length words after a record that fails");
    Require(session.written[0] == session.written[1], "a second run writes the same output");
    Require(first.record.error == second.record.error && first.record.record == second.record.record &&
                first.record.length == second.record.length && first.record.offset == second.record.offset &&
                first.shortTracks == second.shortTracks,
            "a second run ends the same way");
}

}  // namespace
}  // namespace varnolt::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // ConvertTracks shows letters and warnings on standard output and error,
    // as varnolt does.
    // Unless told otherwise, ask libFuzzer to send both to /dev/null while the
    // target runs (-close_fd_mask=3): libFuzzer keeps its own copy of standard
    // error for its reports and the sanitizers', and this file keeps one for
    // a failed check.
    varnolt::fuzz::reportFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (varnolt::fuzz::reportFd < 0) {
        varnolt::fuzz::reportFd = STDERR_FILENO;
    }
    const std::span<char*> given(*argv, static_cast<std::size_t>(*argc));
    if (std::any_of(given.begin(), given.end(),
                    [](const char* word) { return std::strncmp(word, "-close_fd_mask=", 15) == 0; })) {
        return 0;
    }
    static char quiet[] = "-close_fd_mask=3";
    static std::vector<char*> arguments;
    arguments.assign(given.begin(), given.end());
    arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), quiet);
    arguments.push_back(nullptr);
    *argv = arguments.data();
    *argc = static_cast<int>(arguments.size() - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size) {
    varnolt::fuzz::ConvertAndCheck(data, size);
    return 0;
}
