// Breaks on Windows: a run killed outright, and Ctrl-Break and Ctrl-C in
// its console, leave nothing behind. Each test runs the built varnolt.exe
// in a scratch directory.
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
