// What the Windows tests share: names in UTF-8 as paths, a small image of
// packed and raw tracks, what the system under the tests is and has, and
// a named pipe that holds a run's input in the middle.
#pragma once

#include <windows.h>
//
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {

// A name in UTF-8 as a path.
inline std::filesystem::path Utf8Path(const std::string& name) {
    return std::u8string(name.begin(), name.end());
}

// Two packed tracks and a raw one: "ccu", its ST image and its summary.
inline Bytes PackedAndRawImage() {
    Bytes image = MakeHeader(9, 0, 0, 2);
    AppendRecord(image, Bytes{0xE5, 0x11, 0x12, 0x00});
    AppendRecord(image, Bytes{0xE5, 0x22, 0x12, 0x00});
    AppendRecord(image, Bytes(4608, 0x33));
    return image;
}

inline Bytes PackedAndRawSt() {
    return Concat(Concat(Bytes(4608, 0x11), Bytes(4608, 0x22)), Bytes(4608, 0x33));
}

inline const std::string Summary = "3 tracks, 1 sides, 9 sectors per track: 13824 bytes.\n";

// Holds an existing out.st open with each (access, sharing) of `holds` in
// turn and expects the run to refuse it as in use, before a track is
// converted, leaving it as it was; then, let go, that it is replaced.
inline void ExpectAHeldOutputRefusedThenReplaced(std::initializer_list<std::pair<DWORD, DWORD>> holds) {
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), PackedAndRawImage());
    const std::wstring output = Utf8Path(dir.Path("out.st")).wstring();
    for (const auto& [access, share] : holds) {
        SCOPED_TRACE(testing::Message() << "access " << access << ", sharing " << share);
        WriteFile(dir.Path("out.st"), Previous);
        HANDLE held = CreateFileW(output.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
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

// Whether this is Wine rather than Windows.
inline bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether this process can open a device for writing, as varnolt would.
inline bool DeviceOpens(const std::string& name) {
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
inline bool HaveConsole() {
    return DeviceOpens("CONOUT$");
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

}  // namespace varnolt::test
