// capsel-sfx build: reads and checks the stub and the archive, then streams the
// image to a temporary name that is renamed to OUT only once the whole file is
// on disk. Nothing is written when the build is refused.
#include <stdio.h>
#include <stdlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/disk_set_names.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/disk_set_folders.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/progress_line.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/host/work_threads.h"
#include "tools/capsel-sfx/sfx/embedded_stub.h"
#include "tools/capsel-sfx/sfx/image_builder.h"
#include "tools/capsel-sfx/sfx/image_signing.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"
#include "tools/capsel-sfx/zip/encryption.h"
#include "tools/capsel-sfx/zip/folder_zip.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

struct BuildArgs {
    std::string stub, zip, out;
    std::string dir; // a folder to pack instead of --zip
    std::string span, diskFiles, names, split;
    std::string level, jobs; // as given; checked into folderOptions
    std::string method;      // as given; checked into folderOptions
    bool levelGiven = false, jobsGiven = false, splitGiven = false;
    std::string password;
    bool passwordGiven = false;
    bool best = false, followLinks = false, quiet = false;
    std::string mtime; // as given; checked into the options' source date
    bool mtimeGiven = false;
    std::string sign; // the signing command's template
    bool signGiven = false;
    BuildOptions options;
    FolderOptions folderOptions;
};

#ifndef CAPSEL_LIBDEFLATE
// The Windows tool is built without zopfli: --best is refused on a line of its
// own, as no usage would help.
const char kNoBest[] = "--best needs zopfli, which this capsel-sfx is built without; leave it "
                       "out to pack with zlib's strongest level";
#endif
#ifndef CAPSEL_LIBLZMA
// The Windows tool is built without liblzma.
const char kNoLzma[] = "--method lzma and auto need liblzma, which this capsel-sfx is built "
                       "without; build with --method deflate or store, or with the Linux "
                       "capsel-sfx";
#endif

// More threads than this gain nothing the tool could measure.
const unsigned kMostJobs = 256;

// `text` as a number from `lowest` to `highest`: digits only.
bool SmallNumber(const std::string& text, int lowest, int highest, int* value) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int n = std::stoi(text);
    if (n < lowest || n > highest) return false;
    *value = n;
    return true;
}

const char* LevelHelp() {
    static const std::string help = "with DIR: Deflate level " + std::to_string(kLowestLevel) +
                                    " (fastest) to " + std::to_string(kHighestLevel) +
                                    " (smallest), default " + std::to_string(kDefaultLevel) +
                                    " (capsel-sfx.exe packs with zlib, whose top level is " +
                                    std::to_string(kZlibTopLevel) + ")";
    return help.c_str();
}

// The options of build, in the order --help describes them.
std::vector<Option> BuildOptionTable(BuildArgs* args) {
    BuildOptions& o = args->options;
    return {
        OptText(0, "stub", &args->stub, "STUB",
                "build from STUB instead of the stub inside capsel-sfx"),
        OptText(0, "zip", &args->zip, "ZIP", "the Zip archive the self-extractor holds").Required(),
        OptOperand("DIR", "folder", &args->dir,
                   "pack the folder DIR itself instead of a Zip archive: its files and folders, "
                   "sorted by name, Deflate (a file stored when Deflate does not make it "
                   "smaller), files with the same content compressed once")
            .Or(),
        OptSwitch(0, "best", &args->best,
                  "with DIR: level 12 unless --level says otherwise, and also try zopfli on "
                  "each file (much slower; not in capsel-sfx.exe)")
            .Nested(),
        OptText(0, "method", &args->method, "auto|deflate|lzma|store",
                "with DIR: how files are compressed: deflate (default), lzma (smaller, slower "
                "to build; not in capsel-sfx.exe), auto (each file the smaller of the two), "
                "store (none); a file is stored when its method does not make it smaller"),
        OptSwitch(0, "follow-links", &args->followLinks,
                  "with DIR: pack what symbolic links point to (else refused)")
            .Nested(),
        OptText(0, "level", &args->level, "N", LevelHelp(), &args->levelGiven),
        OptText(0, "jobs", &args->jobs, "N",
                "with DIR: compress on N threads (default: one per core); the image is the "
                "same for every N",
                &args->jobsGiven),
        OptText('o', nullptr, &args->out, "OUT",
                "the image to write (written whole under a temporary name first)")
            .Required(),
        OptText(0, "folder", &o.folder, "DIR",
                "the folder the self-extractor proposes (default: the TMP or TEMP folder of the "
                "machine it runs on); %NAME% in it is that environment variable of the machine "
                "it runs on")
            .Ansi(),
        OptText(0, "intro", &o.intro, "TEXT", "a message shown in a box before the dialog").Ansi(),
        OptText(0, "caption", &o.caption, "TEXT",
                "the intro box's title (and, with --caption-title, the dialog's)", &o.captionGiven)
            .Ansi(),
        OptText(0, "info", &o.info, "TEXT",
                "the text the self-extractor shows when started with -info")
            .Ansi(),
        OptSwitch(0, "overwrite", &o.overwrite,
                  "preset the dialog's \"Overwrite files without prompting\""),
        OptSwitch(0, "auto", &o.autoUnzip,
                  "extract into the folder without waiting for Unzip, then close (the "
                  "self-extractor's -noauto turns this off)"),
        OptSwitch(0, "silent", &o.silent,
                  "no window at all: extract into the folder, keep existing files (as the "
                  "self-extractor's /SILENT; see the manual page)"),
        OptSwitch(0, "caption-title", &o.captionTitle,
                  "title the dialog with the caption (\"Setup\" without one)"),
        OptSwitch(0, "intro-yes-no", &o.introYesNo,
                  "the intro box asks Yes or No; No ends the self-extractor"),
        OptSwitch(0, "intro-ok-cancel", &o.introOkCancel, "the same with OK and Cancel"),
        OptSwitch('q', "quiet", &args->quiet, "no progress line on the terminal"),
        OptSwitch(0, "strict", &o.strict,
                  "refuse the archive when the builder has a warning about it"),
        OptSwitchOff(0, "no-crc-skips-pe-headers", &o.crcSkipsPeHeaders,
                     "the stub CRC covers the PE headers too; signing changes them, so keep the "
                     "default for images to be signed"),
        OptText(0, "span", &args->span, "BYTES",
                "write a multi-disk set of disks of BYTES each: folders disk1, disk2, ... beside "
                "OUT, each with that disk's file under OUT's name; every disk must carry the "
                "volume label printed for it"),
        OptText(0, "split", &args->split, "SIZE",
                "when the image would be larger than SIZE bytes (K, M or G: KiB, MiB, GiB; at "
                "least 64K), write the rest of the archive into volumes beside it: OUT's name "
                "with .002, .003, ... (each at most SIZE), which the self-extractor finds in its "
                "own folder",
                &args->splitGiven),
        OptText(0, "disk-files", &args->diskFiles, "exe|zip",
                "exe (default): the disks' files are NAME.EXE, disk 1's is the self-extractor; "
                "zip: they are NAME.ZIP, and disk 1 also carries the self-extractor NAME.EXE")
            .Nested(),
        OptText(0, "names", &args->names, "auto|utf8|ansi",
                "which unmarked names with bytes beyond ASCII to mark as UTF-8, so that the "
                "self-extractor creates them as they are meant: auto (default) those of an "
                "archive made on a Unix host, utf8 all that are valid UTF-8, ansi none (they "
                "stay in the system's code page)"),
        OptText(0, "icon", &o.resources.icon, "FILE.ico",
                "the image's icon, every size in the file (default: the stub's own)"),
        OptText(0, "product", &o.resources.product, "TEXT",
                "the version information's texts (defaults: the output's name without .exe, "
                "none, \"Self-extracting archive\", none)"),
        OptText(0, "company", &o.resources.company, "TEXT", nullptr).SharesHelp(),
        OptText(0, "description", &o.resources.description, "TEXT", nullptr).SharesHelp(),
        OptText(0, "copyright", &o.resources.copyright, "TEXT", nullptr).SharesHelp(),
        OptText(0, "file-version", &o.resources.fileVersion, "X.Y.Z.W",
                "file and product version (default 1.0.0.0)"),
        OptSwitch(0, "elevate", &o.resources.elevate,
                  "the image asks for administrator rights when it starts"),
        OptSwitch(0, "no-archiver-button", &o.noArchiverButton,
                  "the dialog has no \"Run Capsel\" button"),
        OptSwitch(0, "dedupe", &o.dedupe,
                  "store a file whose content repeats an earlier file's once: the later one "
                  "becomes an entry that the self-extractor writes again from the earlier one's "
                  "data (other Zip tools list it as an empty file)"),
        OptText(0, "run", &o.run, "\"PROGRAM [ARGS]\"",
                "after a completed extraction, start PROGRAM (a path inside the folder; quote it "
                "when it has spaces) with ARGS")
            .Ansi(),
        OptSwitch(0, "run-wait", &o.runWait, "wait for PROGRAM and exit with its exit code")
            .Nested(),
        OptSwitch(0, "temp", &o.tempFolder,
                  "extract unattended into a new folder under the user's temporary folder, run "
                  "PROGRAM, wait for it, then remove the folder and everything in it; exit with "
                  "PROGRAM's exit code")
            .Nested(),
        OptText(0, "mtime", &args->mtime, "TIME",
                "a reproducible image: no entry's time is later than TIME, times are written in "
                "UTC and the PE timestamp is TIME (seconds since 1970, @SECONDS, YYYY-MM-DD or "
                "YYYY-MM-DDTHH:MM:SS, in UTC; default: the environment's SOURCE_DATE_EPOCH)",
                &args->mtimeGiven),
        OptText(0, "sign", &args->sign, "COMMAND",
                "sign the image with COMMAND, run by the shell with {in} and {out} replaced by "
                "the unsigned and the signed file's paths; the signed image is checked before it "
                "takes OUT's name",
                &args->signGiven),
        OptText(0, "password", &args->password, "PW",
                "encrypt every file with the traditional Zip encryption under PW (its bytes as "
                "given); weak, and names stay readable",
                &args->passwordGiven)
            .Ansi(),
    };
}

// A --split size: digits with an optional K, M or G (powers of 1024), from
// the smallest volume to the largest file the self-extractor reads.
bool SplitSize(const std::string& text, uint64_t* size) {
    size_t digits = text.find_first_not_of("0123456789");
    std::string unit = digits == std::string::npos ? "" : text.substr(digits);
    if (text.empty() || digits == 0 || text.size() > 12 || unit.size() > 1) return false;
    int shift = unit.empty()                 ? 0
                : unit == "K" || unit == "k" ? 10
                : unit == "M" || unit == "m" ? 20
                : unit == "G" || unit == "g" ? 30
                                             : -1;
    if (shift < 0) return false;
    uint64_t n = std::stoull(text.substr(0, digits));
    if (n > (0xFFFFFFFFull >> shift)) return false;
    n <<= shift;
    if (n < kSmallestVolume || n > 0xFFFFFFFFu) return false;
    *size = n;
    return true;
}

// What is wrong with the parsed arguments together, if anything; finishes
// the options the builder takes.
UsageError CheckArgs(BuildArgs* args) {
    BuildOptions& o = args->options;
    if (!args->zip.empty() && !args->dir.empty()) return {"--zip and a folder exclude each other"};
    if (args->zip.empty() && args->dir.empty()) return {"no archive given (--zip or a folder)"};
    o.folderNames = !args->dir.empty();
    if (args->dir.empty()) {
        const char* folderOnly = args->best              ? "--best"
                                 : args->followLinks     ? "--follow-links"
                                 : args->levelGiven      ? "--level"
                                 : args->jobsGiven       ? "--jobs"
                                 : !args->method.empty() ? "--method"
                                                         : nullptr;
        if (folderOnly) return {std::string(folderOnly) + " is for a folder"};
    }
#ifndef CAPSEL_LIBDEFLATE
    if (args->best) return {kNoBest, false};
#endif
    FolderOptions& f = args->folderOptions;
    if (args->method == "lzma")
        f.method = PackMethod::Lzma;
    else if (args->method == "auto")
        f.method = PackMethod::Auto;
    else if (args->method == "store")
        f.method = PackMethod::Store;
    else if (!args->method.empty() && args->method != "deflate")
        return {"--method takes auto, deflate, lzma or store"};
#ifndef CAPSEL_LIBLZMA
    if (f.method == PackMethod::Lzma || f.method == PackMethod::Auto) return {kNoLzma, false};
#endif
    if (args->out.empty()) return {"no output given (-o)"};
    f.followLinks = args->followLinks;
    f.effort = args->best ? DeflateEffort::Best : DeflateEffort::Level;
    f.level = args->best ? kHighestLevel : kDefaultLevel;
    if (args->levelGiven && !SmallNumber(args->level, kLowestLevel, kHighestLevel, &f.level))
        return {"--level takes a number from " + std::to_string(kLowestLevel) + " to " +
                    std::to_string(kHighestLevel) + ", such as " + std::to_string(kDefaultLevel),
                false};
    f.jobs = std::min(CoreCount(), kMostJobs);
    int jobs = (int)f.jobs;
    if (args->jobsGiven && !SmallNumber(args->jobs, 1, (int)kMostJobs, &jobs))
        return {"--jobs takes a number of threads from 1 to " + std::to_string(kMostJobs), false};
    f.jobs = (unsigned)jobs;
    SourceDate date;
    if (args->mtimeGiven) {
        if (!ParseMoment(args->mtime, &date.seconds))
            return {"--mtime takes seconds since 1970 (such as 1700000000 or @1700000000), a UTC "
                    "date (2024-05-01) or a UTC date and time (2024-05-01T12:30:00)",
                    false};
        date.set = true;
    }
    std::string badEpoch = TakeSourceDateEpoch(getenv(kSourceDateEpochVariable), &date);
    if (!badEpoch.empty()) return {badEpoch + " (or give --mtime)", false};
    o.sourceDate = f.sourceDate = date;
#ifdef _WIN32
    // The self-extractor shows its texts in the system's ANSI code page and
    // takes a password typed in it; the resources' texts stay UTF-8.
    for (const Option& option : BuildOptionTable(args)) {
        if (!(option.shape & kAnsiCodePage)) continue;
        std::string ansi;
        if (!AnsiFromUtf8(*option.text, &ansi))
            return {option.Name() + " has characters that the system's " + AnsiCodePageName() +
                    " lacks; the self-extractor takes it in that code page"};
        *option.text = ansi;
    }
#endif
    if (args->passwordGiven && o.dedupe)
        return {"--dedupe does not combine with --password: each encrypted file has its own "
                "random header, so no two are alike",
                false};
    if (!args->span.empty() && o.dedupe) return {kDedupeWithSpan, false};
    if (args->splitGiven) {
        if (!args->span.empty()) return {"--split and --span exclude each other"};
        if (o.dedupe) return {kDedupeWithSplit, false};
        if (!SplitSize(args->split, &o.split))
            return {"--split takes a size from 64K to 4095M, such as 700M or 1G (K, M and G are "
                    "KiB, MiB and GiB)"};
    }
    if (args->passwordGiven) {
        std::string problem = PasswordProblem(args->password);
        if (!problem.empty()) return {problem};
    }
    // A set's program is disk 1's NAME.EXE.
    std::filesystem::path out = FsPath(args->out);
    o.resources.outputName = args->span.empty() ? Utf8Path(out.filename())
                                                : Utf8Path(out.stem()) + SetFileExtension(true);
    if (!args->diskFiles.empty() && args->span.empty()) return {"--disk-files needs --span"};
    if (!args->span.empty()) {
        const std::string& v = args->span;
        if (v.find_first_not_of("0123456789") != std::string::npos || v.size() > 12 ||
            std::stoull(v) == 0)
            return {"--span takes a number of bytes, such as 1457664"};
        o.span = std::stoull(v);
    }
    if (!args->diskFiles.empty() && args->diskFiles != "exe" && args->diskFiles != "zip")
        return {"--disk-files takes exe or zip"};
    o.diskFilesExe = args->diskFiles != "zip";
    if (args->signGiven) {
        std::string problem = SigningCommandProblem(args->sign);
        if (!problem.empty()) return {problem, false};
        // Disk 1's NAME.EXE holds archive data up to its end, where a
        // signature would be read as more of the archive.
        if (o.span && o.diskFilesExe)
            return {"--sign with --span needs --disk-files zip: then disk 1's self-extractor is "
                    "a file of its own, and only it is signed",
                    false};
    }
    if (args->names == "utf8")
        o.names = NameMarking::Utf8;
    else if (args->names == "ansi")
        o.names = NameMarking::Ansi;
    else if (!args->names.empty() && args->names != "auto")
        return {"--names takes auto, utf8 or ansi"};
    return {};
}

// The temporary names of the image beside OUT: as written, and as the
// signing command writes it.
const char kPartial[] = ".partial";
const char kSignedPartial[] = ".signed-partial";

// Writes next to the destination, then renames over it, so that a failed
// write never leaves a partial image under the final name. With a signing
// command, what takes the name is the signed file, once it passes its check.
void WriteImage(ImageBuilder& builder, const std::string& out, const std::string& sign,
                ProgressLine& progress) {
    namespace fs = std::filesystem;
    fs::path target = FsPath(out);
    fs::path temporary = target;
    temporary += kPartial;
    fs::path signedFile = target;
    signedFile += kSignedPartial;
    auto removeTemporaries = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fs::remove(signedFile, ignored);
    };
    try {
        OutputFile file(Utf8Path(temporary));
        progress.Start(builder.ImageSize());
        builder.Write(file, [&](uint64_t written) { progress.Update(written); });
        progress.Clear();
        file.Close();
        if (!sign.empty()) SignImage(sign, Utf8Path(temporary), Utf8Path(signedFile), out);
    } catch (...) {
        removeTemporaries();
        throw;
    }
    fs::path finished = sign.empty() ? temporary : signedFile;
    std::error_code error;
    fs::permissions(finished,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    fs::rename(finished, target, error);
    if (error) {
        removeTemporaries();
        throw FileError(out, "cannot rename " + EscapeControls(Utf8Path(finished)) +
                                 " to it: " + error.message());
    }
    removeTemporaries();
}

// The image and its volumes: each written under a temporary name first and
// renamed only once all of them are on disk, so that a failed build leaves no
// part of a set under the final names. Unless quiet, the volumes are listed.
void WriteVolumes(ImageBuilder& builder, const std::string& out, ProgressLine& progress,
                  const std::string& sign, bool quiet) {
    namespace fs = std::filesystem;
    unsigned disks = builder.Set().disks;
    std::vector<std::string> finals = {out};
    for (unsigned n = 2; n <= disks; n++)
        finals.push_back(VolumePath(out, n));
    auto partial = [](const std::string& name) { return name + kPartial; };
    // With a signing command the image alone is signed (the volumes are data)
    // to a name of its own, which then takes the unsigned image's place.
    const std::string signedImage = out + kSignedPartial;
    auto removeAll = [&] {
        std::error_code ignored;
        for (const std::string& name : finals)
            fs::remove(FsPath(partial(name)), ignored);
        fs::remove(FsPath(signedImage), ignored);
    };
    uint64_t total = 0;
    for (uint64_t size : builder.Set().fileSizes)
        total += size;
    try {
        uint64_t done = 0;
        OutputFile image(partial(out));
        std::unique_ptr<OutputFile> volume;
        progress.Start(total);
        builder.WriteSet(image, [&](unsigned n) -> OutputFile& {
            done += volume ? volume->Position() : image.Position();
            if (volume) volume->Close();
            volume = std::make_unique<OutputFile>(partial(finals[n - 1]));
            progress.Update(done);
            return *volume;
        });
        progress.Clear();
        image.Close();
        if (volume) volume->Close();
        if (!sign.empty()) {
            SignImage(sign, partial(out), signedImage, out);
            fs::rename(FsPath(signedImage), FsPath(partial(out)));
        }
    } catch (...) {
        removeAll();
        throw;
    }
    std::error_code error;
    fs::permissions(FsPath(partial(out)),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    // The image last: until it is there, no set is.
    for (auto name = finals.rbegin(); name != finals.rend(); ++name) {
        fs::rename(FsPath(partial(*name)), FsPath(*name), error);
        if (error) {
            removeAll();
            throw FileError(*name, "cannot rename " + EscapeControls(partial(*name)) +
                                       " to it: " + error.message());
        }
    }
    if (!quiet)
        printf("%s and %u volume%s beside it, %s to %s: keep them together in one folder\n",
               EscapeControls(out).c_str(), disks - 1, disks == 2 ? "" : "s",
               EscapeControls(Utf8Path(FsPath(finals[1]).filename())).c_str(),
               EscapeControls(Utf8Path(FsPath(finals.back()).filename())).c_str());
}

// A set goes to folders disk1, disk2, ... beside OUT, each disk's file named
// after OUT with the extension the self-extractor asks for. The folders are
// new: files of an earlier set left in them would be taken for this one's.
// Unless quiet, the disks' files and labels are listed.
// With a signing command (".ZIP" naming only), the self-extractor is written
// beside its name and signed to it.
void WriteSet(ImageBuilder& builder, const std::string& out, bool exeNames, const std::string& sign,
              bool quiet) {
    namespace fs = std::filesystem;
    fs::path target = FsPath(out);
    fs::path folder = target.parent_path();
    std::string stem = Utf8Path(target.stem());
    if (stem.empty() || stem == ".") throw FileError(out, "names no file for the set");
    unsigned disks = builder.Set().disks;
    std::vector<fs::path> folders;
    for (unsigned n = 1; n <= disks; n++) {
        fs::path d = folder / ("disk" + std::to_string(n));
        if (fs::exists(d))
            throw FileError(Utf8Path(d), "already exists; a set is written to new disk folders "
                                         "(remove it or choose another -o folder)");
        folders.push_back(d);
    }
    auto fileOf = [&](unsigned n, const char* extension) {
        return Utf8Path(folders[n - 1] / FsPath(stem + extension));
    };
    std::vector<std::unique_ptr<OutputFile>> files;
    try {
        for (const fs::path& d : folders)
            fs::create_directories(d);
        const std::string programPath = fileOf(1, SetFileExtension(true));
        OutputFile program(sign.empty() ? programPath : programPath + kPartial);
        auto openDisk = [&](unsigned n) -> OutputFile& {
            if (!files.empty()) files.back()->Close();
            files.push_back(std::make_unique<OutputFile>(fileOf(n, SetFileExtension(exeNames))));
            return *files.back();
        };
        builder.WriteSet(program, openDisk);
        program.Close();
        if (!files.empty()) files.back()->Close();
        if (!sign.empty()) {
            SignImage(sign, program.Path(), programPath, programPath);
            fs::remove(FsPath(program.Path()));
        }
    } catch (...) {
        files.clear();
        std::error_code ignored;
        for (const fs::path& d : folders)
            fs::remove_all(d, ignored);
        throw;
    }
    std::error_code ignored;
    fs::permissions(FsPath(fileOf(1, SetFileExtension(true))),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
    for (unsigned n = 1; n <= disks && !quiet; n++) {
        std::string names = fileOf(n, SetFileExtension(exeNames));
        if (n == 1 && !exeNames) names = fileOf(1, SetFileExtension(true)) + " and " + names;
        printf("disk %u: %s  (volume label \"%s\")\n", n, EscapeControls(names).c_str(),
               DiskLabel(n).c_str());
    }
}

// The output's folder must be there: the image is written beside its name
// first, and a missing folder would else be reported under that temporary
// name. A set makes its folder (its disk folders go in it), so that only
// what is there must be a folder.
void RefuseMissingOutputFolder(const std::string& out, bool set) {
    namespace fs = std::filesystem;
    fs::path folder = FsPath(out).parent_path();
    std::error_code error;
    while (set && !folder.empty() && !fs::exists(fs::status(folder, error)))
        folder = folder.parent_path();
    if (folder.empty()) return;
    fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status))
        throw FileError(out, "cannot be written: its folder " + EscapeControls(Utf8Path(folder)) +
                                 " does not exist");
    if (!fs::is_directory(status))
        throw FileError(out, "cannot be written: " + EscapeControls(Utf8Path(folder)) +
                                 " is not a folder");
}

// The stub named by --stub, else the one inside capsel-sfx.
std::vector<uint8_t> StubBytes(const BuildArgs& args) {
    if (!args.stub.empty()) {
        InputFile stub(args.stub);
        return ReadStub(stub);
    }
    std::vector<uint8_t> stub = EmbeddedStub();
    if (stub.empty())
        throw ToolError("this capsel-sfx carries no stub (it was built without one); name one "
                        "with --stub");
    return stub;
}

// Writing over an input would destroy it before it is read: the output (and
// its temporary name) must be another file than the stub and the archive,
// whatever names lead to them.
void RefuseOutputOverInput(const BuildArgs& args) {
    for (const std::string& out :
         {args.out, args.out + kPartial, args.out + kSignedPartial, args.out + ".crypt-partial"})
        for (const std::string* input : {&args.stub, &args.zip})
            if (!input->empty() && SameFile(out, *input))
                throw FileError(out, "is the same file as the input " + EscapeControls(*input) +
                                         "; choose another output");
}

// A file the build writes beside OUT, removed again when the image is
// written or when writing the file fails.
class PartialFile {
  public:
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const std::string& Path() const { return path_; }

  protected:
    explicit PartialFile(std::string path) : path_(std::move(path)) {}
    ~PartialFile() {
        if (!written_) return;
        std::error_code ignored;
        std::filesystem::remove(FsPath(path_), ignored);
    }
    // Writes the file with `write(path)`; from then on it is removed again.
    template <class Write> void WriteWith(Write write) {
        written_ = true;
        write(path_);
    }

  private:
    std::string path_;
    bool written_ = false;
};

// The folder packed as a Zip archive beside OUT: the builder then reads it as
// it reads any archive.
class FolderArchive : public PartialFile {
  public:
    FolderArchive(const BuildArgs& args, ProgressLine& progress)
        : PartialFile(args.out + ".zip-partial") {
        FolderOptions options = args.folderOptions;
        const std::string scratch = args.out + ".deflate-partial";
        options.leaveOut = ScratchFiles(scratch, options);
        for (const std::string& name : {args.out, args.out + kPartial, args.out + kSignedPartial,
                                        Path(), args.out + ".crypt-partial"})
            options.leaveOut.push_back(name);
        std::vector<FolderEntry> entries = ListFolder(args.dir, options);
        uint64_t total = 0;
        size_t files = 0;
        for (const FolderEntry& e : entries) {
            total += e.size;
            files += !e.folder;
        }
        WriteWith([&](const std::string& path) {
            OutputFile zip(path);
            progress.Start(total, files);
            WriteFolderZip(entries, options, zip, scratch, [&](uint64_t done, size_t filesDone) {
                progress.Update(done, filesDone);
            });
            progress.Clear();
            zip.Close();
        });
        entries.clear();
        entries.shrink_to_fit();
#ifdef __GLIBC__
        // The list's many small pieces are free now, but they stay with the
        // process until handed back: the builder's reading of the archive
        // would come on top of them.
        malloc_trim(0);
#endif
    }
};

// The archive with its files encrypted, beside OUT.
class EncryptedArchive : public PartialFile {
  public:
    EncryptedArchive(const std::string& source, const BuildArgs& args)
        : PartialFile(args.out + ".crypt-partial") {
        WriteWith([&](const std::string& path) {
            InputFile input(source);
            OutputFile out(path);
            EncryptArchive(input, out, args.password);
            out.Close();
        });
    }
};

class BuildCommand : public Command {
  public:
    std::vector<Option> Options() override { return BuildOptionTable(&args_); }
    UsageError Check() override { return CheckArgs(&args_); }
    int Run() override;

  private:
    BuildArgs args_;
};

int BuildCommand::Run() {
    const BuildArgs& args = args_;
    RefuseOutputOverInput(args);
    RefuseMissingOutputFolder(args.out, args.options.span != 0);
    std::vector<uint8_t> stub = StubBytes(args);
    ProgressLine progress(!args.quiet);
    std::unique_ptr<FolderArchive> folder;
    if (!args.dir.empty()) folder = std::make_unique<FolderArchive>(args, progress);
    std::string archive = folder ? folder->Path() : args.zip;
    // With --password the builder sees the --run program encrypted: its
    // signature is looked at before.
    std::string plainRunWarning;
    if (args.passwordGiven && !args.options.run.empty()) {
        InputFile plain(archive);
        ZipArchive entries = AboutFile(archive, [&] { return ReadZipArchive(plain); });
        plainRunWarning = RunSignatureWarning(plain, entries, args.options.run);
    }
    std::unique_ptr<EncryptedArchive> encrypted;
    if (args.passwordGiven) {
        encrypted = std::make_unique<EncryptedArchive>(archive, args);
        archive = encrypted->Path();
        fprintf(stderr, "capsel-sfx build: warning: --password uses the traditional Zip "
                        "encryption, which is weak and leaves the names readable\n");
    }
    InputFile zip(archive);
    ImageBuilder builder(args.stub.empty() ? kEmbeddedStubName : args.stub, std::move(stub), zip,
                         args.options);
    // A warning about an entry names the archive (or the folder); the
    // others are about the options.
    const std::string source = EscapeControls(folder ? args.dir : args.zip);
    if (size_t n = builder.MarkedNames().size())
        fprintf(stderr,
                "capsel-sfx build: %s: marked %zu name%s as UTF-8 (%s); --names ansi "
                "leaves them unmarked\n",
                source.c_str(), n, n == 1 ? "" : "s",
                args.options.names == NameMarking::Auto
                    ? "the archive was made on a Unix host, whose names are UTF-8"
                    : "--names utf8");
    std::vector<std::string> warnings = builder.Warnings();
    if (!plainRunWarning.empty()) warnings.push_back(plainRunWarning);
    for (const std::string& w : warnings)
        fprintf(stderr, "capsel-sfx build: %s%s%s\n",
                w.rfind("entry ", 0) == 0 ? (source + ": ").c_str() : "",
                args.options.strict ? "" : "warning: ", w.c_str());
    if (!args.quiet && !builder.Duplicates().empty()) {
        uint64_t bytes = 0;
        for (const DuplicateLink& link : builder.Duplicates())
            bytes += link.storedBytes;
        size_t n = builder.Duplicates().size();
        fprintf(stderr,
                "capsel-sfx build: %s: %zu file%s repeat%s an earlier file's content: stored "
                "once (%llu bytes left out)\n",
                source.c_str(), n, n == 1 ? "" : "s", n == 1 ? "s" : "", (unsigned long long)bytes);
    }
    if (args.options.strict && !warnings.empty()) {
        fprintf(stderr, "capsel-sfx build: %s: refused with --strict; no image written\n",
                EscapeControls(args.out).c_str());
        return 1;
    }
    if (builder.Split())
        WriteVolumes(builder, args.out, progress, args.sign, args.quiet);
    else if (args.options.span)
        WriteSet(builder, args.out, args.options.diskFilesExe, args.sign, args.quiet);
    else
        WriteImage(builder, args.out, args.sign, progress);
    return 0;
}

} // namespace

const CommandEntry kBuildCommand = {"build",
                                    [] { return std::unique_ptr<Command>(new BuildCommand); }};

int RunBuildCommand(int argc, char** argv) {
    return RunToolCommand(kBuildCommand, argc, argv);
}
