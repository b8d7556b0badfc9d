// A command line of the user's own run by the system's shell: /bin/sh -c on
// POSIX, cmd.exe /d /s /c on Windows. Only the user's text and paths the tool
// chose go into it, never bytes of an archive.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

// The path as one word of the shell's command line: as it is when every
// character is one the shell takes literally, else quoted (POSIX: in single
// quotes, a quote in it as '\''; Windows: in double quotes). Throws ToolError
// for a path that the Windows shell cannot be given literally (one holding
// '"' or '%', which cmd.exe expands even inside quotes).
std::string ShellWord(const std::string& path);

// `command` with every "{NAME}" of `fills` replaced by its value as given.
std::string FillTemplate(std::string command,
                         const std::initializer_list<std::pair<const char*, std::string>>& fills);

// The command's exit status: 0 success; -1 when the shell could not be
// started or the command was ended by a signal, `why` then saying so as the
// end of a sentence about the command ("was ended by signal 9 (Killed)").
int RunShellCommand(const std::string& command, std::string* why);
