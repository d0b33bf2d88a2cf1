// Volumes mounted through FUSE for the tests, and the system tools that
// make them. POSIX's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace varnolt::test {

// The program's name as a shell finds it, or its full name in the system
// directories (where mkfs.fat and fsck.fat live, off most users' PATH);
// empty when it is not installed.
inline std::string FindTool(const std::string& name) {
    if (HaveProgram(name)) {
        return name;
    }
    for (const std::string directory : {"/usr/sbin", "/sbin"}) {
        const std::string path = directory + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// A volume mounted on a folder through FUSE for as long as the object lives:
// the FUSE program (`command`, the folder last) runs in the foreground as a
// child, so that the volume is written out in full once it has been
// unmounted and the child has ended.
struct FuseMount {
    FuseMount(std::vector<std::string> command, const std::string& folder) : path(folder) {
        mkdir(path.c_str(), 0755);
        struct stat before {};
        stat(path.c_str(), &before);
        command.push_back(path);
        daemon = fork();
        if (daemon == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& word : command) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Mounted once the folder is another file system's root; never, once
        // fusefat has ended.
        mounted = daemon > 0 && WaitUntil([&] {
                      struct stat now {};
                      if (stat(path.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                          return true;
                      }
                      if (waitpid(daemon, nullptr, WNOHANG) == daemon) {
                          daemon = -1;
                          return true;
                      }
                      return false;
                  }) &&
                  daemon > 0;
    }
    ~FuseMount() { Unmount(); }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Unmounts and waits for the FUSE program to have written the volume out.
    void Unmount() {
        if (mounted) {
            mounted = RunShell("fusermount -u '" + path + "'").status != 0;
        }
        if (daemon > 0) {
            if (mounted) {
                kill(daemon, SIGTERM);
            }
            waitpid(daemon, nullptr, 0);
            daemon = -1;
        }
    }

    std::string path;
    pid_t daemon = -1;
    bool mounted = false;
};

// A FAT volume in an image file, through fusefat.
struct FatMount : FuseMount {
    FatMount(const std::string& image, const std::string& folder)
        : FuseMount({"fusefat", "-f", "-o", "rw+", image}, folder) {}
};

// Why FUSE cannot be used here, or "" when it can.
inline std::string NoFuse() {
#ifndef __linux__
    return "FUSE volumes are mounted on Linux only";
#else
    if (!HaveProgram("fusermount")) {
        return "needs fusermount: apt-get install fuse3";
    }
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        return "no usable /dev/fuse here";
    }
    close(fuse);
    return "";
#endif
}

}  // namespace varnolt::test
