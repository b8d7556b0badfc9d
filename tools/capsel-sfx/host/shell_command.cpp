/*
 * Runs a command line the user gave through the system's shell. ShellWord quotes a path so that it
 * stays one word, FillTemplate puts such words into the user's template, and RunShellCommand
 * starts the shell, waits for it and returns its exit status. Quoting uses POSIX single quotes or
 * cmd.exe double quotes, depending on the build.
 */
#include "tools/capsel-sfx/host/shell_command.h"

#include <errno.h>
#include <string.h>

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

// Characters no shell gives a meaning of its own in the middle of a word.
bool Literal(char c) {
    // The backslash counts only on Windows, where it separates paths and cmd.exe gives it no
    // meaning of its own.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("@+-_./:,", c) != nullptr
#ifdef _WIN32
           || c == '\\'
#endif
        ;
}

} // namespace

std::string ShellWord(const std::string& path) {
    // An empty path is not plain, so it becomes an empty quoted word ('' or "") and still holds
    // its place on the line.
    bool plain = !path.empty();
    for (char c : path)
        plain = plain && Literal(c);
    if (plain) return path;
#ifdef _WIN32
    if (path.find_first_of("\"%") != std::string::npos)
        throw FileError(path, "cannot be named to cmd.exe as it is (it holds '\"' or '%'); choose "
                              "an output path without them");
    return "\"" + path + "\"";
#else
    // Each quote in the path closes the word, adds an escaped quote and opens the word again: it's
    // becomes 'it'\''s'.
    std::string word = "'";
    for (char c : path)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
#endif
}

std::string FillTemplate(std::string command,
                         const std::initializer_list<std::pair<const char*, std::string>>& fills) {
    std::string filled;
    // Scans once from left to right, trying the fills in order at each position. A value put in is
    // not scanned again, and an unknown {NAME} is copied as it stands. For example, "zip {OUT}"
    // with OUT = "'a b'" gives "zip 'a b'".
    for (size_t at = 0; at < command.size();) {
        bool replaced = false;
        for (const auto& [name, value] : fills) {
            std::string key = std::string("{") + name + "}";
            if (command.compare(at, key.size(), key) == 0) {
                filled += value;
                at += key.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) filled += command[at++];
    }
    return filled;
}

#ifdef _WIN32

int RunShellCommand(const std::string& command, std::string* why) {
    // /s: the quotes around the command are taken off and nothing else, so
    // that a command starting with a quoted program keeps its quotes; /d: no
    // AutoRun command of the registry runs first.
    wchar_t shell[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ComSpec", shell, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is unset, and MAX_PATH or more when its
    // value does not fit; either way cmd.exe is used.
    std::wstring program = n > 0 && n < MAX_PATH ? std::wstring(shell, n) : L"cmd.exe";
    std::wstring line = L"\"" + program + L"\" /d /s /c \"" + WideFromUtf8(command) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        *why =
            "could not be started (cmd.exe: Windows error " + std::to_string(GetLastError()) + ")";
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // If GetExitCodeProcess fails, 1 is returned, so the command does not count as a success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}

#else

int RunShellCommand(const std::string& command, std::string* why) {
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    // posix_spawn returns its error number instead of setting errno, so strerror takes that number
    // directly.
    int error = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (error) {
        *why = std::string("could not be started (/bin/sh: ") + strerror(error) + ")";
        return -1;
    }
    int status = 0;
    // waitpid is called again when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            *why = "could not be waited for: " + SystemReason();
            return -1;
        }
    if (WIFSIGNALED(status)) {
        *why = std::string("was ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
        return -1;
    }
    // A command that exited normally gives the shell's exit status, 0 to 255.
    return WEXITSTATUS(status);
}

#endif
