// The output on Windows: what is refused before a track is converted and
// how it is said (a file in use, the console, devices and disks by their
// device names), and what a run removes of the temporary files that runs
// killed as they ended left behind.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_kit.h"
#include "windows_test_kit.h"

namespace varnolt::test {
namespace {

std::wstring WidePath(const std::string& name) {
    return Utf8Path(name).wstring();
}

// Whether a device or disk is there: its name opens, without access
// rights.
bool Opens(const std::string& name) {
    HANDLE opened =
        CreateFileW(WidePath(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(opened);
    return true;
}

bool DriveExists(const std::string& letter) {
    return GetDriveTypeW(WidePath(letter + ":\\").c_str()) > DRIVE_NO_ROOT_DIR;
}

// An existing output that another program holds open, even one that lets
// it be read, written and deleted, cannot be replaced (a file is replaced
// only once no handle is open on it): that is found before a track is
// converted, and said. Once let go, it is replaced.
TEST(WindowsOutput, AnOutputHeldWithEverySharingIsRefusedAtOnce) {
    constexpr DWORD Every = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ExpectAHeldOutputRefusedThenReplaced(
        {{GENERIC_READ, Every}, {GENERIC_WRITE, Every}, {GENERIC_READ | DELETE, Every}});
}

// Names of the console, of devices and of disks that cannot take an image
// say what they are, before a track is converted; nothing is made.
TEST(WindowsOutput, ConsoleDeviceAndDiskNamesSayWhatTheyAre) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const std::string drive = dir.path.substr(0, 1);  // C, or Z under Wine
    const std::string noConsole = "names the console, which this run does not have; not written";
    const std::string disk = "is a disk drive, not a file; not written";
    const auto noDevice = [](const std::string& device) {
        return "names the device " + device + ", which this system does not have; not written";
    };
    const bool console = HaveConsole();
    struct Case {
        std::string name;
        std::string said;
        bool applies;  // false where this system has what the name names
    };
    const Case cases[] = {
        {"CON", noConsole, !console},
        {"CONOUT$", noConsole, !console},
        {"\\\\.\\CONOUT$", noConsole, !console},
        {"\\\\.\\COM9", noDevice("COM9"), !Opens("\\\\.\\COM9")},
        {"\\\\?\\COM9", noDevice("COM9"), !Opens("\\\\.\\COM9")},
        {"\\\\.\\LPT1", noDevice("LPT1"), !Opens("\\\\.\\LPT1")},
        {"\\\\.\\C:", disk, DriveExists("C")},
        {"\\\\.\\" + drive + ":", disk, true},
        {"\\\\.\\PhysicalDrive0", disk, Opens("\\\\.\\PhysicalDrive0")},
    };
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.applies) {
            continue;
        }
        ++shown;
        const RunResult run = RunVarnolt({"in.msa", c.name}, {.directory = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Summary);
        EXPECT_EQ(run.err, "varnolt: " + c.name + ": " + c.said + "\n");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.msa"});
    }
    EXPECT_GE(shown, 2) << "this system has nearly every device of the table";
}

// A process by its ID and creation time, as a temporary file's name tells
// them.
struct Process {
    DWORD id = 0;
    unsigned long long created = 0;  // a FILETIME
};

Process ProcessOf(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    EXPECT_NE(GetProcessTimes(process, &created, &exited, &kernel, &user), 0);
    return {GetProcessId(process),
            (static_cast<unsigned long long>(created.dwHighDateTime) << 32U) | created.dwLowDateTime};
}

// `.NAME.LETTER-PPPPPPPP-TTTTTTTTTTTTTTTT`: the name of a temporary file
// of the process.
std::string TemporaryOf(const std::string& name, const std::string& letters, const Process& owner) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "-%08lx-%016llx", static_cast<unsigned long>(owner.id),
                  owner.created);
    return "." + name + "." + letters + suffix;
}

// The temporary files that runs killed as they ended left behind are
// removed by the next run into their folder, whatever output they were
// for; nothing else is: not the file of a run still there, nor one whose
// process cannot be told, nor one held open, nor anything that is not what
// a temporary file is.
TEST(WindowsOutput, ARunRemovesOnlyWhatEndedRunsLeftBehind) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    // Two runs that have ended: the process of one is gone (no process has
    // its ID, or a later one has), the other's is still held (by this
    // test), ended.
    const Child goneChild = StartVarnolt({}, {.directory = dir.path});
    const Process gone = ProcessOf(reinterpret_cast<HANDLE>(goneChild.process));
    ASSERT_EQ(FinishVarnolt(goneChild).status, 0);
    const Child heldChild = StartVarnolt({}, {.directory = dir.path});
    HANDLE heldProcess = nullptr;
    ASSERT_NE(DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(heldChild.process),
                              GetCurrentProcess(), &heldProcess, 0, FALSE, DUPLICATE_SAME_ACCESS),
              0);
    const Process ended = ProcessOf(heldProcess);
    ASSERT_EQ(FinishVarnolt(heldChild).status, 0);
    // A process created at another time than the one that has the ID now.
    Process earlier = ProcessOf(GetCurrentProcess());
    const Process self = earlier;
    earlier.created -= 1;

    struct Planted {
        std::string name;
        DWORD attributes;
        bool removed;
    };
    const Planted planted[] = {
        {TemporaryOf("out.st", "Ab3xY9", ended), FILE_ATTRIBUTE_HIDDEN, true},
        {TemporaryOf("out.st", "GoneId", gone), FILE_ATTRIBUTE_HIDDEN, true},
        {TemporaryOf("other.st", "q0Q0q0", ended), FILE_ATTRIBUTE_ARCHIVE, true},  // as the commit leaves it
        {TemporaryOf("out.st", "Reused", earlier), FILE_ATTRIBUTE_HIDDEN, true},
        {TemporaryOf("out.st", "Living", self), FILE_ATTRIBUTE_HIDDEN, false},
        {TemporaryOf("out.st", "Rdonly", ended), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false},
        {TemporaryOf("out.st", "Ab3xY9", ended).substr(1), FILE_ATTRIBUTE_HIDDEN, false},  // no dot
        {TemporaryOf("out.st", "Ab3xY9", ended) + ".st", FILE_ATTRIBUTE_HIDDEN, false},
        {TemporaryOf("out.st", "Ab3x-9", ended), FILE_ATTRIBUTE_HIDDEN, false},
        {TemporaryOf("out.st", "Ab3xY9", ended).substr(0, 20) + "g" +
             TemporaryOf("out.st", "Ab3xY9", ended).substr(21),
         FILE_ATTRIBUTE_HIDDEN, false},  // not a hexadecimal digit
        {".out.st.Ab3xY9", FILE_ATTRIBUTE_HIDDEN, false},
    };
    for (const Planted& p : planted) {
        WriteFile(dir.Path(p.name), Previous);
        ASSERT_NE(SetFileAttributesW(WidePath(dir.Path(p.name)).c_str(), p.attributes), 0) << p.name;
    }
    const std::string held = TemporaryOf("out.st", "HeldOp", ended);
    WriteFile(dir.Path(held), Previous);
    HANDLE holder = CreateFileW(WidePath(dir.Path(held)).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string folder = TemporaryOf("out.st", "Folder", ended);
    ASSERT_TRUE(std::filesystem::create_directory(WidePath(dir.Path(folder))));
    const std::string linked = TemporaryOf("out.st", "Linked", ended);
    WriteFile(dir.Path("linked.st"), Previous);
    const bool haveLink = CreateHardLinkW(WidePath(dir.Path(linked)).c_str(),
                                          WidePath(dir.Path("linked.st")).c_str(), nullptr) != 0;

    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
    CloseHandle(holder);
    CloseHandle(heldProcess);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir.Path("out.st")) == PackedAndRawSt());
    std::vector<std::string> kept = {"in.msa", "out.st", held, folder, "linked.st"};
    if (haveLink) {
        kept.push_back(linked);
    }
    for (const Planted& p : planted) {
        if (!p.removed) {
            kept.push_back(p.name);
        }
        SetFileAttributesW(WidePath(dir.Path(p.name)).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.Names(), kept);
}

}  // namespace
}  // namespace varnolt::test
