// The fuzz target: one whole conversion of an MSA image held in memory, as
// varnolt does it (header, geometry, the record loop and the expansion), with
// the ST image it would write kept in a memory file. On every input it checks
// what must hold whatever the bytes are, and aborts when something does not:
//
// - the status is 0, 1 or 2, and the run agrees with a second, independent
//   reading of the image done here byte by byte from the description of the
//   format: the same refusal of the header, or the same error at the same
//   record, or the same ST bytes and the same count of short tracks;
// - with status 0 or 2 the output is the records' expanded sizes added up,
//   at most records x 25,600 bytes, and nothing else;
// - with status 1 the outcome is an error, so varnolt discards the output
//   (main.cpp commits it only when the record loop ends without one);
// - a second run, with both track buffers first filled with other bytes,
//   writes the same output: no stale byte of a buffer reaches the image.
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

#include "image_conversion.h"
#include "msa_format.h"
#include "track_conversion.h"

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
    TrackError error = TrackError::None;  // BadRecord
    std::uint64_t record = 0;             // BadRecord: 1-based
    std::size_t length = 0;               // BadRecord: the record's length word
    std::size_t offset = 0;               // RunCutShort: where the run starts
    std::uint64_t records = 0;
    std::uint64_t shortTracks = 0;
    std::vector<std::uint8_t> image;  // Converted: the ST image
};

// The reference reading: plain, one byte at a time, sharing no code with the
// converter.
void ReadImage(const std::uint8_t* data, const std::size_t size, Expected& expected) {
    expected.image.clear();
    expected.geometry = GeometryError::None;
    expected.error = TrackError::None;
    expected.record = 0;
    expected.length = 0;
    expected.offset = 0;
    expected.records = 0;
    expected.shortTracks = 0;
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
    expected.records = (std::uint64_t{last} - first + 1) * (sidesField + 1);
    expected.verdict = Verdict::BadRecord;
    std::size_t at = HeaderBytes;
    for (std::uint64_t record = 1; record <= expected.records; ++record) {
        expected.record = record;
        if (size - at < 2) {
            expected.error = TrackError::CutShort;
            return;
        }
        const std::size_t length = Word(data + at);
        at += 2;
        expected.length = length;
        if (length > LargestTrack) {
            expected.error = TrackError::TooLong;
            return;
        }
        if (size - at < length) {
            expected.error = TrackError::CutShort;
            return;
        }
        const std::uint8_t* const bytes = data + at;
        at += length;
        if (length == raw) {
            expected.image.insert(expected.image.end(), bytes, bytes + length);
            continue;
        }
        std::size_t produced = 0;
        for (std::size_t i = 0; i < length;) {
            if (bytes[i] != Marker) {
                if (produced == LargestTrack) {
                    expected.error = TrackError::TrackOverflow;
                    return;
                }
                expected.image.push_back(bytes[i]);
                ++produced;
                ++i;
                continue;
            }
            if (length - i < 4) {
                expected.error = TrackError::RunCutShort;
                expected.offset = i;
                return;
            }
            const std::size_t count = Word(bytes + i + 2);
            if (count > LargestTrack - produced) {
                expected.error = TrackError::TrackOverflow;
                return;
            }
            expected.image.insert(expected.image.end(), count, bytes[i + 1]);
            produced += count;
            i += 4;
        }
        if (produced != raw) {
            ++expected.shortTracks;
        }
    }
    expected.verdict = Verdict::Converted;
    expected.error = TrackError::None;
}

// Everything a run needs, made once for the whole fuzzing session.
struct Session {
    int input = -1;
    int outputs[2] = {-1, -1};
    std::unique_ptr<TrackBuffers> buffers = std::make_unique<TrackBuffers>();
    std::vector<std::uint8_t> written[2];
    Expected expected;
};

int MemoryFile(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    Require(fd >= 0, "memfd_create");
    return fd;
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

// The exit status varnolt gives for a record loop that ran (see main.cpp).
int StatusOf(const TrackOutcome& outcome) {
    if (outcome.error != TrackError::None) {
        return 1;
    }
    return outcome.shortTracks > 0 ? 2 : 0;
}

bool IsDocumentedError(const TrackError error) {
    switch (error) {
    case TrackError::None:
    case TrackError::CutShort:
    case TrackError::TooLong:
    case TrackError::RunCutShort:
    case TrackError::TrackOverflow:
    case TrackError::ReadFailed:
    case TrackError::WriteFailed:
        return true;
    }
    return false;
}

// One conversion of the image in `session.input` into outputs[run], with the
// track buffers first filled with `fill`.
TrackOutcome ConvertOnce(Session& session, const MsaHeader& header, const int run, const std::uint8_t fill) {
    session.buffers->input.fill(fill);
    session.buffers->output.fill(fill);
    Require(lseek(session.input, static_cast<off_t>(MsaHeaderSize), SEEK_SET) ==
                static_cast<off_t>(MsaHeaderSize),
            "position the input at the first record");
    Rewind(session.outputs[run]);
    const TrackOutcome outcome = ConvertTracks({session.input, true, MsaHeaderSize, session.outputs[run],
                                                header, session.buffers.get(), "fuzz.msa"});
    TakeAll(session.outputs[run], session.written[run]);
    return outcome;
}

void CheckOutcome(const TrackOutcome& outcome, const Expected& expected,
                  const std::vector<std::uint8_t>& out) {
    const int status = StatusOf(outcome);
    Require(IsDocumentedError(outcome.error), "the record loop ended in an undocumented way");
    Require(status == 0 || status == 1 || status == 2, "status");
    Require(outcome.recordCount == expected.records, "record count");
    Require(outcome.bytesWritten == out.size(), "bytes written is the size of the output");
    // A memory file never fails a read or a write.
    Require(outcome.error != TrackError::ReadFailed && outcome.error != TrackError::WriteFailed,
            "a read or write of a memory file failed");
    if (expected.verdict == Verdict::BadRecord) {
        Require(status == 1, "a bad record gives status 1");
        Require(outcome.error == expected.error, "the kind of bad record");
        Require(outcome.record == expected.record, "the number of the bad record");
        Require(outcome.record >= 1 && outcome.record <= outcome.recordCount,
                "the bad record is one of them");
        if (expected.error == TrackError::TooLong) {
            Require(outcome.length == expected.length, "the length of a record that is too long");
        }
        if (expected.error == TrackError::RunCutShort) {
            Require(outcome.offset == expected.offset, "where the cut-short run starts");
        }
        Require(!DescribeTrackFailure(outcome).empty(), "a failure has a message");
        return;
    }
    Require(status == (expected.shortTracks > 0 ? 2 : 0), "status 0 for full tracks, 2 for short ones");
    Require(outcome.shortTracks == expected.shortTracks, "count of short tracks");
    Require(out.size() == expected.image.size(), "output size is the sum of the expanded records");
    Require(out.size() <= expected.records * LargestTrack, "output is at most records x 25600 bytes");
    Require(out == expected.image, "output bytes are the expanded records");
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
    case HeaderError::CutShort:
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

    Rewind(session.input);
    PutAll(session.input, data, size);
    const TrackOutcome first = ConvertOnce(session, header, 0, 0x00);
    CheckOutcome(first, expected, session.written[0]);
    const TrackOutcome second = ConvertOnce(session, header, 1, 0xFF);
    CheckOutcome(second, expected, session.written[1]);
    Require(session.written[0] == session.written[1], "a second run writes the same output");
    Require(first.error == second.error && first.record == second.record &&
                first.shortTracks == second.shortTracks,
            "a second run ends the same way");
}

}  // namespace
}  // namespace varnolt::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // ConvertTracks shows letters and warnings on standard output and error.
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
