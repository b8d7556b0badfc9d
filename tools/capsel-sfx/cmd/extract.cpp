// capsel-sfx extract: the stub's own engine run from a console.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/disk_set_names.h"
#include "base/format.h"
#include "extract/engine.h"
#include "extract/paths.h"
#include "image/string_table.h"
#include "platform/console.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/disk_set_folders.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/sfx/console_ui.h"
#include "tools/capsel-sfx/sfx/image_reader.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"

namespace {

struct ExtractArgs {
    std::string image;
    std::string folder;
    bool hasFolder = false;
    bool hasPassword = false;
    bool zone = true; // the image's zone mark goes on to the files (Windows only)
    std::string password;
    std::vector<std::string> disks; // the folders of a set's disks, disk 1 first
    ConsoleOptions console;
    // The image and the folder as the engine takes them (ForTheEngine).
    std::string engineImage, engineFolder;
};

// The engine's platform takes paths in the ANSI code page on Windows: false
// when the code page cannot spell the path. Elsewhere paths are as given.
bool ForTheEngine(const std::string& path, std::string* out) {
#ifdef _WIN32
    return AnsiFromUtf8(path, out);
#else
    *out = path;
    return true;
#endif
}

int RefuseForTheEngine(const std::string& path) {
#ifdef _WIN32
    const std::string codePage = AnsiCodePageName();
#else
    const std::string codePage = "code page";
#endif
    fprintf(stderr,
            "capsel-sfx extract: %s: the system's %s cannot spell this path, and the "
            "self-extractor's engine takes paths in it; nothing extracted\n",
            EscapeControls(path).c_str(), codePage.c_str());
    return 2;
}

const char kExtractUsage[] =
    "usage: capsel-sfx extract IMAGE [-d DIR] [--overwrite | --skip-existing] [--password PW]\n"
    "                          [-q | --quiet] [--disks DIR1 DIR2 ...] [--no-zone]\n"
    "  -d DIR           extract into DIR (without it: on Windows the image's default\n"
    "                   folder; elsewhere a folder of its last name in the current\n"
    "                   folder)\n"
    "  --overwrite      replace existing files without asking\n"
    "  -q, --quiet      no line per entry, no progress line on the terminal\n"
    "  --skip-existing  keep existing files (\"skipped NAME\")\n"
    "  without either, an existing file is asked about on the terminal\n"
    "  --password PW    the password of an encrypted image (without it: asked on\n"
    "                   the terminal)\n"
    "  --disks DIR...   the folders of a multi-disk set's disks, disk 1 (the one with\n"
    "                   IMAGE) first; without it: IMAGE's folder and, when its name\n"
    "                   ends in a number (disk1), the folders with the next numbers\n"
    "  --no-zone        on Windows, leave the files without the image's zone mark\n"
    "                   (its Zone.Identifier stream, copied to each file by default);\n"
    "                   elsewhere files have no such mark and this changes nothing\n";

int Usage(const std::string& problem) {
    fprintf(stderr, "capsel-sfx extract: %s\n%s", problem.c_str(), kExtractUsage);
    return 2;
}

bool ParseArgs(int argc, char** argv, ExtractArgs* args, std::string* problem) {
    bool overwrite = false, skip = false;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "-d" && hasValue) {
            args->folder = argv[++i];
            args->hasFolder = true;
        } else if (a == "--password" && hasValue) {
            args->password = argv[++i];
            args->hasPassword = true;
        } else if (a == "--overwrite") {
            overwrite = true;
        } else if (a == "--skip-existing") {
            skip = true;
        } else if (a == "--no-zone") {
            args->zone = false;
        } else if (a == "--quiet" || a == "-q") {
            args->console.quiet = true;
        } else if (a == "--disks") {
            while (i + 1 < argc && argv[i + 1][0] != '-')
                args->disks.push_back(argv[++i]);
            if (args->disks.empty()) {
                *problem = "--disks needs the disks' folders";
                return false;
            }
        } else if (a == "-d" || a == "--password") {
            *problem = a + " needs a value";
            return false;
        } else if (a.size() > 1 && a[0] == '-') {
            *problem = "unknown option '" + EscapeControls(a) + "'";
            return false;
        } else if (args->image.empty()) {
            args->image = a;
        } else {
            *problem = "more than one image given";
            return false;
        }
    }
    if (args->image.empty())
        *problem = "no image given";
    else if (overwrite && skip)
        *problem = "--overwrite and --skip-existing exclude each other";
    else if (args->hasFolder && (args->folder.empty() || args->folder.size() > 260))
        *problem = "the folder must have 1 to 260 characters";
    else if (args->hasPassword && (args->password.empty() || args->password.size() > 254))
        *problem = "the password must have 1 to 254 characters";
    else if (args->image.size() > 260)
        *problem = "the image path is longer than 260 characters";
    else {
        args->console.existing = overwrite ? ExistingFiles::Overwrite
                                 : skip    ? ExistingFiles::Skip
                                           : ExistingFiles::Ask;
        return true;
    }
    return false;
}

// Where files go without -d. On Windows the image's folder is used as the
// self-extractor uses it. Elsewhere the image does not choose a place on this
// system, whatever its folder says (an absolute path, "..", a drive, a share,
// a variable's value): the files go into a folder of its last name in the
// current folder ("C:\\Apps\\Sample", "/opt/Sample", "../../Sample" all give
// "Sample"). A last name that cannot name a folder here (none, as in "C:\\"
// or "/", or ".", "..", a device name, a ":") gives way to the image's file
// name without its extension ("setup" for setup.exe), or to "extracted" when
// that cannot name one either. Empty on Windows.
struct FolderHere {
    std::string name;
    bool lastName = false; // the folder's last name, not a fallback
};

#ifndef _WIN32
bool UsableHere(const std::string& name) {
    if (name.empty() || name.find_first_not_of(". ") == std::string::npos) return false;
    return CheckNameSafety(name.data(), (uint32_t)name.size()) == kNameSafe;
}
#endif

FolderHere FolderHereFor(const std::string& folder, const std::string& image) {
    FolderHere here;
#ifdef _WIN32
    (void)folder;
    (void)image;
#else
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    size_t end = folder.size();
    while (end > 0 && separator(folder[end - 1]))
        end--;
    size_t start = end;
    while (start > 0 && !separator(folder[start - 1]))
        start--;
    std::string last = folder.substr(start, end - start);
    // A drive's own folder ("d:Rel") counts from after the drive.
    if (start == 0 && last.size() >= 2 && isalpha((unsigned char)last[0]) && last[1] == ':')
        last.erase(0, 2);
    if (UsableHere(last)) {
        here.name = last;
        here.lastName = true;
        return here;
    }
    std::string file = image.substr(image.find_last_of("/") + 1);
    size_t dot = file.find_last_of('.');
    std::string stem = dot != std::string::npos && dot > 0 ? file.substr(0, dot) : "";
    here.name = UsableHere(stem) ? stem : "extracted";
#endif
    return here;
}

// A set's drive and disk state last for one command only.
struct SetState {
    bool active = false;
    ~SetState() {
        if (active) StopUsingDiskFolders();
        ForgetDiskSet();
    }
};

int Extract(const ExtractArgs& args) {
    SetState setState;
    UseConsoleUi(args.console);
    ImageInfo info;
    std::string error;
    if (!ReadImageInfo(args.image, &info, &error)) {
        fprintf(stderr, "capsel-sfx extract: %s\n", error.c_str());
        return 2;
    }
    if (!info.Complete()) {
        fprintf(stderr, "%s\n", StubRefusalText(info));
        return 2;
    }
    bool set = (info.config.flags & MultiDiskSet) != 0;
    if (!set && !args.disks.empty()) {
        fprintf(stderr, "capsel-sfx extract: %s: not a multi-disk set; --disks is for sets\n",
                EscapeControls(args.image).c_str());
        return 2;
    }
    // The engine walks the records and never reads the central directory: a
    // record that no listing shows would be extracted unseen. The walk is
    // checked here as `info` checks it, and a failing one extracts nothing.
    std::vector<std::string> disks;
    std::string walkProblem;
    if (set) {
        disks = args.disks.empty() ? FindDiskFolders(args.image) : args.disks;
        bool exeNames = (info.config.flags & DiskFilesNamedExe) != 0;
        // A set whose disks or central directory cannot be read is refused
        // with the reason (RunExtractCommand prints it): nothing to check against.
        std::vector<std::string> files = SetFiles(args.image, disks, exeNames);
        walkProblem = CheckSetWalk(files, ReadSetContents(files), exeNames, info.config.zipStart);
        if (!walkProblem.empty())
            walkProblem = "the record walk from disk 1 stops at " + walkProblem;
    } else {
        InputFile file(args.image);
        ImageArchiveCheck check = CheckImageArchive(file, info.config, info.ArchiveLimit());
        walkProblem = !check.readable ? "the archive cannot be read: " + check.unreadable
                      : check.walkProblem.empty()
                          ? ""
                          : "the record walk from zipStart stops at " + check.walkProblem;
    }
    if (!walkProblem.empty()) {
        fprintf(stderr,
                "capsel-sfx extract: %s: %s, so that what the self-extractor extracts is not "
                "what the archive lists (capsel-sfx info shows it); nothing extracted\n",
                EscapeControls(args.image).c_str(), walkProblem.c_str());
        return 2;
    }
    // The record in force is the one read from the image.
    sfxConfig = info.config;
    ApplyImageConfig();
    info.head.clear();
    // main started the engine (extract/engine.h). The mark of the image named
    // here, also for a set (whose disks are then read from a drive of their
    // own).
    TakeImageZone(args.zone ? args.engineImage.c_str() : nullptr);
    std::string runImage = args.engineImage;
    if (set) {
        // The engine reads the set from drive A:, where the disks' folders take turns.
        if (!args.console.quiet) {
            fprintf(stderr, "capsel-sfx extract: a multi-disk set of %s files; disks:",
                    SetFileExtension((info.config.flags & DiskFilesNamedExe) != 0));
            for (const std::string& d : disks)
                fprintf(stderr, " %s", EscapeControls(d).c_str());
            fputc('\n', stderr);
        }
        UseDiskFolders(disks, args.console.quiet);
        setState.active = true;
        ConsoleOptions console = args.console;
        console.diskPrompt = AnswerDiskPrompt;
        UseConsoleUi(console);
        if (!ForTheEngine(DriveImagePath(args.image), &runImage))
            return RefuseForTheEngine(args.image);
    }
    bool imageFolder = false;
    if (!OpenImageForRun(runImage.c_str(), args.hasFolder ? args.engineFolder.c_str() : nullptr,
                         &imageFolder))
        return 1;
    const std::string imageFolderText = imageFolder ? RunFolder() : "";
    const FolderHere here = imageFolder ? FolderHereFor(imageFolderText, args.image) : FolderHere();
    if (!here.name.empty()) {
        SetRunFolder(here.name.c_str());
        if (here.lastName)
            fprintf(stderr,
                    "capsel-sfx extract: extracting into %s in the current folder (the last name "
                    "of the image's folder %s; -d chooses another)\n",
                    EscapeControls(here.name).c_str(), EscapeControls(imageFolderText).c_str());
        else
            fprintf(stderr,
                    "capsel-sfx extract: extracting into %s in the current folder (the image's "
                    "folder %s has no last name that can name a folder here; -d chooses "
                    "another)\n",
                    EscapeControls(here.name).c_str(), EscapeControls(imageFolderText).c_str());
    } else if (!args.hasFolder) {
        fprintf(stderr, "capsel-sfx extract: extracting into %s (%s; -d chooses another)\n",
                EscapeControls(SystemPath(RunFolder())).c_str(),
                imageFolder ? "the image's default folder" : "the temporary folder");
    }

    // Only the user's own options replace files: the image's
    // OverwriteWithoutPrompt is the preset of the stub's check box, where the
    // user sees it, not a choice an image may make for this command.
    ReplaceWithoutAsking(args.console.existing == ExistingFiles::Overwrite);
    UsePassword(nullptr);
    if (args.hasPassword) {
        // As typed at the terminal: in the ANSI code page where it can hold it.
        std::string password;
        if (!ForTheEngine(args.password, &password)) password = args.password;
        UsePassword(password.c_str());
    } else if (ImageIsProtected() && StdinIsTerminal()) {
        // As the stub's prompt: asked once, at most 254 characters, empty is
        // no answer. A longer one is refused rather than cut: cut, it would be
        // a password the user did not type.
        std::vector<char> typed(LongestPassword() + 1);
        SecretLineResult read = ReadSecretLine("Password: ", typed.data(), typed.size());
        if (read == kSecretTooLong) {
            fprintf(stderr,
                    "capsel-sfx extract: the password typed has more than %u characters, "
                    "more than the self-extractor takes; nothing extracted\n",
                    (unsigned)LongestPassword());
            CloseRunImage();
            return 2;
        }
        if (read == kSecretRead && typed[0]) UsePassword(typed.data());
    }
    StartConsoleProgress();
    int result = RunExtraction();
    EndConsoleProgress();
    CloseRunImage();
    if (result != 0) {
        fprintf(stderr, "%s\n", StringTableEntry(kMsgUnzipAborted));
        return 1;
    }
    char unzipped[128];
    FormatText(unzipped, sizeof unzipped, StringTableEntry(kMsgFilesUnzipped),
               (int)FilesUnzipped());
    printf("%s\n", unzipped);
    if (sfxConfig.flags & RunAfterExtract)
        fprintf(stderr,
                "capsel-sfx extract: not starting %s (only the self-extractor on Windows starts "
                "the image's program)\n",
                EscapeControls(RunCommand()).c_str());
    return 0;
}

} // namespace

int RunExtractCommand(int argc, char** argv) {
    if (argc == 1 && (!strcmp(argv[0], "--help") || !strcmp(argv[0], "-h"))) {
        fputs(kExtractUsage, stdout);
        return 0;
    }
    ExtractArgs args;
    std::string problem;
    if (!ParseArgs(argc, argv, &args, &problem)) return Usage(problem);
    if (!ForTheEngine(args.image, &args.engineImage)) return RefuseForTheEngine(args.image);
    if (!ForTheEngine(args.folder, &args.engineFolder)) return RefuseForTheEngine(args.folder);
    try {
        return Extract(args);
    } catch (const std::exception& e) {
        fprintf(stderr, "capsel-sfx extract: %s\n", e.what());
        return 1;
    }
}
