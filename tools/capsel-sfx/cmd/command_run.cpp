// A command as the dispatcher runs it: --help from its table, the parse, a
// usage error with the usage, and the last line of defence, so that no
// failure ever ends the program without a message.
#include <stdio.h>

#include <exception>
#include <string>
#include <vector>

#include "tools/capsel-sfx/cmd/commands.h"

namespace {

// Whether the arguments are one help option alone, as in "build --help".
bool AsksForHelp(int argc, char** argv) {
    bool help = false, version = false;
    if (argc != 1) return false;
    for (const Option& o : ToolOptions(&help, &version))
        if (o.flag == &help && o.Is(argv[0])) return true;
    return false;
}

} // namespace

std::vector<Option> ToolOptions(bool* help, bool* version) {
    return {
        OptSwitch('h', "help", help, "the usage of every command"),
        OptSwitch('V', "version", version, "the version of capsel-sfx"),
    };
}

std::string CommandHelp(const CommandEntry& command) {
    std::vector<Option> options = command.make()->Options();
    return UsageLines(std::string("usage: capsel-sfx ") + command.name + " ", options) +
           OptionHelp(options);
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
            fprintf(stderr, "capsel-sfx %s: %s\n%s", command.name, error.problem.c_str(),
                    error.usageHelps ? CommandHelp(command).c_str() : "");
            return 2;
        }
        return run->Run();
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "capsel-sfx %s: %s\n", command.name, e.what());
    } catch (...) {
        fflush(stdout);
        fprintf(stderr, "capsel-sfx %s: unexpected failure\n", command.name);
    }
    return 1;
}
