// The program on Windows, where it differs from POSIX: devices by name, CR LF
// on standard output, names in full Unicode, the same-file refusal through
// another spelling, read-only and hidden files, pipes, and Ctrl-Break. Each
// test runs the built varnolt.exe in a scratch directory.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "sha1.h"

namespace varnolt::test {
namespace {

const Bytes Previous = {'o', 'l', 'd', '\n'};

std::filesystem::path Utf8Path(const std::string& name) {
    return std::u8string(name.begin(), name.end());
}

// The file's bytes, by a name in UTF-8 (the test kit's ReadFile takes the
// ANSI code page).
Bytes ReadUtf8(const std::string& name) {
    std::ifstream in(Utf8Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteUtf8(const std::string& name, const Bytes& bytes) {
    std::ofstream out(Utf8Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Two packed tracks and a raw one: "ccu".
Bytes SmallImage() {
    Bytes image = MakeHeader(9, 0, 0, 2);
    AppendRecord(image, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(image, Bytes{0xE5, 0x22, 0x12, 0x00});
    AppendRecord(image, Bytes(4608, 0x33));
    return image;
}

Bytes SmallImageSt() {
    return Concat(Concat(Bytes(4608, 0x11), Bytes(4608, 0x22)), Bytes(4608, 0x33));
}

const std::string Summary = "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\n";

// Whether this process has a console to show text on.
bool HaveConsole() {
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(console);
    return true;
}

// Device names are written directly, whatever their case or spelling, and
// never become files.
TEST(WindowsDevices, TheNullDeviceByAnyNameIsWrittenDirectly) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
        SCOPED_TRACE(device);
        const RunResult run = RunVarnolt({"in.msa", device}, {.directory = dir.path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, Summary + "ccu");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
    }
}

// CON is the console: the image goes there when there is one; without one
// (a detached process, as under a headless Wine) opening it fails. Either
// way no file of that name is made.
TEST(WindowsDevices, ConIsTheConsoleAndNeverAFile) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const RunResult run = RunVarnolt({"in.msa", "CON"}, {.directory = dir.path});
    if (HaveConsole()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: CON: Bad file descriptor\n");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

// A named pipe as the output is written as it is, like a FIFO on POSIX.
TEST(WindowsDevices, ANamedPipeIsWrittenDirectly) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    const std::string name = "\\\\.\\pipe\\varnolt-test-out-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(Utf8Path(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const Child child = StartVarnolt({"in.msa", name}, {.directory = dir.path});
    Bytes piped;
    if (ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED) {
        std::array<std::uint8_t, 4096> chunk{};
        DWORD got = 0;
        while (::ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0 &&
               got > 0) {
            piped.insert(piped.end(), chunk.begin(), chunk.begin() + got);
        }
    }
    CloseHandle(pipe);
    const RunResult run = FinishVarnolt(child);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Summary + "ccu");
    EXPECT_TRUE(piped == SmallImageSt());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

// Console lines end with CR LF in a redirected standard output too, and the
// image stays byte for byte what it is on every system.
TEST(WindowsConsole, RedirectedOutputHasCrLfLineEnds) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    ASSERT_EQ(RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path, .stdoutPath = dir.Path("console.txt")})
                  .status,
              0);
    EXPECT_EQ(Text(ReadFile(dir.Path("console.txt"))),
              "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\r\nccu");
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == SmallImageSt());

    ASSERT_EQ(RunVarnolt({}, {.directory = dir.path, .stdoutPath = dir.Path("usage.txt")}).status, 0);
    const std::string usage = Text(ReadFile(dir.Path("usage.txt")));
    EXPECT_EQ(usage.substr(0, 40), "VARNOLT v1.0 by the varnolt developers\r\n");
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
    WriteFile(dir.Path("in.msa"), SmallImage());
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
            std::array<char, 256> chunk{};
            DWORD got = 0;
            while (::ReadFile(reader, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0 &&
                   got > 0) {
                piped.append(chunk.data(), got);
            }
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
        EXPECT_TRUE(ReadFile(dir.Path("out.st")) == SmallImageSt());
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

// Names in full Unicode, as Windows hands them over, in messages as UTF-8;
// names with blanks, as quotes group them.
TEST(WindowsNames, UnicodeAndBlanksReachTheFileSystemAndTheMessages) {
    ScratchDir dir;
    const std::string input = "D\xC3\xAFsk \xE2\x9C\x93.msa";      // "Dïsk ✓.msa"
    const std::string output = "D\xC3\xAFsk \xE2\x9C\x93.st";      // "Dïsk ✓.st"
    const std::string missing = "N\xC3\xB6 \xF0\x9F\x92\xBE.msa";  // "Nö 💾.msa", beyond 16 bits
    WriteUtf8(dir.Path(input), SmallImage());
    const RunResult run = RunVarnolt({input, output}, {.directory = dir.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Summary + "ccu");
    EXPECT_TRUE(ReadUtf8(dir.Path(output)) == SmallImageSt());
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{input, output}));

    const RunResult failed = RunVarnolt({missing, "x.st"}, {.directory = dir.path});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "varnolt: " + missing + ": No such file or directory\n");

    const RunResult spaced = RunVarnolt({input, " two  blanks .st"}, {.directory = dir.path});
    EXPECT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_TRUE(ReadUtf8(dir.Path(" two  blanks .st")) == SmallImageSt());
}

// Paths split on `\` and `/`, and after a drive letter: the temporary file
// is made beside the target, in the target's folder.
TEST(WindowsNames, FoldersAndDrivesInTheOutputName) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    std::filesystem::create_directory(dir.Path("sub"));
    const std::string drive = dir.path.substr(0, 2);  // "C:"
    for (const std::string& output : {std::string("sub\\a.st"), std::string("sub/b.st"), drive + "c.st",
                                      std::string(dir.path) + "\\sub\\d.st"}) {
        SCOPED_TRACE(output);
        const RunResult run = RunVarnolt({"in.msa", output}, {.directory = dir.path});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.st", "in.msa", "sub"}));
    std::vector<std::string> inSub;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("sub"))) {
        inSub.push_back(entry.path().filename().string());
    }
    std::sort(inSub.begin(), inSub.end());
    EXPECT_EQ(inSub, (std::vector<std::string>{"a.st", "b.st", "d.st"}));
    EXPECT_TRUE(ReadFile(dir.Path("sub/d.st")) == SmallImageSt());
}

// The input by another spelling, another case, its full path or a hard
// link: always refused, the input untouched.
TEST(WindowsFiles, RefusesToWriteOverItsInputByAnyName) {
    ScratchDir dir;
    const Bytes image = SmallImage();
    WriteFile(dir.Path("a.msa"), image);
    std::filesystem::create_directory(dir.Path("sub"));
    std::string backslashed = dir.path + "\\a.msa";
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const bool linked = CreateHardLinkW(Utf8Path(dir.Path("b.msa")).c_str(),
                                        Utf8Path(dir.Path("a.msa")).c_str(), nullptr) != 0;
    std::vector<std::string> outputs = {"a.msa", "A.MSA", ".\\a.msa", "sub\\..\\a.msa", backslashed};
    if (linked) {
        outputs.emplace_back("b.msa");
    }
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        const RunResult run = RunVarnolt({"a.msa", output}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: " + output + ": is the input file\n");
        EXPECT_EQ(ReadFile(dir.Path("a.msa")), image);
    }
    EXPECT_EQ(dir.Names().size(), linked ? 3u : 2u);
}

// A read-only file is refused, not replaced; a hidden or system file is
// replaced and stays so, and a new file is an ordinary one (not hidden, as
// its temporary file was).
TEST(WindowsFiles, AttributesOfTheOutput) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), SmallImage());
    for (const char* name : {"ro.st", "hidden.st"}) {
        WriteFile(dir.Path(name), Previous);
    }
    const std::wstring readOnly = Utf8Path(dir.Path("ro.st")).wstring();
    const std::wstring hidden = Utf8Path(dir.Path("hidden.st")).wstring();
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    const RunResult refused = RunVarnolt({"in.msa", "ro.st"}, {.directory = dir.path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "varnolt: ro.st: Permission denied\n");
    EXPECT_EQ(ReadFile(dir.Path("ro.st")), Previous);

    const RunResult replaced = RunVarnolt({"in.msa", "hidden.st"}, {.directory = dir.path});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(ReadFile(dir.Path("hidden.st")) == SmallImageSt());
    const DWORD kept = GetFileAttributesW(hidden.c_str());
    EXPECT_NE(kept & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(kept & FILE_ATTRIBUTE_SYSTEM, 0u);

    ASSERT_EQ(RunVarnolt({"in.msa", "new.st"}, {.directory = dir.path}).status, 0);
    EXPECT_EQ(GetFileAttributesW(Utf8Path(dir.Path("new.st")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hidden.st", "in.msa", "new.st", "ro.st"}));
}

// The example image converts byte for byte: its ST image is the one that
// mtools reads on Linux (conversion_test.cpp), whose SHA-1 this is.
TEST(WindowsFiles, TheExampleConvertsByteForByte) {
    ScratchDir dir;
    const RunResult run =
        RunVarnolt({std::string(VARNOLT_SOURCE_DIR) + "/examples/hello.msa", dir.Path("hello.st")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes st = ReadFile(dir.Path("hello.st"));
    EXPECT_EQ(st.size(), 737280u);
    EXPECT_EQ(Sha1Hex(st), "01c07bcaf5128aee3c3149a08a61833f848cb39a");
}

// A named pipe of this test, that varnolt reads as its input: the run waits
// in the middle for the rest of the image, which never comes.
struct HeldInput {
    HeldInput() {
        static int count = 0;
        name = "\\\\.\\pipe\\varnolt-test-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++count);
        pipe = CreateNamedPipeW(Utf8Path(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                1 << 16, 1 << 16, 0, nullptr);
    }
    ~HeldInput() { CloseHandle(pipe); }
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Waits for varnolt to open the pipe and hands over the first bytes.
    bool Deliver(const Bytes& bytes) const {
        DWORD written = 0;
        const bool connected = ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
        return connected &&
               ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
               written == bytes.size();
    }

    std::string name;
    HANDLE pipe = INVALID_HANDLE_VALUE;
};

// Half of a floppy of 160 packed records, "old" in out.st or no out.st.
// Waits for the temporary file: then the run is under way.
struct HeldRun {
    HeldRun(const ScratchDir& dir, const HeldInput& input, const bool existing,
            const std::uint32_t flags = 0) {
        Bytes image = MakeHeader(9, 1, 0, 79);
        for (std::size_t r = 0; r < 80; ++r) {
            AppendRecord(image, Bytes{0xE5, static_cast<std::uint8_t>(r), 0x12, 0x00});
        }
        if (existing) {
            WriteFile(dir.Path("out.st"), Previous);
        }
        const std::size_t before = dir.Names().size();
        child = StartVarnolt(
            {input.name, "out.st"},
            {.directory = dir.path, .stdoutPath = dir.Path("console.txt"), .creationFlags = flags});
        delivered = input.Deliver(image);
        for (int i = 0; i < 500 && dir.Names().size() < before + 2; ++i) {
            Sleep(10);
        }
        underWay = dir.Names().size() == before + 2;  // console.txt and the temporary file
        Sleep(100);
    }

    Child child;
    bool delivered = false;
    bool underWay = false;
};

// A run killed outright (TerminateProcess, as from the Task Manager) leaves
// nothing behind: the system removes the temporary file, which was marked
// for deletion from the start.
TEST(WindowsBreak, AKilledRunLeavesNothing) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing output" : "new output");
        ScratchDir dir;
        const HeldInput input;
        ASSERT_NE(input.pipe, INVALID_HANDLE_VALUE);
        const HeldRun run(dir, input, existing);
        EXPECT_TRUE(run.delivered);
        EXPECT_TRUE(run.underWay) << "no temporary file appeared";
        TerminateProcess(reinterpret_cast<HANDLE>(run.child.process), 9);
        EXPECT_EQ(FinishVarnolt(run.child).status, 9);
        std::vector<std::string> expected = {"console.txt"};
        if (existing) {
            expected.emplace_back("out.st");
            EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
        }
        EXPECT_EQ(dir.Names(), expected);
    }
}

// Whether this is Wine rather than Windows.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Ctrl-Break and Ctrl-C, sent to a run in a console of its own: the
// console's handler removes the temporary file, writes out the console text
// accepted so far and ends the run with status 255.
TEST(WindowsBreak, CtrlBreakAndCtrlCEndTheRunWith255AndLeaveNothing) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine 8 delivers no GenerateConsoleCtrlEvent event to another process; under Wine, "
                        "windows_break_test.sh sends Ctrl-C as SIGINT instead";
    }
    for (const DWORD event : {DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_C_EVENT}}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << (event == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break")
                                            << (existing ? ", existing output" : ", new output"));
            ScratchDir dir;
            const HeldInput input;
            ASSERT_NE(input.pipe, INVALID_HANDLE_VALUE);
            // A console of the run's own, so that the event reaches nothing
            // else (not CTest's console); a new process group takes Ctrl-C
            // as ignored, so only Ctrl-Break is sent to a group.
            const DWORD group = event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0;
            const HeldRun run(dir, input, existing, CREATE_NEW_CONSOLE | group);
            ASSERT_TRUE(run.delivered);
            ASSERT_TRUE(run.underWay) << "no temporary file appeared";
            HANDLE process = reinterpret_cast<HANDLE>(run.child.process);
            const DWORD pid = GetProcessId(process);
            // Into the run's console, ignoring the event here.
            FreeConsole();
            const bool attached = AttachConsole(pid) != 0;
            SetConsoleCtrlHandler(nullptr, TRUE);
            const bool sent =
                attached && GenerateConsoleCtrlEvent(event, event == CTRL_BREAK_EVENT ? pid : 0) != 0;
            const bool ended = sent && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
            if (!ended) {
                TerminateProcess(process, 9);
            }
            const RunResult result = FinishVarnolt(run.child);
            FreeConsole();
            SetConsoleCtrlHandler(nullptr, FALSE);
            ASSERT_TRUE(sent) << "cannot send the event (attached: " << attached << ")";
            ASSERT_TRUE(ended) << "the run did not end within 10 seconds of the event";
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.err, "");
            std::vector<std::string> expected = {"console.txt"};
            if (existing) {
                expected.emplace_back("out.st");
                EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
            }
            EXPECT_EQ(dir.Names(), expected);
            const std::string shown = Text(ReadFile(dir.Path("console.txt")));
            const std::string summary = "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\r\n";
            ASSERT_EQ(shown.substr(0, summary.size()), summary);
            EXPECT_EQ(shown.substr(summary.size()), std::string(80, 'c'));
        }
    }
}

}  // namespace
}  // namespace varnolt::test
