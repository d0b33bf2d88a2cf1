// The standard streams on Windows: CR LF in a redirected standard output
// and on a pipe, a reader that goes, and a run started without standard
// handles. Each test runs the built varnolt.exe in a scratch directory.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"
#include "windows_test_kit.h"

namespace varnolt::test {
namespace {

// Console lines end with CR LF in a redirected standard output too, and the
// image stays byte for byte what it is on every system.
TEST(WindowsConsole, RedirectedOutputHasCrLfLineEnds) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    ASSERT_EQ(RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutPath = dir.Path("console.txt")})
                  .status,
              0);
    EXPECT_EQ(Text(ReadFile(dir.Path("console.txt"))),
              "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\r\nccu");
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == PackedAndRawSt());

    ASSERT_EQ(RunVarnolt({}, {.directory = dir.path, .stdoutPath = dir.Path("usage.txt")}).status, 0);
    const std::string usage = Text(ReadFile(dir.Path("usage.txt")));
    const std::string firstLine = "VARNOLT v" VARNOLT_VERSION " by the varnolt developers\r\n";
    EXPECT_EQ(usage.substr(0, firstLine.size()), firstLine);
    std::size_t lines = 0;
    for (std::size_t at = usage.find('\n'); at != std::string::npos; at = usage.find('\n', at + 1)) {
        EXPECT_EQ(usage[at - 1], '\r') << "a bare LF at " << at;
        ++lines;
    }
    EXPECT_EQ(lines, 9u);
}

// Standard output on a pipe: CR LF as in a file. When the reader has gone,
// the image is still converted in full, and the failed console is reported
// at the end with status 1.
TEST(WindowsConsole, StandardOutputOnAPipe) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    for (const bool readerGone : {false, true}) {
        SCOPED_TRACE(readerGone ? "reader gone" : "reader there");
        std::filesystem::remove(dir.Path("out.st"));
        HANDLE reader = nullptr;
        HANDLE writer = nullptr;
        ASSERT_NE(CreatePipe(&reader, &writer, nullptr, 1 << 16), 0);
        if (readerGone) {
            CloseHandle(reader);
        }
        const Child child =
            StartVarnolt({"in.msa", "out.st"},
                         {.directory = dir.path, .stdoutHandle = reinterpret_cast<std::intptr_t>(writer)});
        CloseHandle(writer);
        std::string piped;
        if (!readerGone) {
            piped = ReadToEnd(reinterpret_cast<std::intptr_t>(reader));
            CloseHandle(reader);
        }
        const RunResult run = FinishVarnolt(child);
        if (readerGone) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "varnolt: standard output: Broken pipe\n");
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(piped, "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\r\nccu");
        }
        EXPECT_TRUE(ReadFile(dir.Path("out.st")) == PackedAndRawSt());
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

// Starts varnolt without standard handles, as a detached process, a service
// or a program without a console is started, and gives its exit status.
int RunWithoutHandles(const std::vector<std::string>& arguments, const std::string& directory,
                      const DWORD flags, const bool useHandles, HANDLE none) {
    std::wstring commandLine = L"\"" + Utf8Path(VARNOLT_EXE).wstring() + L"\"";
    for (const std::string& argument : arguments) {
        commandLine += L" " + Utf8Path(argument).wstring();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (useHandles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = none;
        startup.hStdOutput = none;
        startup.hStdError = none;
    }
    PROCESS_INFORMATION process{};
    if (CreateProcessW(Utf8Path(VARNOLT_EXE).c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                       nullptr, Utf8Path(directory).c_str(), &startup, &process) == 0) {
        return -1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Without standard handles the console text goes nowhere, and the run ends
// with the conversion's own status: the usage screen and a conversion 0, a
// short track 2, a failure 1.
TEST(WindowsStart, WithoutStandardHandlesARunEndsWithItsOwnStatus) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    Bytes shortTrack = MakeHeader(9, 0, 0, 0);
    AppendRecord(shortTrack, Bytes{0xE5, 0x44, 0x00, 0x64});
    WriteFile(dir.Path("short.msa"), shortTrack);
    struct Start {
        const char* what;
        DWORD flags;
        bool useHandles;
        HANDLE none;
    };
    const Start starts[] = {
        {"detached", DETACHED_PROCESS, false, nullptr},
        {"detached, NULL handles", DETACHED_PROCESS, true, nullptr},
        {"NULL handles", 0, true, nullptr},
        {"INVALID_HANDLE_VALUE handles", 0, true, INVALID_HANDLE_VALUE},
    };
    struct Case {
        std::vector<std::string> arguments;
        int status;
        Bytes output;  // what out.st holds after the run; empty: no out.st
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{"in.msa", "out.st"}, 0, PackedAndRawSt()},
        {{"short.msa", "out.st"}, 2, Bytes(100, 0x44)},
        {{"missing.msa", "out.st"}, 1, {}},
    };
    for (const Start& start : starts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << start.what << ", " << c.arguments.size() << " arguments, status " << c.status);
            std::filesystem::remove(dir.Path("out.st"));
            EXPECT_EQ(RunWithoutHandles(c.arguments, dir.path, start.flags, start.useHandles, start.none),
                      c.status);
            const bool made = std::filesystem::exists(Utf8Path(dir.Path("out.st")));
            EXPECT_EQ(made ? ReadFile(dir.Path("out.st")) : Bytes{}, c.output);
        }
    }
    // The harness's closed standard output, with standard error there to
    // show that nothing is said.
    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .closeStdout = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == PackedAndRawSt());
}

}  // namespace
}  // namespace varnolt::test
