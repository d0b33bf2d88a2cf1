// varnolt: converts one Magic Shadow Archiver (MSA) disk image of an Atari ST
// floppy into a plain .ST image.
//
//   varnolt <name of MSA input file> <name of ST output file>
//
// Fewer than two arguments show the usage screen; further arguments are
// ignored. Exit status: see ExitStatus.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "program/console.h"
#include "program/image_conversion.h"
#include "program/unfilled.h"
#include "texts/texts.h"
#include "varnolt.h"

namespace varnolt {
namespace {

enum ExitStatus : int {
    Converted = 0,    // the image was converted, or the usage screen was shown
    Failed = 1,       // nothing usable was written; the message says why
    ShortTracks = 2,  // converted, but some packed records were not full tracks
};

void PrintUsage() {
    // VARNOLT_VERSION: major.minor of the project's version, from CMake.
    console::WriteText("VARNOLT v" VARNOLT_VERSION " by the varnolt developers");
    console::WriteLineEnd();
    console::WriteLineEnd();
    console::WriteText("Usage: VARNOLT <name of MSA input file> <name of ST output file>");
    console::WriteLineEnd();
    console::WriteLineEnd();
    console::WriteText("VARNOLT converts Magic Shadow Archiver (MSA) files to .ST disk");
    console::WriteLineEnd();
    console::WriteText("images for use with the Atari ST emulator, PacifiST.");
    console::WriteLineEnd();
    console::WriteLineEnd();
    console::WriteText("Both compressed and uncompressed archives are supported.");
    console::WriteLineEnd();
    console::WriteLineEnd();
}

// Shows the refusal of the header or of its geometry where it goes.
void ShowHeaderRefusal(const char* inputName, const varnolt_refusal& refusal) {
    const HeaderRefusal shown = DescribeHeaderRefusal(inputName, refusal);
    if (shown.stream == MessageStream::Console) {
        console::WriteText(shown.text);
        console::WriteLineEnd();
    } else {
        console::Report(inputName, shown.text);
    }
}

// Shows a record once its track is in the output: its letter, and a
// warning for a track that is not a full one.
void ShowTrack(void* const inputName, const varnolt_track& track) {
    console::WriteChar(track.letter);
    if (track.size != track.full_size) {
        console::Report(static_cast<const char*>(inputName), ShortTrackWarning(track));
    }
}

// Why the prepared output may not be written, or "" when it may.
std::string RefuseOutput(const platform::OutputFile& output, const platform::InputFile& input) {
    if (platform::SameFile(output.id, input.id)) {
        return "is the input file";
    }
    if (output.kind != platform::OutputKind::Replacement) {
        return "";
    }
    // `varnolt *.MSA` puts the second image of a folder in the output's
    // place: an archive is never overwritten by a converted disk, nor is a
    // file that cannot be read, which may be just such an archive.
    varnolt_header head{};
    if (varnolt_parse_header(output.head.data(), output.headSize, &head).error != VARNOLT_E_NOT_MSA) {
        return "is an MSA image; not replaced";
    }
    if (output.headError != 0) {
        return "cannot be read to tell whether it is an MSA image; not replaced: " +
               platform::ErrorText(output.headError);
    }
    return "";
}

// Reads the header and shows the summary line; false, with the refusal
// shown, when the image cannot be converted.
bool ReadHeader(const char* inputName, const platform::InputFile& input, varnolt_header& header) {
    std::array<std::uint8_t, VARNOLT_HEADER_BYTES> headerBytes{};
    const platform::ReadResult headerRead = platform::ReadFully(input.handle, headerBytes);
    if (headerRead.error != 0) {
        console::Report(inputName, platform::ErrorText(headerRead.error));
        return false;
    }
    if (const varnolt_refusal refusal = varnolt_parse_header(headerBytes.data(), headerRead.size, &header);
        refusal.error != VARNOLT_OK) {
        ShowHeaderRefusal(inputName, refusal);
        return false;
    }
    console::WriteText(SummaryLine(header));
    console::WriteLineEnd();
    if (const varnolt_refusal refusal = varnolt_check_geometry(&header); refusal.error != VARNOLT_OK) {
        ShowHeaderRefusal(inputName, refusal);
        return false;
    }
    return true;
}

// Prepares the output that the image goes to: a temporary file beside
// `outputName`, or the device itself. False, with the reason shown and
// nothing left behind, when it may not or cannot be written.
bool OpenOutput(const char* outputName, const platform::InputFile& input, platform::OutputFile& output) {
    if (const platform::ErrorCode error = platform::PrepareOutput(outputName, output); error != 0) {
        console::Report(outputName, platform::ErrorText(error));
        return false;
    }
    if (const std::string refusal = RefuseOutput(output, input); !refusal.empty()) {
        platform::DiscardOutput(output);
        console::Report(outputName, refusal);
        return false;
    }
    // The image goes to standard output itself (/dev/stdout into a pipe):
    // the console text, the summary line already accepted included, must
    // not be mixed into it.
    if (output.isStandardOutput) {
        console::UseStandardError();
    }
    if (platform::MadeBeside(output)) {
        if (const platform::ErrorCode error = platform::CreateTemporary(output); error != 0) {
            if (output.nameRefused) {
                console::Report(outputName, platform::ErrorText(error));
            } else {
                console::Report(output.directory, "cannot create a temporary file in this folder: " +
                                                      platform::ErrorText(error));
            }
            return false;
        }
    }
    return true;
}

// Converts the records into the prepared output, which replaces
// `outputName` only when it is complete, and is discarded otherwise.
ExitStatus ConvertRecordsInto(const char* inputName, const char* outputName, const platform::InputFile& input,
                              const varnolt_header& header, platform::OutputFile& output) {
    // Not filled: a floppy touches only the small part of them it uses.
    const auto buffers = MakeUnfilled<TrackBuffers>();
    const TrackOutcome outcome = ConvertTracks({
        .input = input.handle,
        .inputSeekable = input.seekable,
        .output = platform::SinkOf(output),
        .header = header,
        .buffers = buffers.get(),
        .trackWritten = {ShowTrack, const_cast<char*>(inputName)},
        .ioSizes = IoSizesFor(header, input.seekable),
    });
    if (ConversionFailed(outcome)) {
        platform::DiscardOutput(output);
        const char* const blamed = outcome.io.error == IoError::WriteFailed ? outputName : inputName;
        if (const std::string folder = platform::HoldingFolderAtFault(output);
            outcome.io.error == IoError::WriteFailed && !folder.empty()) {
            console::Report(
                folder.ends_with('/') ? folder : folder + "/",
                "cannot hold the image in this temporary folder (TMPDIR): " + DescribeTrackFailure(outcome));
        } else {
            console::Report(blamed, DescribeTrackFailure(outcome));
        }
        return Failed;
    }
    // A descriptor shared with the caller (`{ varnolt /dev/stdin a.st;
    // varnolt /dev/stdin b.st; } < two.msa`) is left just after the image,
    // for whoever reads on.
    if (input.inherited) {
        if (const platform::ErrorCode error = platform::GiveBackInput(input, outcome.readPast); error != 0) {
            platform::DiscardOutput(output);
            console::Report(inputName, platform::ErrorText(error));
            return Failed;
        }
    }
    const ExitStatus status = outcome.shortTracks > 0 ? ShortTracks : Converted;
    platform::SetStatusAfterCommit(status);
    // A name taken or changed during the run is judged as at the start.
    platform::ErrorCode error = platform::CommitOutput(output);
    for (int looks = 0; error != 0 && output.taken && looks < 3; ++looks) {
        if (const std::string refusal = RefuseOutput(output, input); !refusal.empty()) {
            platform::DiscardOutput(output);
            console::Report(outputName, refusal);
            return Failed;
        }
        error = platform::CommitOutput(output);
    }
    if (error != 0) {
        platform::DiscardOutput(output);
        console::Report(outputName, platform::ErrorText(error));
        if (output.undoError != 0) {
            console::Report(outputName, "could not be put back: " + platform::ErrorText(output.undoError));
        }
        return Failed;
    }
    return status;
}

ExitStatus ConvertImage(const char* inputName, const char* outputName) {
    platform::InputFile input;
    if (const platform::ErrorCode error = platform::OpenInput(inputName, input); error != 0) {
        console::Report(inputName, platform::ErrorText(error));
        return Failed;
    }
    varnolt_header header{};
    platform::OutputFile output;
    const ExitStatus status = ReadHeader(inputName, input, header) && OpenOutput(outputName, input, output)
                                  ? ConvertRecordsInto(inputName, outputName, input, header, output)
                                  : Failed;
    platform::CloseInput(input);
    return status;
}

// The program, with its arguments in UTF-8 on every system.
int RunProgram(const int argc, char** const argv) {
    // Breaks first: one in the first instants ends the run as any later one.
    const platform::ErrorCode breakError = platform::InstallBreakHandlers();
    platform::StartProcess();
    console::Start();
    if (breakError != 0) {
        console::Report("break handler", "cannot be installed: " + platform::ErrorText(breakError));
        return Failed;
    }
    ExitStatus status = Converted;
    if (argc < 3) {
        PrintUsage();
    } else {
        // An image that goes to standard output is all that goes there:
        // decided before the first line of console text.
        if (platform::NamesStandardOutput(argv[2])) {
            console::UseStandardError();
        }
        status = ConvertImage(argv[1], argv[2]);
    }
    console::Finish();
    if (const platform::ErrorCode error = console::Error(); error != 0) {
        console::Report("standard output", platform::ErrorText(error));
        status = Failed;
    }
    return status;
}

}  // namespace
}  // namespace varnolt

#ifdef _WIN32
// Windows hands the arguments over in UTF-16, as the command line grouped
// them (quotes group, as for every Windows program); the names go on in
// UTF-8, so that every name reaches the system in full.
int wmain(const int argc, wchar_t** const argv) {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        words.push_back(varnolt::platform::Utf8FromWide(argv[i]));
    }
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return varnolt::RunProgram(argc, pointers.data());
}
#else
int main(const int argc, char** const argv) {
    return varnolt::RunProgram(argc, argv);
}
#endif
