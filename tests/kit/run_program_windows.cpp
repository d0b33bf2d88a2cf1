// The harness of run_program.h on Windows: CreateProcessW with a command
// line quoted as the C runtime reads it back, standard output and standard
// error into temporary files that go away when closed.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "run_program.h"

namespace varnolt::test {

namespace {

// UTF-8 to UTF-16, taking the three-byte form of a lone surrogate (WTF-8)
// as that surrogate, so that tests can hand over any name Windows allows.
std::wstring Wide(const std::string& text) {
    std::wstring wide;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte tells the length, and 0x7F >> length keeps its payload bits. For E2 82 AC
        // the length is 3 and the mask 0x0F, so code goes from 0x2 to 0x82 to 0x20AC. A sequence
        // cut off by the end of the text stops early without reading past it.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
        }
        at += length;
        if (code >= 0x10000) {
            // Codes beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code);
        }
    }
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime split it again:
// quoted when it is empty or holds a blank or a quote, with the backslashes
// before a quote doubled.
std::wstring Quote(const std::wstring& argument) {
    // Without blanks or quotes, backslashes stand for themselves, so a path such as C:\a\b passes
    // unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        // Held-back backslashes are written once the next character is known. Before a quote, n of
        // them become 2n + 1, the odd one escaping the quote, so one backslash and a quote turn
        // into three and a quote; before anything else they stay n.
        quoted.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(character);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// Opens a file whose handle a child process can inherit. Sharing is wide open, so that others can
// read, write, rename or delete the file while it is held. A failure comes back as
// INVALID_HANDLE_VALUE.
HANDLE Inheritable(const std::wstring& name, const DWORD access, const DWORD creation, const DWORD flags) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       creation, flags, nullptr);
}

// A fresh file in the temporary folder that the child writes to and that
// is gone once the harness closes it.
HANDLE CaptureFile() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    std::array<wchar_t, MAX_PATH + 1> name{};
    GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which
    // keeps the name taken until it is opened again below with delete-on-close.
    if (GetTempFileNameW(folder.data(), L"vnt", 0, name.data()) == 0) {
        throw std::runtime_error("GetTempFileNameW failed");
    }
    HANDLE file = Inheritable(name.data(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a capture file");
    }
    return file;
}

// The text with CR LF as "\n"; bare LF and CR made visible.
std::string LineEndsAsLf(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The bounds check makes a CR at the very end count as bare. So "a\r\nb\n" becomes
        // "a\nb<LF>", and a text ending in "\r" ends in "<CR>".
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            text += '\n';
            ++i;
        } else if (raw[i] == '\r') {
            text += "<CR>";
        } else if (raw[i] == '\n') {
            text += "<LF>";
        } else {
            text += raw[i];
        }
    }
    return text;
}

// The child wrote through an inherited handle with the same file pointer, so it must be set back
// to the start. Closing the handle deletes the file, so each capture can be drained once, after
// the process has ended.
std::string Drain(const std::intptr_t value) {
    if (value == -1) {
        return "";
    }
    HANDLE file = reinterpret_cast<HANDLE>(value);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    const std::string text = ReadToEnd(value);
    CloseHandle(file);
    return LineEndsAsLf(text);
}

}  // namespace

std::string ReadToEnd(const std::intptr_t handle) {
    std::string text;
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    // The leading :: picks the Win32 function over the kit's own ReadFile in this namespace. A
    // file ends with a successful read of 0 bytes, a pipe with a failed read once its writers are
    // gone; both stop the loop.
    while (::ReadFile(reinterpret_cast<HANDLE>(handle), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                      nullptr) != 0 &&
           got > 0) {
        text.append(chunk.data(), got);
    }
    return text;
}

ScratchDir::ScratchDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("varnolt-test." + std::to_string(random()));
        // create_directory returns false when the name is taken, and the next random number is
        // tried; other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            // The generic form has forward slashes, in line with the "/" that Path() puts before a
            // name.
            const std::u8string name = candidate.generic_u8string();
            path.assign(name.begin(), name.end());
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Going through u8string makes the path be read as UTF-8; a plain std::string would be taken
    // in the system's code page.
    const std::filesystem::path root(std::u8string(path.begin(), path.end()));
    // Read-only files that tests make cannot be removed as they are.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(root, ignored);
}

Child StartVarnolt(const std::vector<std::string>& arguments, const RunOptions& options) {
    Child child;
    const std::wstring program = Wide(VARNOLT_EXE);
    std::wstring commandLine = Quote(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + Quote(Wide(argument));
    }

    // A handle given by the caller wins over stdoutPath, and that over closeStdout. If only
    // closeStdout is set, `out` stays null and the child gets no standard output.
    HANDLE out = nullptr;  // closed standard output
    HANDLE ownOut = nullptr;
    if (options.stdoutHandle != -1) {
        out = reinterpret_cast<HANDLE>(options.stdoutHandle);
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    } else if (!options.stdoutPath.empty()) {
        ownOut = Inheritable(Wide(options.stdoutPath), GENERIC_WRITE, CREATE_ALWAYS, 0);
        out = ownOut;
    } else if (!options.closeStdout) {
        out = CaptureFile();
        child.outFile = reinterpret_cast<std::intptr_t>(out);
    }
    HANDLE err = CaptureFile();
    child.errFile = reinterpret_cast<std::intptr_t>(err);
    // Reads from NUL end at once, so a run cannot wait for the keyboard.
    HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring directory = Wide(options.directory);
    // CreateProcessW may write into the command line, hence the modifiable buffer. TRUE lets the
    // child inherit every inheritable handle, which the three standard handles need. A null
    // directory means the test's own.
    const BOOL started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, options.creationFlags,
                       nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    // The child has its own copies by now. The handles opened here just for it are closed before
    // the check for failure, so they are released on both paths.
    CloseHandle(in);
    if (ownOut != nullptr) {
        CloseHandle(ownOut);
    }
    if (options.stdoutHandle != -1) {
        // Takes back the inheritance set above. Otherwise later children would inherit the handle
        // too, and the reader of a pipe would not see its end while one of them lived.
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    }
    if (started == 0) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    }
    CloseHandle(process.hThread);
    // The process handle stays open for FinishVarnolt, which waits on it and closes it.
    child.process = reinterpret_cast<std::intptr_t>(process.hProcess);
    return child;
}

RunResult FinishVarnolt(const Child child) {
    RunResult result;
    HANDLE process = reinterpret_cast<HANDLE>(child.process);
    // Waiting comes first, so that the capture files are complete when they are drained.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // Exit codes from 0x80000000 up turn negative: 0xC0000005 becomes -1073741819. `signal` keeps
    // its 0 on Windows.
    result.status = static_cast<int>(code);
    result.out = Drain(child.outFile);
    result.err = Drain(child.errFile);
    return result;
}

RunResult RunVarnolt(const std::vector<std::string>& arguments, const RunOptions& options) {
    return FinishVarnolt(StartVarnolt(arguments, options));
}

ShellResult RunShell(const std::string& command) {
    ShellResult result;
    // Binary mode keeps CR LF as the command wrote it; unlike the output of a varnolt run, this
    // text is not put through LineEndsAsLf.
    FILE* const pipe = _popen((command + " 2>&1").c_str(), "rb");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[512];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        result.output.append(chunk, got);
    }
    result.status = _pclose(pipe);
    return result;
}

bool HaveProgram(const std::string& name) {
    std::array<wchar_t, MAX_PATH + 1> found{};
    // ".exe" is added only to a name without an extension. The null path makes Windows search its
    // default places, PATH among them.
    return SearchPathW(nullptr, Wide(name).c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(),
                       nullptr) > 0;
}

}  // namespace varnolt::test
