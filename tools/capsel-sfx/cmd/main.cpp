// capsel-sfx: builds self-extractor images, shows what they hold, extracts them.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "capsel_version.h"
#include "extract/engine.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/terminal_text.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  capsel-sfx build [--stub STUB] (--zip ZIP | DIR [--best] [--follow-links]) -o OUT\n"
    "                   [--folder DIR] [--intro TEXT]\n"
    "                   [--caption TEXT] [--info TEXT] [--overwrite] [--auto]\n"
    "                   [--caption-title] [--intro-yes-no] [--intro-ok-cancel]\n"
    "                   [--no-crc-skips-pe-headers] [--strict] [-q | --quiet]\n"
    "                   [--span BYTES [--disk-files exe|zip]] [--names auto|utf8|ansi]\n"
    "                   [--icon FILE.ico] [--product TEXT] [--file-version X.Y.Z.W]\n"
    "                   [--company TEXT] [--description TEXT] [--copyright TEXT]\n"
    "                   [--elevate] [--no-archiver-button] [--silent]\n"
    "                   [--run \"PROGRAM [ARGS]\" [--run-wait] [--temp]] [--password PW]\n"
    "  capsel-sfx info IMAGE [--disks DIR1 DIR2 ...]\n"
    "  capsel-sfx extract IMAGE [-d DIR] [--overwrite | --skip-existing] [--password PW]\n"
    "                     [-q | --quiet] [--disks DIR1 DIR2 ...] [--no-zone]\n"
    "  capsel-sfx --version\n"
    "'capsel-sfx COMMAND --help' describes the command's options.\n";

// The commands, with the arguments in UTF-8.
int RunTool(int argc, char** argv) {
    if (!StartEngine()) return 2;
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-V")) {
        printf("capsel-sfx %s\n", CAPSEL_VERSION_TEXT);
        return 0;
    }
    const char* command = argv[1];
    int (*run)(int, char**) = !strcmp(command, "build")     ? RunBuildCommand
                              : !strcmp(command, "info")    ? RunInfoCommand
                              : !strcmp(command, "extract") ? RunExtractCommand
                                                            : nullptr;
    if (!run) {
        fprintf(stderr, "capsel-sfx: unknown command '%s'\n%s", EscapeControls(command).c_str(),
                kUsage);
        return 2;
    }
    // Each command reports its own failures; this is the last line of defence,
    // so that no exception ever ends the program without a message.
    try {
        return run(argc - 2, argv + 2);
    } catch (const std::exception& e) {
        fprintf(stderr, "capsel-sfx %s: %s\n", command, e.what());
    } catch (...) {
        fprintf(stderr, "capsel-sfx %s: unexpected failure\n", command);
    }
    return 1;
}

} // namespace

#ifdef _WIN32
// Windows hands the command line over in UTF-16 (wmain, linked with
// -municode): every argument reaches the commands in UTF-8, whatever the
// system's code page, instead of with '?' for what the code page lacks.
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; i++) {
        std::string utf8;
        if (!Utf8FromWide(wideArgv[i], &utf8)) {
            fprintf(stderr, "capsel-sfx: argument %d is not valid UTF-16 (a lone surrogate)\n", i);
            return 2;
        }
        args.push_back(utf8);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return RunTool(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return RunTool(argc, argv);
}
#endif
