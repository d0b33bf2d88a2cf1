// Named pipes on Windows: the end of one as the input, however its writer
// ends it, and a reader of one as the output that goes early. Each test
// runs the built varnolt.exe in a scratch directory.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"
#include "windows_test_kit.h"

namespace varnolt::test {
namespace {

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

}  // namespace
}  // namespace varnolt::test
