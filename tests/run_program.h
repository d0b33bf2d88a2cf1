// Runs the built varnolt as a user would, in a scratch directory, and
// captures what it says and how it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnolt::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path(const std::string& name) const { return path + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> Names() const;

    std::string path;
};

struct RunOptions {
    std::string directory;     // working directory; empty: the test's own
    std::string stdoutPath;    // standard output goes to this file; empty: captured
    bool closeStdout = false;  // start with standard output closed
    int stdoutFd = -1;         // standard output is this descriptor (a pipe, say); -1: as above
    int stdinFd = -1;          // standard input is this descriptor; -1: /dev/null
};

struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, or 0
    std::string out;  // standard output, when captured
    std::string err;  // standard error
};

struct Child {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
};

// Starts `varnolt` with the arguments after the program name.
Child StartVarnolt(const std::vector<std::string>& arguments, const RunOptions& options = {});
// Waits for it to end and collects what it wrote.
RunResult FinishVarnolt(Child child);
RunResult RunVarnolt(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Whether a program is on PATH.
bool HaveProgram(const std::string& name);

}  // namespace varnolt::test
