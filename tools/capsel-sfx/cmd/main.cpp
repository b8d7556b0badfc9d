// capsel-sfx: builds self-extractor images, shows what they hold, extracts them.
#include <stdio.h>

#include <string>
#include <vector>

#include "extract/engine.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/file_io.h"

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
    if (!StartEngine()) return 2;
    return RunTool(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    if (!StartEngine()) return 2;
    return RunTool(argc, argv);
}
#endif
