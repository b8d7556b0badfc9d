// capsel-sfx build: reads and checks the stub and the archive, then streams the
// image to a temporary name that is renamed to OUT only once the whole file is
// on disk. Nothing is written when the build is refused.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tools/capsel-sfx/commands.h"
#include "tools/capsel-sfx/file_io.h"
#include "tools/capsel-sfx/image_builder.h"
#include "tools/capsel-sfx/tool_error.h"

namespace {

const char kBuildUsage[] =
    "usage: capsel-sfx build --stub STUB --zip ZIP -o OUT [--folder DIR] [--intro TEXT]\n"
    "                        [--caption TEXT] [--info TEXT] [--overwrite] [--auto]\n"
    "                        [--caption-title] [--intro-yes-no] [--intro-ok-cancel]\n"
    "                        [--no-crc-skips-pe-headers] [--strict]\n"
    "  --strict   refuse the archive when the builder has a warning about it\n";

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
        {"--strict", &o.strict, true},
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
        if (!known) return std::string("unknown option '") + a + "'";
    }
    if (args->stub.empty()) return "no stub given (--stub)";
    if (args->zip.empty()) return "no archive given (--zip)";
    if (args->out.empty()) return "no output given (-o)";
    return "";
}

// Writes next to the destination, then renames over it, so that a failed
// write never leaves a partial image under the final name.
void WriteImage(ImageBuilder& builder, const std::string& out) {
    namespace fs = std::filesystem;
    fs::path target(out);
    fs::path temporary = target;
    temporary += ".partial";
    try {
        OutputFile file(temporary.string());
        builder.Write(file);
        file.Close();
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    std::error_code error;
    fs::permissions(temporary,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw FileError(out, "cannot rename " + temporary.string() + " to it: " + error.message());
    }
}

// Writing over an input would destroy it before it is read: the output (and
// its temporary name) must be another file than the stub and the archive,
// whatever names lead to them.
void RefuseOutputOverInput(const BuildArgs& args) {
    for (const std::string& out : {args.out, args.out + ".partial"})
        for (const std::string* input : {&args.stub, &args.zip})
            if (SameFile(out, *input))
                throw FileError(out, "is the same file as the input " + *input +
                                         "; choose another output");
}

} // namespace

int RunBuildCommand(int argc, char** argv) {
    if (argc == 1 && (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h"))) {
        fputs(kBuildUsage, stdout);
        return 0;
    }
    BuildArgs args;
    std::string problem = ParseArgs(argc, argv, &args);
    if (!problem.empty()) return Usage(problem);
    try {
        RefuseOutputOverInput(args);
        InputFile stub(args.stub);
        InputFile zip(args.zip);
        ImageBuilder builder(stub, zip, args.options);
        // A warning about an entry names the archive; the others are about
        // the options.
        for (const std::string& w : builder.Warnings())
            fprintf(stderr, "capsel-sfx build: %s%s%s\n",
                    w.rfind("entry ", 0) == 0 ? (args.zip + ": ").c_str() : "",
                    args.options.strict ? "" : "warning: ", w.c_str());
        if (args.options.strict && !builder.Warnings().empty()) {
            fprintf(stderr, "capsel-sfx build: %s: refused with --strict; no image written\n",
                    args.out.c_str());
            return 1;
        }
        WriteImage(builder, args.out);
    } catch (const std::exception& e) {
        fprintf(stderr, "capsel-sfx build: %s\n", e.what());
        return 1;
    }
    return 0;
}
