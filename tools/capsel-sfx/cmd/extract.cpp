// capsel-sfx extract: the stub's own engine run from a console.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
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
#ifdef CAPSEL_THREADS
#include "tools/capsel-sfx/sfx/entry_workers.h"
#endif
#include "tools/capsel-sfx/sfx/image_reader.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"

namespace {

const unsigned kMostJobs = 64;

struct ExtractArgs {
    std::string image;
    std::string folder;
    bool hasFolder = false;
    bool hasPassword = false;
    bool zone = true; // the image's zone mark goes on to the files (Windows only)
    bool overwrite = false, skipExisting = false;
    std::string password;
    std::vector<std::string> disks; // the folders of a set's disks, disk 1 first
    std::string jobsText;
    bool hasJobs = false;
    unsigned jobs = 1;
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

// The options of extract, in the order the usage lists them.
std::vector<Option> ExtractOptionTable(ExtractArgs* args) {
    return {
        OptOperand("IMAGE", "image", &args->image, nullptr).Required(),
        OptText('d', nullptr, &args->folder, "DIR",
                "extract into DIR (without it: on Windows the image's default folder; elsewhere "
                "a folder of its last name in the current folder)",
                &args->hasFolder),
        OptSwitch(0, "overwrite", &args->overwrite, "replace existing files without asking"),
        OptSwitch(0, "skip-existing", &args->skipExisting, "keep existing files (\"skipped NAME\")")
            .Or(),
        OptNote("without either, an existing file is asked about on the terminal"),
        OptText(0, "password", &args->password, "PW",
                "the password of an encrypted image (without it: asked on the terminal)",
                &args->hasPassword),
        OptSwitch('q', "quiet", &args->console.quiet,
                  "no line per entry, no progress line on the terminal"),
        OptTexts(0, "disks", &args->disks, "DIR1 DIR2 ...",
                 "the folders of a multi-disk set's disks, disk 1 (the one with IMAGE) first; "
                 "without it: IMAGE's folder and, when its name ends in a number (disk1), the "
                 "folders with the next numbers")
            .Noun("the disks' folders"),
        OptText('j', "jobs", &args->jobsText, "N",
                "decode and write on N threads (1 to 64; without it: one per processor), the "
                "same files as on one; the Windows tool and multi-disk sets use one",
                &args->hasJobs),
        OptSwitchOff(0, "no-zone", &args->zone,
                     "on Windows, leave the files without the image's zone mark (its "
                     "Zone.Identifier stream, copied to each file by default); elsewhere files "
                     "have no such mark and this changes nothing"),
    };
}

// What is wrong with the parsed arguments together, if anything.
UsageError CheckArgs(ExtractArgs* args) {
    if (args->overwrite && args->skipExisting)
        return {"--overwrite and --skip-existing exclude each other"};
    if (args->hasFolder && (args->folder.empty() || args->folder.size() > 260))
        return {"the folder must have 1 to 260 characters"};
    if (args->hasPassword && (args->password.empty() || args->password.size() > 254))
        return {"the password must have 1 to 254 characters"};
    if (args->image.size() > 260) return {"the image path is longer than 260 characters"};
    if (args->hasJobs) {
        const std::string& n = args->jobsText;
        if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(n) < 1 || std::stoul(n) > kMostJobs)
            return {"--jobs takes a number from 1 to 64"};
        args->jobs = (unsigned)std::stoul(n);
    } else {
        unsigned cores = std::thread::hardware_concurrency();
        args->jobs = cores < 1 ? 1 : cores > kMostJobs ? kMostJobs : cores;
    }
    args->console.existing = args->overwrite      ? ExistingFiles::Overwrite
                             : args->skipExisting ? ExistingFiles::Skip
                                                  : ExistingFiles::Ask;
    return {};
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
    bool beside = info.VolumesBeside();
    bool set = (info.config.flags & MultiDiskSet) != 0 && !beside;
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
    if (beside) {
        // The volumes are found by name beside the image, as the stub finds
        // them; a set with one missing or wrong extracts nothing.
        std::vector<std::string> files;
        for (const VolumeFile& v : FindVolumes(args.image, info.volumes)) {
            if (!v.problem.empty()) {
                fprintf(stderr,
                        "capsel-sfx extract: %s: %s; the image's set is incomplete without it, "
                        "nothing extracted\n",
                        EscapeControls(v.path).c_str(), v.problem.c_str());
                return 2;
            }
            files.push_back(v.path);
        }
        walkProblem = CheckSetWalk(files, ReadSetContents(files), true, info.config.zipStart,
                                   &info.config, info.volumes.volumeSize);
        if (!walkProblem.empty())
            walkProblem = "the record walk from the image stops at " + walkProblem;
    } else if (set) {
        disks = args.disks.empty() ? FindDiskFolders(args.image) : args.disks;
        bool exeNames = (info.config.flags & DiskFilesNamedExe) != 0;
        // A set whose disks or central directory cannot be read is refused
        // with the reason (the dispatcher prints it): nothing to check against.
        std::vector<std::string> files = SetFiles(args.image, disks, exeNames);
        walkProblem = CheckSetWalk(files, ReadSetContents(files), exeNames, info.config.zipStart,
                                   &info.config);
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
#ifdef CAPSEL_THREADS
    // One thread runs the engine as the stub does; more decode and write
    // beside it (a set's disk changes stay on the one).
    bool workers = args.jobs > 1 && !set;
    if (workers) StartEntryWorkers(args.jobs);
    int result = RunExtraction();
    if (workers) StopEntryWorkers();
#else
    int result = RunExtraction();
#endif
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

class ExtractCommand : public Command {
  public:
    std::vector<Option> Options() override { return ExtractOptionTable(&args_); }
    UsageError Check() override { return CheckArgs(&args_); }
    int Run() override {
        if (!ForTheEngine(args_.image, &args_.engineImage)) return RefuseForTheEngine(args_.image);
        if (!ForTheEngine(args_.folder, &args_.engineFolder))
            return RefuseForTheEngine(args_.folder);
        return Extract(args_);
    }

  private:
    ExtractArgs args_;
};

} // namespace

const CommandEntry kExtractCommand = {"extract",
                                      [] { return std::unique_ptr<Command>(new ExtractCommand); }};

int RunExtractCommand(int argc, char** argv) {
    return RunToolCommand(kExtractCommand, argc, argv);
}
