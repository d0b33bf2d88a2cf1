// Names on Windows: full Unicode and blanks, folders and drives, a lone
// surrogate, messages that name the folder as typed, and paths of any
// length. Each test runs the built varnolt.exe in a scratch directory.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"
#include "windows_test_kit.h"

namespace varnolt::test {
namespace {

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

}  // namespace
}  // namespace varnolt::test
