// The commands of capsel-sfx and the dispatcher that runs them. A command is
// its table of options, the checks the table cannot make, and its work; the
// dispatcher answers --help, parses, reports a usage error with the usage,
// and reports whatever failure the work throws, as one line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/capsel-sfx/cmd/option_table.h"

// What is wrong with a command line, in one line; the command's usage follows
// it unless it would not help.
struct UsageError {
    std::string problem;
    bool usageHelps = true;
};

// One run of a command; its table is bound to this run's arguments.
class Command {
  public:
    virtual ~Command() = default;
    virtual std::vector<Option> Options() = 0;
    // After parsing: what is wrong with the arguments together, if anything.
    // It may finish them (a code page, a default).
    virtual UsageError Check() { return {}; }
    // The exit status.
    virtual int Run() = 0;
};

struct CommandEntry {
    const char* name;
    std::unique_ptr<Command> (*make)();
};

// Each defined with its command, so that a program that runs one command
// links only that one (a fuzz target runs info alone).
extern const CommandEntry kBuildCommand;
extern const CommandEntry kInfoCommand;
extern const CommandEntry kExtractCommand;

// The commands, in the order the usage lists them.
const std::vector<const CommandEntry*>& ToolCommands();
// The options before a command: --help and --version.
std::vector<Option> ToolOptions(bool* help, bool* version);

// "usage: capsel-sfx build ..." and the lines on each option, as --help prints them.
std::string CommandHelp(const CommandEntry& command);
// The usage of every command, as capsel-sfx --help prints it.
std::string ToolUsage();

// The dispatcher: argv[1] names the command (or is --help, --version), the
// arguments in UTF-8.
int RunTool(int argc, char** argv);
// A command run as the dispatcher runs it, with the arguments after its name.
int RunToolCommand(const CommandEntry& command, int argc, char** argv);
int RunBuildCommand(int argc, char** argv);
int RunInfoCommand(int argc, char** argv);
int RunExtractCommand(int argc, char** argv);
