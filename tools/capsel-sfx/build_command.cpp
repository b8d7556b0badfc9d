// capsel-sfx build: reads the stub and the archive, builds the image in memory
// and writes it under a temporary name that is renamed to OUT only once the
// whole file is on disk. Nothing is written when the build is refused.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "tools/capsel-sfx/commands.h"
#include "tools/capsel-sfx/image_builder.h"
#include "tools/capsel-sfx/tool_error.h"

namespace {

const char kBuildUsage[] =
    "usage: capsel-sfx build --stub STUB --zip ZIP -o OUT [--folder DIR] [--intro TEXT]\n"
    "                        [--caption TEXT] [--info TEXT] [--overwrite] [--auto]\n"
    "                        [--caption-title] [--intro-yes-no] [--intro-ok-cancel]\n"
    "                        [--no-crc-skips-pe-headers]\n";

struct BuildArgs {
    std::string stub, zip, out;
    BuildOptions options;
};

int Usage(const std::string& problem) {
    fprintf(stderr, "capsel-sfx build: %s\n%s", problem.c_str(), kBuildUsage);
    return 2;
}

// Empty when the arguments are complete, else what is wrong with them.
std::string ParseArgs(int argc, char** argv, BuildArgs* args) {
    BuildOptions& o = args->options;
    struct Valued {
        const char* name;
        std::string* target;
        bool* given;
    } valued[] = {
        {"--stub", &args->stub, nullptr}, {"--zip", &args->zip, nullptr},
        {"-o", &args->out, nullptr},      {"--folder", &o.folder, nullptr},
        {"--intro", &o.intro, nullptr},   {"--caption", &o.caption, &o.captionGiven},
        {"--info", &o.info, nullptr},
    };
    struct Switch {
        const char* name;
        bool* target;
        bool value;
    } switches[] = {
        {"--overwrite", &o.overwrite, true},
        {"--auto", &o.autoUnzip, true},
        {"--caption-title", &o.captionTitle, true},
        {"--intro-yes-no", &o.introYesNo, true},
        {"--intro-ok-cancel", &o.introOkCancel, true},
        {"--no-crc-skips-pe-headers", &o.crcSkipsPeHeaders, false},
    };
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        bool known = false;
        for (const Valued& v : valued) {
            if (strcmp(a, v.name) != 0) continue;
            if (i + 1 >= argc) return std::string(v.name) + " needs a value";
            *v.target = argv[++i];
            if (v.given) *v.given = true;
            known = true;
        }
        for (const Switch& s : switches) {
            if (strcmp(a, s.name) != 0) continue;
            *s.target = s.value;
            known = true;
        }
        if (!known) return std::string("unknown argument '") + a + "'";
    }
    if (args->stub.empty()) return "no stub given (--stub)";
    if (args->zip.empty()) return "no archive given (--zip)";
    if (args->out.empty()) return "no output given (-o)";
    return "";
}

std::vector<uint8_t> ReadFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(std::string("cannot open the ") + what + " " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError(std::string("cannot read the ") + what + " " + path);
    return bytes;
}

// Writes next to the destination, then renames over it, so that a failed
// write never leaves a partial image under the final name.
void WriteImage(const std::string& out, const std::vector<uint8_t>& bytes) {
    namespace fs = std::filesystem;
    fs::path target(out);
    fs::path temporary = target;
    temporary += ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) throw ToolError("cannot create " + temporary.string());
        file.write((const char*)bytes.data(), (std::streamsize)bytes.size());
        file.close();
        if (!file) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw ToolError("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::permissions(temporary,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ToolError("cannot rename " + temporary.string() + " to " + out + ": " +
                        error.message());
    }
}

} // namespace

int RunBuildCommand(int argc, char** argv) {
    BuildArgs args;
    std::string problem = ParseArgs(argc, argv, &args);
    if (!problem.empty()) return Usage(problem);
    try {
        std::vector<uint8_t> stub = ReadFile(args.stub, "stub");
        std::vector<uint8_t> zip = ReadFile(args.zip, "archive");
        BuiltImage image = BuildImage(stub, zip, args.options);
        for (const std::string& w : image.warnings)
            fprintf(stderr, "capsel-sfx build: warning: %s\n", w.c_str());
        WriteImage(args.out, image.bytes);
    } catch (const std::exception& e) {
        fprintf(stderr, "capsel-sfx build: %s\n", e.what());
        return 1;
    }
    return 0;
}
