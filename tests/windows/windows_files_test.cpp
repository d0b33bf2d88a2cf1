// The files around a run on Windows: the input by another name, read-only,
// hidden and system outputs, an output in use, and the example image. Each
// test runs the built varnolt.exe in a scratch directory.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "sha1.h"
#include "test_kit.h"
#include "windows_test_kit.h"

namespace varnolt::test {
namespace {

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
    ExpectAHeldOutputRefusedThenReplaced({{GENERIC_READ, 0},
                                          {GENERIC_READ, FILE_SHARE_READ},
                                          {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE}});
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

}  // namespace
}  // namespace varnolt::test
