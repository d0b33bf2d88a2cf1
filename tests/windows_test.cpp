// The program on Windows, where it differs from POSIX: devices by name, CR LF
// on standard output, names in full Unicode, the same-file refusal through
// another spelling, read-only, hidden and busy files, pipes, and Ctrl-Break.
// Each test runs the built varnolt.exe in a scratch directory.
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
#include "test_kit.h"

namespace varnolt::test {
namespace {

std::filesystem::path Utf8Path(const std::string& name) {
    return std::u8string(name.begin(), name.end());
}

// Two packed tracks and a raw one: "ccu".
Bytes PackedAndRawImage() {
    Bytes image = MakeHeader(9, 0, 0, 2);
    AppendRecord(image, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(image, Bytes{0xE5, 0x22, 0x12, 0x00});
    AppendRecord(image, Bytes(4608, 0x33));
    return image;
}

Bytes PackedAndRawSt() {
    return Concat(Concat(Bytes(4608, 0x11), Bytes(4608, 0x22)), Bytes(4608, 0x33));
}

const std::string Summary = "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\n";

// Whether this is Wine rather than Windows.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether this process can open a device for writing, as varnolt would.
bool DeviceOpens(const std::string& name) {
    HANDLE device = CreateFileW(Utf8Path(name).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(device);
    return true;
}

// Whether this process has a console to show text on.
bool HaveConsole() {
    return DeviceOpens("CONOUT$");
}

// Device names are written directly, whatever their case or spelling, and
// never become files.
TEST(WindowsDevices, TheNullDeviceByAnyNameIsWrittenDirectly) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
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
// (a detached process, as under a headless Wine) that is said. Either way
// no file of that name is made.
TEST(WindowsDevices, ConIsTheConsoleAndNeverAFile) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const RunResult run = RunVarnolt({"in.msa", "CON"}, {.directory = dir.path});
    if (HaveConsole()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "varnolt: CON: names the console, which this run does not have; not written\n");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

// A named pipe as the output is written as it is, like a FIFO on POSIX.
TEST(WindowsDevices, ANamedPipeIsWrittenDirectly) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const std::string name = "\\\\.\\pipe\\varnolt-test-out-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(Utf8Path(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const Child child = StartVarnolt({"in.msa", name}, {.directory = dir.path});
    std::string piped;
    if (ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED) {
        piped = ReadToEnd(reinterpret_cast<std::intptr_t>(pipe));
    }
    CloseHandle(pipe);
    const RunResult run = FinishVarnolt(child);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Summary + "ccu");
    EXPECT_TRUE(Bytes(piped.begin(), piped.end()) == PackedAndRawSt());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

// Only files are written: a disk or drive named in the device namespace is
// refused before anything is opened for writing, and a name there that
// names no device is an error, never a file.
TEST(WindowsDevices, DisksAreRefusedAndDeviceNamesNeverBecomeFiles) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const std::string drive = dir.path.substr(0, 2);  // "C:", or "Z:" under Wine
    int disks = 0;
    for (const std::string& name :
         {"\\\\.\\" + drive, "\\\\?\\" + drive, std::string("\\\\.\\PhysicalDrive0")}) {
        SCOPED_TRACE(name);
        HANDLE query = CreateFileW(Utf8Path(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        const bool disk = query != INVALID_HANDLE_VALUE && GetFileType(query) == FILE_TYPE_DISK;
        if (query != INVALID_HANDLE_VALUE) {
            CloseHandle(query);
        }
        if (!disk) {
            continue;  // no such disk here
        }
        ++disks;
        const RunResult run = RunVarnolt({"in.msa", name}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Summary);
        EXPECT_EQ(run.err, "varnolt: " + name + ": is a disk drive, not a file; not written\n");
    }
    if (!UnderWine()) {  // Wine shows no drive as a disk device
        EXPECT_GT(disks, 0) << "not even the scratch folder's drive opens as a disk";
    }

    const std::string missing = "\\\\.\\varnolt-no-such-device";
    const RunResult run = RunVarnolt({"in.msa", missing}, {.directory = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "varnolt: " + missing + ": No such file or directory\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
}

// A DOS device name (PRN, AUX, COM1 to COM9, LPT1 to LPT9) names a device in
// every folder, never a file: one that this system does not have is refused
// before a track is converted, naming the device, and nothing is made.
TEST(WindowsDevices, ADeviceNameWithoutItsDeviceIsRefusedAtOnce) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    std::filesystem::create_directory(dir.Path("sub"));
    struct Case {
        const char* name;
        const char* device;
    };
    const Case cases[] = {
        {"PRN", "PRN"}, {"lpt1", "LPT1"}, {"COM9", "COM9"}, {"sub\\Lpt9", "LPT9"}, {"LPT8:", "LPT8"},
    };
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (DeviceOpens(c.device)) {
            continue;  // this system has the device
        }
        ++refused;
        const RunResult run = RunVarnolt({"in.msa", c.name}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Summary);
        EXPECT_EQ(run.err, "varnolt: " + std::string(c.name) + ": names the device " + c.device +
                               ", which this system does not have; not written\n");
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "sub"}));
        EXPECT_TRUE(NamesIn(dir.Path("sub")).empty());
    }
    EXPECT_GT(refused, 0) << "this system has every device of the table";

    // With an extension the name is the device too where the system reads
    // it so (Wine does); elsewhere it is a file like any.
    if (!DeviceOpens("COM9")) {
        const RunResult run = RunVarnolt({"in.msa", "com9.st"}, {.directory = dir.path});
        if (UnderWine() || run.status != 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, Summary);
            EXPECT_EQ(run.err,
                      "varnolt: com9.st: names the device COM9, which this system does not have; "
                      "not written\n");
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "sub"}));
        } else {
            EXPECT_TRUE(ReadFile(dir.Path("com9.st")) == PackedAndRawSt());
        }
    }
}

// A named pipe that does not exist, by either prefix and either slash, is
// named as such before a track is converted; it is never taken for a
// folder to make a file in.
TEST(WindowsDevices, ANamedPipeThatDoesNotExistIsRefusedAtOnce) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const std::string pipe = "varnolt-no-such-pipe-" + std::to_string(GetCurrentProcessId());
    for (const std::string& name : {"\\\\.\\pipe\\" + pipe, "//./PIPE/" + pipe, "\\\\?\\pipe\\" + pipe}) {
        SCOPED_TRACE(name);
        const RunResult run = RunVarnolt({"in.msa", name}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Summary);
        EXPECT_EQ(run.err, "varnolt: " + name + ": names a pipe that does not exist; not written\n");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
    }
}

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

// Names in full Unicode, as Windows hands them over, in messages as UTF-8;
// names with blanks, as quotes group them.
TEST(WindowsNames, UnicodeAndBlanksReachTheFileSystemAndTheMessages) {
    ScratchDir dir;
    const std::string input = "D\xC3\xAFsk \xE2\x9C\x93.msa";      // "Dïsk ✓.msa"
    const std::string output = "D\xC3\xAFsk \xE2\x9C\x93.st";      // "Dïsk ✓.st"
    const std::string missing = "N\xC3\xB6 \xF0\x9F\x92\xBE.msa";  // "Nö 💾.msa", beyond 16 bits
    WriteFile(dir.Path(input), PackedAndRawImage());
    const RunResult run = RunVarnolt({input, output}, {.directory = dir.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Summary + "ccu");
    EXPECT_TRUE(ReadFile(dir.Path(output)) == PackedAndRawSt());
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{input, output}));

    const RunResult failed = RunVarnolt({missing, "x.st"}, {.directory = dir.path});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "varnolt: " + missing + ": No such file or directory\n");

    const RunResult spaced = RunVarnolt({input, " two  blanks .st"}, {.directory = dir.path});
    EXPECT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_TRUE(ReadFile(dir.Path(" two  blanks .st")) == PackedAndRawSt());
}

// Paths split on `\` and `/`, and after a drive letter: the temporary file
// is made beside the target, in the target's folder.
TEST(WindowsNames, FoldersAndDrivesInTheOutputName) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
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
    EXPECT_TRUE(ReadFile(dir.Path("sub/d.st")) == PackedAndRawSt());
}

// A file by its UTF-16 name, which may hold what UTF-8 cannot.
Bytes ReadWide(const std::wstring& name) {
    HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    const std::string text = ReadToEnd(reinterpret_cast<std::intptr_t>(file));
    CloseHandle(file);
    return Bytes(text.begin(), text.end());
}

bool WriteWide(const std::wstring& name, const Bytes& bytes) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool done =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
    CloseHandle(file);
    return done;
}

// The UTF-16 names in a folder, sorted.
std::vector<std::wstring> WideNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A name that Windows allows but UTF-8 cannot carry (a lone surrogate)
// reaches the system as it was given, never as another name that exists
// (U+FFFD in its place); messages show it as U+FFFD, the best that UTF-8
// text can do. Wine, which keeps names in UTF-8 on the host, makes no file
// of such a name; there it is refused, and on Windows converted.
TEST(WindowsNames, AnUnpairedSurrogateReachesTheSystemUnchanged) {
    ScratchDir dir;
    const std::wstring folder = Utf8Path(dir.path).wstring();
    const std::string lone = "\xED\xA0\x80";   // U+D800 alone, in the three bytes of WTF-8
    const std::string shown = "\xEF\xBF\xBD";  // U+FFFD
    // The names that a lossy conversion would make of the ones given.
    WriteFile(dir.Path("in" + shown + ".msa"), PackedAndRawImage());
    WriteFile(dir.Path("out" + shown + ".st"), Previous);

    const RunResult notThere = RunVarnolt({"in" + lone + ".msa", "x.st"}, {.directory = dir.path});
    EXPECT_EQ(notThere.status, 1);
    const std::string named = "varnolt: in" + shown + ".msa: ";
    EXPECT_EQ(notThere.err.substr(0, named.size()), named) << notThere.err;
    RunVarnolt({"in" + shown + ".msa", "out" + lone + ".st"}, {.directory = dir.path});
    EXPECT_EQ(ReadFile(dir.Path("out" + shown + ".st")), Previous);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in" + shown + ".msa", "out" + shown + ".st"}));

    if (!WriteWide(folder + L"\\in\xD800.msa", PackedAndRawImage()) ||
        !WriteWide(folder + L"\\bad\xDC01.msa", Previous)) {
        GTEST_SKIP() << "this file system makes no file whose name holds a lone surrogate";
    }
    DeleteFileW((folder + L"\\out\xD800.st").c_str());
    const RunResult run = RunVarnolt({"in" + lone + ".msa", "out" + lone + ".st"}, {.directory = dir.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Summary + "ccu");
    EXPECT_TRUE(ReadWide(folder + L"\\out\xD800.st") == PackedAndRawSt());
    const RunResult bad = RunVarnolt({"bad\xED\xB0\x81.msa", "x.st"}, {.directory = dir.path});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "bad" + shown + ".msa: not an MSA file.\n");
    EXPECT_EQ(WideNames(folder),
              (std::vector<std::wstring>{L"bad\xDC01.msa", L"in\xD800.msa", L"in\xFFFD.msa", L"out\xD800.st",
                                         L"out\xFFFD.st"}));
}

// Messages name the output's folder as it was typed, never by the system's
// full path (\\?\C:\...) of the file it replaces. Shown where the file
// system refuses the temporary name alone: under Wine, a name of 255 bytes
// in UTF-8 leaves no room for the 8 more of the temporary file's.
TEST(WindowsNames, MessagesNameTheFolderAsTyped) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    std::filesystem::create_directory(dir.Path("sub"));
    std::string name;
    for (int i = 0; i < 85; ++i) {
        name += "\xE2\x9C\x93";  // 85 check marks: 255 bytes
    }
    WriteFile(dir.Path("sub/" + name), Previous);
    for (const std::string& folder : {std::string("sub/"), std::string("sub\\")}) {
        const RunResult run = RunVarnolt({"in.msa", folder + name}, {.directory = dir.path});
        if (run.status == 0) {
            GTEST_SKIP() << "this file system takes the temporary file's name";
        }
        EXPECT_EQ(run.status, 1);
        const std::string expected =
            "varnolt: " + folder + ": cannot create a temporary file in this folder: ";
        EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
        EXPECT_EQ(ReadFile(dir.Path("sub/" + name)), Previous);
    }
}

// Whether the program carries a manifest that makes it long-path aware.
TEST(WindowsNames, TheProgramIsLongPathAware) {
    HMODULE program = LoadLibraryExW(Utf8Path(VARNOLT_EXE).c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no application manifest";
    const auto* const data = static_cast<const char*>(LockResource(LoadResource(program, found)));
    const std::string manifest(data, SizeofResource(program, found));
    FreeLibrary(program);
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

// Paths of MAX_PATH (260) characters and more: a new output, an existing
// one replaced, an input, and a new output of 252 characters, whose
// temporary file's path is 260; every message shows the name as typed.
TEST(WindowsNames, PathsOfAnyLengthWork) {
    ScratchDir dir;
    std::string base = dir.path;
    std::replace(base.begin(), base.end(), '/', '\\');
    const auto makeFolder = [](const std::string& folder) {
        return CreateDirectoryW((L"\\\\?\\" + Utf8Path(folder).wstring()).c_str(), nullptr) != 0;
    };
    const std::string deep =
        base + "\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\" + std::string(100, 'f');
    ASSERT_TRUE(makeFolder(base + "\\" + std::string(100, 'd')));
    ASSERT_TRUE(makeFolder(base + "\\" + std::string(100, 'd') + "\\" + std::string(100, 'e')));
    ASSERT_TRUE(makeFolder(deep));
    ASSERT_TRUE(WriteWide(L"\\\\?\\" + Utf8Path(deep + "\\in.msa").wstring(), PackedAndRawImage()));
    // A folder whose output "o.st" has a path of exactly 252 characters.
    ASSERT_LT(base.size() + 6, 252u);
    const std::string edge = base + "\\" + std::string(252 - base.size() - 6, 'g');
    ASSERT_TRUE(makeFolder(edge));
    ASSERT_EQ((edge + "\\o.st").size(), 252u);

    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {deep + "\\in.msa", deep + "\\out.st"},  // new
        {deep + "\\in.msa", deep + "\\out.st"},  // replaced
        {deep + "\\in.msa", edge + "\\o.st"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.size());
        const RunResult run = RunVarnolt({c.input, c.output});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadWide(L"\\\\?\\" + Utf8Path(c.output).wstring()) == PackedAndRawSt());
    }
    EXPECT_EQ(WideNames(L"\\\\?\\" + Utf8Path(deep).wstring()),
              (std::vector<std::wstring>{L"in.msa", L"out.st"}));
    EXPECT_EQ(WideNames(L"\\\\?\\" + Utf8Path(edge).wstring()), std::vector<std::wstring>{L"o.st"});

    const RunResult missing = RunVarnolt({deep + "\\gone.msa", "x.st"}, {.directory = dir.path});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "varnolt: " + deep + "\\gone.msa: No such file or directory\n");
}

// The input by another spelling, another case, its full path or a hard
// link: always refused, the input untouched.
TEST(WindowsFiles, RefusesToWriteOverItsInputByAnyName) {
    ScratchDir dir;
    const Bytes image = PackedAndRawImage();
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
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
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
    EXPECT_TRUE(ReadFile(dir.Path("hidden.st")) == PackedAndRawSt());
    const DWORD kept = GetFileAttributesW(hidden.c_str());
    EXPECT_NE(kept & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(kept & FILE_ATTRIBUTE_SYSTEM, 0u);

    ASSERT_EQ(RunVarnolt({"in.msa", "new.st"}, {.directory = dir.path}).status, 0);
    EXPECT_EQ(GetFileAttributesW(Utf8Path(dir.Path("new.st")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hidden.st", "in.msa", "new.st", "ro.st"}));
}

// An existing output that another program holds open without letting it be
// deleted cannot be replaced: that is found before a track is converted,
// and said, however much else the holder shares. Once let go, it is
// replaced.
TEST(WindowsFiles, AnOutputInUseWithoutDeleteSharingIsRefusedAtOnce) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const std::wstring output = Utf8Path(dir.Path("out.st")).wstring();
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE(share);
        WriteFile(dir.Path("out.st"), Previous);
        HANDLE held = CreateFileW(output.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
        CloseHandle(held);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Summary);
        EXPECT_EQ(run.err, "varnolt: out.st: is in use by another program; not replaced\n");
        EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == PackedAndRawSt());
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
    ~HeldInput() {
        if (pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe);
        }
    }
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
        WaitUntil([&] { return dir.Names().size() >= before + 2; });
        underWay = dir.Names().size() == before + 2;  // console.txt and the temporary file
        // Done with what it was given: the temporary file holds its 80 tracks.
        WaitUntil([&] {
            for (const std::string& name : dir.Names()) {
                std::error_code gone;
                if (name != "console.txt" && name != "out.st" &&
                    std::filesystem::file_size(Utf8Path(dir.Path(name)), gone) == 80 * 4608 && !gone) {
                    return true;
                }
            }
            return false;
        });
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

// How a named pipe's writer ends: by closing it, or by disconnecting it.
enum class PipeEnd { Closed, Disconnected };

// The end of a named pipe is the end of the input, however its writer ends
// it: the messages are those of the same bytes in a file.
TEST(WindowsPipes, TheEndOfANamedPipeIsTheEndOfTheInput) {
    Bytes cutRecord = MakeHeader(9, 0, 0, 1);
    AppendRecord(cutRecord, Bytes{0xE5, 0x11, 0x12, 0x00});
    cutRecord.insert(cutRecord.end(), {0x00, 0x04, 0xE5});
    struct Case {
        const char* what;
        Bytes bytes;
        std::string said;  // in what the run says, on either stream
    };
    const Case cases[] = {
        {"nothing", {}, ": not an MSA file."},
        {"one byte", {0x0E}, ": not an MSA file."},
        {"a cut header", {0x0E, 0x0F, 0x00, 0x09, 0x00, 0x00}, ": header is cut short (6 of 10 bytes)"},
        {"a cut record", cutRecord, ": track record 2 of 2 is cut short"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("same.msa"), c.bytes);
        const RunResult fromFile = RunVarnolt({"same.msa", "out.st"}, {.directory = dir.path});
        ASSERT_EQ(fromFile.status, 1);
        ASSERT_NE((fromFile.out + fromFile.err).find("same.msa" + c.said), std::string::npos)
            << fromFile.out << fromFile.err;
        for (const PipeEnd end : {PipeEnd::Closed, PipeEnd::Disconnected}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (end == PipeEnd::Closed ? ", closed" : ", disconnected"));
            HeldInput input;
            ASSERT_NE(input.pipe, INVALID_HANDLE_VALUE);
            const Child child = StartVarnolt({input.name, "out.st"}, {.directory = dir.path});
            EXPECT_TRUE(input.Deliver(c.bytes));
            FlushFileBuffers(input.pipe);  // until varnolt has read them all
            if (end == PipeEnd::Disconnected) {
                DisconnectNamedPipe(input.pipe);
            } else {
                CloseHandle(input.pipe);
                input.pipe = INVALID_HANDLE_VALUE;
            }
            const RunResult run = FinishVarnolt(child);
            const auto asFile = [&](std::string text) {
                for (std::size_t at = text.find(input.name); at != std::string::npos;
                     at = text.find(input.name)) {
                    text.replace(at, input.name.size(), "same.msa");
                }
                return text;
            };
            EXPECT_EQ(run.status, fromFile.status);
            EXPECT_EQ(asFile(run.out), fromFile.out);
            EXPECT_EQ(asFile(run.err), fromFile.err);
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"same.msa"});
        }
    }
}

// A named pipe as the output whose reader goes before the image is through:
// "Broken pipe", status 1, however the reader ends it.
TEST(WindowsPipes, AReaderThatGoesEarlyIsABrokenPipe) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), FloppyImage());
    for (const PipeEnd end : {PipeEnd::Closed, PipeEnd::Disconnected}) {
        SCOPED_TRACE(end == PipeEnd::Closed ? "closed" : "disconnected");
        const std::string name = "\\\\.\\pipe\\varnolt-test-early-" + std::to_string(GetCurrentProcessId());
        HANDLE pipe = CreateNamedPipeW(Utf8Path(name).c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        const Child child = StartVarnolt({"in.msa", name}, {.directory = dir.path});
        const bool connected = ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
        std::array<std::uint8_t, 4096> chunk{};
        DWORD got = 0;
        const bool read =
            connected && ::ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0;
        if (end == PipeEnd::Disconnected) {
            DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
        const RunResult run = FinishVarnolt(child);
        EXPECT_TRUE(read);
        EXPECT_EQ(run.status, 1);
        const std::string summary = "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n";
        EXPECT_EQ(run.out.substr(0, summary.size()), summary);
        EXPECT_EQ(run.err, "varnolt: " + name + ": Broken pipe\n");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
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
            const bool ended = sent && WaitForSingleObject(process, 120000) == WAIT_OBJECT_0;
            if (!ended) {
                TerminateProcess(process, 9);
            }
            const RunResult result = FinishVarnolt(run.child);
            FreeConsole();
            SetConsoleCtrlHandler(nullptr, FALSE);
            ASSERT_TRUE(sent) << "cannot send the event (attached: " << attached << ")";
            ASSERT_TRUE(ended) << "the run did not end within two minutes of the event";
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
