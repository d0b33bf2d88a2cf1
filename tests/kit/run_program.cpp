/*
 * Runs the built varnolt as a child process on POSIX and gathers its exit status and output.
 * StartVarnolt sets up capture files, forks and applies the options in the child before exec;
 * FinishVarnolt waits for the child, then reads and closes the capture files, so a Child can be
 * finished once. StartHeld and FinishHeld put a FIFO around that pair to stop a run halfway
 * through its input, passing the child and the open FIFO along in a HeldRun. The other helpers
 * make pipes or watch a process, FIFO or directory, and those that wait poll through WaitUntil.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "test_kit.h"

namespace varnolt::test {

ScratchDir::ScratchDir() {
    const char* const tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; used as it is, it would put the directory in the root.
    // mkdtemp replaces the X's in place, so the pattern must be writable and is the real path only
    // afterwards.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnolt-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overloads report failures here instead of throwing, since an exception
    // leaving a destructor ends the whole test program.
    std::error_code ignored;
    // Undo permission changes that tests make, so everything can go.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

namespace {

// An anonymous file that a child writes its output to: memfd_create where
// the system has it (Linux, FreeBSD), else an unlinked file under $TMPDIR.
int CaptureFile(const char* name) {
#ifdef MFD_CLOEXEC
    return memfd_create(name, MFD_CLOEXEC);
#else
    const char* const tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnolt-" + name + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    // The name can go at once: the file itself lasts until the last descriptor to it, here or in
    // the child, is closed.
    unlink(pattern.c_str());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#endif
}

// The child's descriptor shares its file position with this one, so after a run the position
// stands behind the output and must go back to 0. A descriptor of -1 means that nothing was
// captured and gives an empty text.
std::string Drain(const int fd) {
    if (fd < 0) {
        return "";
    }
    lseek(fd, 0, SEEK_SET);
    std::string text = ReadToEnd(fd);
    close(fd);
    return text;
}

}  // namespace

std::string ReadToEnd(const int fd) {
    std::string text;
    char chunk[4096];
    // A read of 0 is the end, which on a pipe comes only when every writing end is closed. An
    // interrupted read is tried again; any other error ends the loop and keeps what was read so
    // far.
    for (ssize_t got = 0; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

namespace {
// Where pipe2 and SOCK_CLOEXEC both exist nothing calls this, hence maybe_unused.
[[maybe_unused]] bool CloseOnExec(const int (&ends)[2]) {
    return fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
}
}  // namespace

// pipe2 and SOCK_CLOEXEC where the system has them (Linux, the BSDs), so
// that no exec of another thread sees the ends; macOS has neither.
bool MakePipe(int (&ends)[2]) {
#ifdef __APPLE__
    return pipe(ends) == 0 && CloseOnExec(ends);
#else
    return pipe2(ends, O_CLOEXEC) == 0;
#endif
}

bool MakeSocketPair(int (&ends)[2]) {
#ifdef SOCK_CLOEXEC
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
#else
    return socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0 && CloseOnExec(ends);
#endif
}

bool CanSizePipes() {
#ifdef F_SETPIPE_SZ
    return true;
#else
    return false;
#endif
}

int SizePipe([[maybe_unused]] const int fd, [[maybe_unused]] const int bytes) {
#ifdef F_SETPIPE_SZ
    // The kernel may give more than was asked, and returns what it gave: with 4096-byte pages,
    // asking for 5000 yields 8192.
    return fcntl(fd, F_SETPIPE_SZ, bytes);
#else
    errno = ENOSYS;
    return -1;
#endif
}

int OpenFifoForWriting(const std::string& path) {
    int fd = -1;
    WaitUntil([&] {
        // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody reads it, so the
        // attempt can be repeated up to the deadline. A blocking open would hang for good if the
        // run never opened its end.
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    });
    if (fd >= 0) {
        // Clears O_NONBLOCK again, so that later writes wait for room in the FIFO instead of
        // failing when it is full.
        fcntl(fd, F_SETFL, 0);
    }
    return fd;
}

bool WaitForFifoDrained(const int fifo) {
    return WaitUntil([fifo] {
        int unread = -1;
        return ioctl(fifo, FIONREAD, &unread) == 0 && unread == 0;
    });
}

bool Blocked(const pid_t pid) {
    // The main thread's own entry: qemu-user makes up /proc/PID/stat for
    // the program it runs, always in state R, but not this one.
    const std::string id = std::to_string(pid);
    const int fd = open(("/proc/" + id + "/task/" + id + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing entry means the process is gone if /proc works at all, which the test's own
        // entry shows; only without /proc is the answer true.
        return errno == ENOENT && access("/proc/self/stat", R_OK) != 0;
    }
    const std::string stat = ReadToEnd(fd);
    close(fd);
    // "PID (NAME) STATE ...": the name may hold blanks and parentheses.
    const std::size_t end = stat.rfind(')');
    // The search runs from the back because the name may hold a parenthesis itself: in "12 (a) b)
    // S 1" the last one is followed by " S", while the first would give " b".
    return end != std::string::npos && stat.compare(end, 3, ") S") == 0;
}

int BytesInPipe(const int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

bool WaitForTemporary(const std::string& directory) {
    return WaitUntil([&] {
        // The directory must exist already, as NamesIn throws otherwise. The listing leaves out
        // "." and "..", so a leading dot is a real hidden name.
        const std::vector<std::string> names = NamesIn(directory);
        return std::any_of(names.begin(), names.end(),
                           [](const std::string& name) { return name[0] == '.'; });
    });
}

HeldRun StartHeld(const std::vector<std::string>& arguments, const RunOptions& options,
                  const std::string& outputFolder) {
    HeldRun held;
    // A run that ends early must fail the test's checks, not kill the test
    // when it writes the rest.
    signal(SIGPIPE, SIG_IGN);
    if (mkfifo((options.directory + "/in.msa").c_str(), 0600) != 0) {
        return held;
    }
    // The FIFO must exist before the run starts, or varnolt would find no in.msa; and the run must
    // start before the FIFO is opened here, since that waits for a reader.
    held.child = StartVarnolt(arguments, options);
    const int fifo = OpenFifoForWriting(options.directory + "/in.msa");
    const Bytes image = FloppyImage();
    const std::size_t half = image.size() / 2;
    if (fifo >= 0 && write(fifo, image.data(), half) == static_cast<ssize_t>(half) &&
        WaitForTemporary(outputFolder)) {
        // The FIFO stays open on success: varnolt then sees no end of input and waits for the
        // second half. On failure it is closed, so that the run meets the end of its input and is
        // not left waiting.
        held.fifo = fifo;
    } else if (fifo >= 0) {
        close(fifo);
    }
    return held;
}

// Needs a HeldRun whose fifo is set. The split is worked out again from FloppyImage(), so it must
// give the same bytes as it did in StartHeld. Closing the FIFO before waiting is what lets the
// reader see the end of the image.
RunResult FinishHeld(HeldRun& held) {
    // A short write cuts the image short, which the run then reports.
    const Bytes image = FloppyImage();
    const std::size_t half = image.size() / 2;
    [[maybe_unused]] const ssize_t written = write(held.fifo, image.data() + half, image.size() - half);
    close(held.fifo);
    held.fifo = -1;
    return FinishVarnolt(held.child);
}

Child StartVarnolt(const std::vector<std::string>& arguments, const RunOptions& options) {
    Child child;
    if (options.stdoutPath.empty() && !options.closeStdout && options.stdoutFd < 0) {
        child.outFd = CaptureFile("stdout");
    }
    if (!options.stderrToStdout && options.stderrFd < 0) {
        child.errFd = CaptureFile("stderr");
    }
    std::vector<std::string> words = options.wrapper;
    words.emplace_back(VARNOLT_EXE);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must not be changed or resized from here to
    // the exec.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    child.pid = fork();
    if (child.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child.pid == 0) {
        // Comes before the output file is opened, so a relative stdoutPath is resolved in the
        // run's directory. Failures in the child use _exit, which does not flush a second time the
        // stdio buffers copied from the test.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        int out = options.stdoutFd >= 0 ? options.stdoutFd : child.outFd;
        if (!options.stdoutPath.empty()) {
            out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        }
        if (options.closeStdout) {
            close(STDOUT_FILENO);
        } else {
            dup2(out, STDOUT_FILENO);
        }
        // Must follow the setup of standard output: with stderrToStdout this copies whatever
        // descriptor 1 has become, and both then share one file position.
        dup2(options.stderrToStdout  ? STDOUT_FILENO
             : options.stderrFd >= 0 ? options.stderrFd
                                     : child.errFd,
             STDERR_FILENO);
        for (const int ignored : options.ignoredSignals) {
            signal(ignored, SIG_IGN);
        }
        if (options.fileSizeLimit > 0) {
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.userId >= 0) {
            const auto id = static_cast<uid_t>(options.userId);
            // Groups first, then group, then user: once the user is no longer root, the other two
            // calls would be refused.
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
                _exit(126);
            }
        }
        // A run that a test ends by SIGQUIT leaves no core file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY), STDIN_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; 127 is also what a shell reports for a command it cannot
        // find.
        _exit(127);
    }
    return child;
}

RunResult FinishVarnolt(const Child child) {
    RunResult result;
    int raw = 0;
    // Tries again when a signal interrupts the wait. The output is read only after the end, which
    // cannot stall the child because it writes to files and not to pipes of limited room.
    while (waitpid(child.pid, &raw, 0) < 0) {
    }
    if (WIFEXITED(raw)) {
        result.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        result.signal = WTERMSIG(raw);
    }
    result.out = Drain(child.outFd);
    result.err = Drain(child.errFd);
    return result;
}

RunResult RunVarnolt(const std::vector<std::string>& arguments, const RunOptions& options) {
    return FinishVarnolt(StartVarnolt(arguments, options));
}

bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

ShellResult RunShell(const std::string& command) {
    ShellResult result;
    FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    // Reads to the end before pclose, which waits for the shell: a command still writing into a
    // full pipe would otherwise never finish.
    result.output = ReadToEnd(fileno(pipe));
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

}  // namespace varnolt::test
