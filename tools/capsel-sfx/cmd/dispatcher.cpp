// The dispatcher: finds the command, answers --help from its option table,
// parses the arguments with it, and is the last line of defence, so that no
// failure ever ends the program without a message.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "capsel_version.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/terminal_text.h"

namespace {

const char kToolName[] = "capsel-sfx";

// Whether the arguments are one help option alone, as in "build --help".
bool AsksForHelp(int argc, char** argv) {
    bool help = false, version = false;
    if (argc != 1) return false;
    for (const Option& o : ToolOptions(&help, &version))
        if (o.flag == &help && o.Is(argv[0])) return true;
    return false;
}

const CommandEntry* FindCommand(const char* name) {
    for (const CommandEntry& c : ToolCommands())
        if (!strcmp(c.name, name)) return &c;
    return nullptr;
}

} // namespace

const std::vector<CommandEntry>& ToolCommands() {
    static const std::vector<CommandEntry> commands = {
        {"build", MakeBuildCommand},
        {"info", MakeInfoCommand},
        {"extract", MakeExtractCommand},
    };
    return commands;
}

std::vector<Option> ToolOptions(bool* help, bool* version) {
    return {
        OptSwitch('h', "help", help, "the usage of every command"),
        OptSwitch('V', "version", version, "the version of capsel-sfx"),
    };
}

std::string CommandHelp(const CommandEntry& command) {
    std::vector<Option> options = command.make()->Options();
    return UsageLines(std::string("usage: ") + kToolName + " " + command.name + " ", options) +
           OptionHelp(options);
}

std::string ToolUsage() {
    std::string usage = "usage:\n";
    for (const CommandEntry& c : ToolCommands())
        usage +=
            UsageLines(std::string("  ") + kToolName + " " + c.name + " ", c.make()->Options());
    bool help = false, version = false;
    for (const Option& o : ToolOptions(&help, &version))
        if (o.flag == &version) usage += std::string("  ") + kToolName + " " + o.Name() + "\n";
    return usage + "'" + kToolName + " COMMAND --help' describes the command's options.\n";
}

int RunToolCommand(const CommandEntry& command, int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        fputs(CommandHelp(command).c_str(), stdout);
        return 0;
    }
    try {
        std::unique_ptr<Command> run = command.make();
        std::string problem = ParseOptions(argc, argv, run->Options());
        UsageError error = problem.empty() ? run->Check() : UsageError{problem};
        if (!error.problem.empty()) {
            fprintf(stderr, "%s %s: %s\n%s", kToolName, command.name, error.problem.c_str(),
                    error.usageHelps ? CommandHelp(command).c_str() : "");
            return 2;
        }
        return run->Run();
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "%s %s: %s\n", kToolName, command.name, e.what());
    } catch (...) {
        fflush(stdout);
        fprintf(stderr, "%s %s: unexpected failure\n", kToolName, command.name);
    }
    return 1;
}

int RunBuildCommand(int argc, char** argv) {
    return RunToolCommand(*FindCommand("build"), argc, argv);
}

int RunInfoCommand(int argc, char** argv) {
    return RunToolCommand(*FindCommand("info"), argc, argv);
}

int RunExtractCommand(int argc, char** argv) {
    return RunToolCommand(*FindCommand("extract"), argc, argv);
}

int RunTool(int argc, char** argv) {
    bool help = false, version = false;
    std::vector<Option> options = ToolOptions(&help, &version);
    if (argc >= 2)
        for (const Option& o : options)
            if (o.Is(argv[1])) *o.flag = true;
    if (argc < 2 || help) {
        fputs(ToolUsage().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (version) {
        printf("%s %s\n", kToolName, CAPSEL_VERSION_TEXT);
        return 0;
    }
    const CommandEntry* command = FindCommand(argv[1]);
    if (!command) {
        fprintf(stderr, "%s: unknown command '%s'\n%s", kToolName, EscapeControls(argv[1]).c_str(),
                ToolUsage().c_str());
        return 2;
    }
    return RunToolCommand(*command, argc - 2, argv + 2);
}
