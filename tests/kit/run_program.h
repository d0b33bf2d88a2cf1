// Runs the built varnolt as a user would, in a scratch directory, and
// captures what it says and how it ends. run_program.cpp on POSIX,
// run_program_windows.cpp on Windows.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace varnolt::test {

// The names in a directory, sorted; names and directory in UTF-8.
inline std::vector<std::string> NamesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::u8string(directory.begin(), directory.end()))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path(const std::string& name) const { return path + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> Names() const { return NamesIn(path); }

    std::string path;
};

struct RunOptions {
    std::string directory;     // working directory; empty: the test's own
    std::string stdoutPath;    // standard output goes to this file; empty: captured
    bool closeStdout = false;  // start with standard output closed
#ifdef _WIN32
    std::intptr_t stdoutHandle = -1;  // standard output is this HANDLE (a pipe, say); -1: as above
    std::uint32_t creationFlags = 0;  // for CreateProcessW, such as CREATE_NEW_PROCESS_GROUP
#else
    int stdoutFd = -1;                // standard output is this descriptor (a pipe, say); -1: as above
    int stdinFd = -1;                 // standard input is this descriptor; -1: /dev/null
    int stderrFd = -1;                // standard error is this descriptor; -1: captured
    bool stderrToStdout = false;      // standard error is standard output's open file, as after 2>&1
    std::vector<int> ignoredSignals;  // set to SIG_IGN in the child, as nohup does
    std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, as ulimit -f sets it; 0: none
    int userId = -1;  // run as this user and group, with no other groups (root only); -1: as is
    // A program that runs varnolt with its arguments (strace and its own
    // arguments, say), found on PATH; empty: varnolt is run itself.
    std::vector<std::string> wrapper;
#endif
};

// On Windows, where console lines end with CR LF, `out` and `err` hold the
// text with each CR LF turned into "\n", and each bare LF or CR shown as
// "<LF>" or "<CR>", so that the same expected texts serve both systems and
// a wrong line end never matches.
struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, or 0
    std::string out;  // standard output, when captured
    std::string err;  // standard error, unless it went to standard output
};

#ifdef _WIN32
struct Child {
    std::intptr_t process = -1;  // HANDLEs
    std::intptr_t outFile = -1;
    std::intptr_t errFile = -1;
};
#else
struct Child {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
};
#endif

// Starts `varnolt` with the arguments after the program name.
Child StartVarnolt(const std::vector<std::string>& arguments, const RunOptions& options = {});
// Waits for it to end and collects what it wrote.
RunResult FinishVarnolt(Child child);
RunResult RunVarnolt(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Whether a program is on PATH.
bool HaveProgram(const std::string& name);

// Runs a command line in the system's shell, its standard error with its
// standard output.
struct ShellResult {
    int status = -1;     // exit status, or -1 when it did not end by exiting
    std::string output;  // standard output and standard error
};
ShellResult RunShell(const std::string& command);

// Asks `done` every 10 ms until it holds or two minutes have passed, a
// deadline that only a hang reaches however busy the machine (and under an
// emulator); whether it held.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifdef _WIN32
// Reads a HANDLE (a pipe, a file) from where it stands to its end.
std::string ReadToEnd(std::intptr_t handle);
#else
// Reads a descriptor (a pipe, a file) from where it stands to its end.
std::string ReadToEnd(int fd);

// A pipe, both ends closed on exec (so that only the descriptors a run is
// given reach it); false when the system refuses one.
bool MakePipe(int (&ends)[2]);
// The same for a connected pair of stream sockets.
bool MakeSocketPair(int (&ends)[2]);

// Whether this system can size a pipe (Linux's F_SETPIPE_SZ).
bool CanSizePipes();
// Sets the room of the pipe of `fd` to `bytes`; the room it got, or -1.
int SizePipe(int fd, int bytes);

// Opens the writing end of a FIFO once a run has opened it for reading; -1
// when it does not (within WaitUntil's deadline).
int OpenFifoForWriting(const std::string& path);

// True once the reader of the FIFO written at `fifo` has taken all that was
// written; waits for it as WaitUntil does.
bool WaitForFifoDrained(int fifo);

// True once a hidden name (a temporary file) is in `directory`; waits for it
// as WaitUntil does.
bool WaitForTemporary(const std::string& directory);

// Whether the process `pid` (its main thread) is blocked in the kernel,
// waiting (for input, or for room in a pipe): its state in /proc is S.
// Where there is no /proc, true: the caller then goes on without knowing.
bool Blocked(pid_t pid);

// The bytes waiting in the pipe or FIFO of `fd` (either end), or -1.
int BytesInPipe(int fd);

// A run held in the middle: varnolt reads FloppyImage() from the FIFO
// in.msa in `options.directory`, which has delivered half of it, and the
// temporary file has appeared in `outputFolder`. fifo is -1 when the run
// did not get that far.
struct HeldRun {
    Child child;
    int fifo = -1;
};
HeldRun StartHeld(const std::vector<std::string>& arguments, const RunOptions& options,
                  const std::string& outputFolder);
// Delivers the rest of the image and waits for the end of the run.
RunResult FinishHeld(HeldRun& held);
#endif

// The system's null device, as a name for the output: /dev/null, or NUL.
#ifdef _WIN32
inline const std::string NullDevice = "NUL";
#else
inline const std::string NullDevice = "/dev/null";
#endif

}  // namespace varnolt::test
