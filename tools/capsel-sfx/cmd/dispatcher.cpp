// The dispatcher: the options before a command, the usage of every command,
// and the command named (run by RunToolCommand).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "capsel_version.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/sfx/embedded_stub.h"

namespace {

const char kToolName[] = "capsel-sfx";

// Exact, case-sensitive match over ToolCommands; null when nothing matches, which RunTool reports
// as an unknown command.
const CommandEntry* FindCommand(const char* name) {
    for (const CommandEntry* c : ToolCommands())
        if (!strcmp(c->name, name)) return c;
    return nullptr;
}

} // namespace

const std::vector<const CommandEntry*>& ToolCommands() {
    // Built once on first call; this order is the order ToolUsage lists the commands in.
    static const std::vector<const CommandEntry*> commands = {&kBuildCommand, &kInfoCommand,
                                                              &kExtractCommand};
    return commands;
}

std::string ToolUsage() {
    std::string usage = "usage:\n";
    // Each command is made only to read its option table, and the instance is dropped right after.
    for (const CommandEntry* c : ToolCommands())
        usage +=
            UsageLines(std::string("  ") + kToolName + " " + c->name + " ", c->make()->Options());
    // Dummy flags: only the address of version is needed to pick its option out of the table.
    bool help = false, version = false;
    for (const Option& o : ToolOptions(&help, &version))
        if (o.flag == &version) usage += std::string("  ") + kToolName + " " + o.Name() + "\n";
    return usage + "'" + kToolName + " COMMAND --help' describes the command's options.\n";
}

int RunTool(int argc, char** argv) {
    bool help = false, version = false;
    std::vector<Option> options = ToolOptions(&help, &version);
    // Only argv[1] is matched, so "build --help" reaches the command instead.
    if (argc >= 2)
        for (const Option& o : options)
            if (o.Is(argv[1])) *o.flag = true;
    // No arguments is a usage error (stderr, 2); an asked-for --help goes to stdout with 0.
    if (argc < 2 || help) {
        fputs(ToolUsage().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (version) {
        printf("%s %s\n%s\n", kToolName, CAPSEL_VERSION_TEXT, EmbeddedStubLine().c_str());
        return 0;
    }
    const CommandEntry* command = FindCommand(argv[1]);
    if (!command) {
        fprintf(stderr, "%s: unknown command '%s'\n%s", kToolName, EscapeControls(argv[1]).c_str(),
                ToolUsage().c_str());
        return 2;
    }
    // Skips the program and command names.
    return RunToolCommand(*command, argc - 2, argv + 2);
}
