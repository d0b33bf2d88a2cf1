// Devices as the output on Windows: the null device and CON by any name,
// named pipes, disks and drives, DOS device names the system lacks. Each
// test runs the built varnolt.exe in a scratch directory.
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

}  // namespace
}  // namespace varnolt::test
