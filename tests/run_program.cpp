/*
 * Runs the built program in a child process and gives tests scratch directories to run it in.
 * StartVarnolt forks, sets up the child's streams, limits and user, and executes the program;
 * FinishVarnolt waits for its end and then reads what it wrote. Captured output goes to memory
 * files rather than pipes, so the child cannot block on a full pipe while the test is not reading.
 * Their descriptors travel in Child, and finishing closes them, so a Child is finished once.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace varnolt::test {

ScratchDir::ScratchDir() {
    const char* const tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so pattern then
    // holds the real name.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnolt-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

ScratchDir::~ScratchDir() {
    // Taking an error code keeps the cleanup from throwing out of the destructor.
    std::error_code ignored;
    // Undo permission changes that tests make, so everything can go.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

namespace {

std::string Drain(const int fd) {
    std::string text;
    if (fd < 0) {
        return text;
    }
    // The child wrote through the same open file description, so the offset stands at the end of
    // its output.
    lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

}  // namespace

Child StartVarnolt(const std::vector<std::string>& arguments, const RunOptions& options) {
    Child child;
    if (options.stdoutPath.empty() && !options.closeStdout && options.stdoutFd < 0) {
        child.outFd = memfd_create("stdout", MFD_CLOEXEC);
    }
    if (!options.stderrToStdout && options.stderrFd < 0) {
        child.errFd = memfd_create("stderr", MFD_CLOEXEC);
    }
    std::vector<std::string> words = options.wrapper;
    words.emplace_back(VARNOLT_EXE);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, which must not change from here until execvp.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    child.pid = fork();
    if (child.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child.pid == 0) {
        // This comes before stdoutPath is opened, so a relative path there is taken from the new
        // directory.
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
        // Standard output is already redirected here, so stderrToStdout joins both streams in one
        // place. The copies dup2 makes stay open across execvp, though the memory files are
        // close-on-exec.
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
            // The user ID goes last: once it is given up, the process may no longer change its
            // groups.
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
                _exit(126);
            }
        }
        // A run that a test ends by SIGQUIT leaves no core file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY), STDIN_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    return child;
}

RunResult FinishVarnolt(const Child child) {
    RunResult result;
    int raw = 0;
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

}  // namespace varnolt::test
