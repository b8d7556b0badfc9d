#include "tools/capsel-sfx/host/disk_set_folders.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>

#include "base/disk_set_names.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/terminal_text.h"

namespace {

namespace fs = std::filesystem;

const char kDrive[] = "A:\\";

// An entry is empty when a typed folder grew the list past it; AnswerDiskPrompt then asks for that
// disk again.
std::vector<std::string> folders; // the folder of disk n at n - 1
std::string inDrive;              // the folder in the drive
unsigned inDriveNumber = 0;       // the number its label carries
bool quietChanges = false;
Platform host;

void Insert(const std::string& folder, unsigned number) {
    inDrive = folder;
    inDriveNumber = number;
}

// A path on the drive, as a path in the folder in it. Names on the disks are
// matched without regard to case, as Windows matches them.
std::string HostPath(const char* path) {
    std::string rest(path);
    // Other paths pass through. With disk 2 inserted, A:\DATA.CAB becomes that folder's DATA.CAB
    // if it exists, else the first entry named data.cab in any case, else the exact path, which
    // then fails to open as usual.
    if (rest.compare(0, 3, kDrive) != 0) return rest;
    rest = rest.substr(3);
    for (char& c : rest)
        if (c == '\\') c = '/';
    fs::path exact = FsPath(inDrive) / FsPath(rest);
    std::error_code error;
    if (fs::exists(exact, error)) return Utf8Path(exact);
    for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(inDrive), error)) {
        std::string name = Utf8Path(entry.path().filename());
        if (name.size() == rest.size() && strcasecmp(name.c_str(), rest.c_str()) == 0)
            return Utf8Path(entry.path());
    }
    return Utf8Path(exact);
}

// A disk's file that is no regular file (a FIFO would wait forever for a
// writer) is not opened: the engine then stops as for a file it cannot open.
FileHandle DriveOpenImage(const char* path) {
    std::string file = HostPath(path);
    std::string reason = NotARegularFile(file);
    if (!reason.empty()) {
        fprintf(stderr, "capsel-sfx extract: %s: %s\n", EscapeControls(file).c_str(),
                reason.c_str());
        return 0;
    }
#ifdef _WIN32
    // The engine's platform opens paths in the ANSI code page.
    std::string ansi;
    // AnsiFromUtf8 refuses any character the code page lacks, so no look-alike spelling is opened
    // instead.
    if (!AnsiFromUtf8(file, &ansi)) {
        fprintf(stderr,
                "capsel-sfx extract: %s: the system's code page cannot spell this path, which the "
                "engine needs; move the disk's folder to a path it can spell\n",
                EscapeControls(file).c_str());
        return 0;
    }
    return host.OpenImage(ansi.c_str());
#else
    return host.OpenImage(file.c_str());
#endif
}

bool DriveVolumeLabel(const char* root, char* label, uint32_t size) {
    if (strcmp(root, kDrive) != 0 || inDrive.empty() || size < 16) return false;
    snprintf(label, size, "%s", DiskLabel(inDriveNumber).c_str());
    return true;
}

} // namespace

std::string DriveImagePath(const std::string& imagePath) {
    // /sets/disk1/setup.exe becomes A:\setup.exe, looked up in whichever folder is inserted, disk
    // 1's at first.
    return kDrive + Utf8Path(FsPath(imagePath).filename());
}

std::vector<std::string> FindDiskFolders(const std::string& imagePath) {
    fs::path folder = FsPath(imagePath).parent_path();
    if (folder.empty()) folder = ".";
    std::vector<std::string> found = {Utf8Path(folder)};
    std::string name = Utf8Path(folder.filename());
    size_t digits = name.find_last_not_of("0123456789") + 1;
    // For /sets/disk1 the stem is disk, and disk2, disk3 and on are added while each is a
    // directory, up to 999. A name with no trailing digits, or with more than three, gives its own
    // folder alone.
    if (digits == name.size() || name.size() - digits > 3) return found;
    std::string stem = name.substr(0, digits);
    for (unsigned n = (unsigned)std::stoul(name.substr(digits)) + 1; n < 1000; n++) {
        fs::path next = folder.parent_path() / FsPath(stem + std::to_string(n));
        std::error_code error;
        if (!fs::is_directory(next, error)) break;
        found.push_back(Utf8Path(next));
    }
    return found;
}

void UseDiskFolders(const std::vector<std::string>& given, bool quiet) {
    folders = given;
    quietChanges = quiet;
    host = platform;
    platform.OpenImage = DriveOpenImage;
    platform.GetVolumeLabel = DriveVolumeLabel;
    // folders must not be empty: disk 1 comes from folders[0].
    Insert(folders[0], 1);
}

void StopUsingDiskFolders() {
    platform.OpenImage = host.OpenImage;
    platform.GetVolumeLabel = host.GetVolumeLabel;
    folders.clear();
    inDrive.clear();
}

int AnswerDiskPrompt(unsigned wanted, bool unlabelled, const char* text) {
    int go = unlabelled ? kAnswerRetry : kAnswerOk;
    int stop = unlabelled ? kAnswerAbort : kAnswerCancel;
    // An unlabelled prompt takes retry or abort, the other ok or cancel; wanted 0 means the last
    // listed disk, disk 3 when three folders are listed.
    unsigned disk = wanted ? wanted : (unsigned)folders.size();
    if (!quietChanges) fprintf(stderr, "%s\n", EscapeControlsKeepLines(text).c_str());
    if (disk >= 1 && disk <= folders.size() && !folders[disk - 1].empty()) {
        Insert(folders[disk - 1], disk);
        if (!quietChanges)
            fprintf(stderr, "capsel-sfx extract: disk %u is %s\n", disk,
                    EscapeControls(folders[disk - 1]).c_str());
        return go;
    }
    if (!StdinIsTerminal()) {
        fprintf(stderr,
                "capsel-sfx extract: no folder for disk %u (give the disks' folders "
                "in order with --disks)\n",
                disk);
        return stop;
    }
    for (;;) {
        fprintf(stderr, "folder of disk %u (empty to stop): ", disk);
        fflush(stderr);
        char line[4096];
        if (!fgets(line, sizeof line, stdin)) return stop;
        line[strcspn(line, "\r\n")] = 0;
        if (!line[0]) return stop;
        std::error_code error;
        if (fs::is_directory(FsPath(line), error)) {
            // A folder typed for disk 5 while two are listed grows the list to five, leaving disks
            // 3 and 4 empty.
            if (folders.size() < disk) folders.resize(disk);
            folders[disk - 1] = line;
            Insert(line, disk);
            return go;
        }
        fprintf(stderr, "capsel-sfx extract: %s is not a folder\n", EscapeControls(line).c_str());
    }
}

std::string DiskLabel(unsigned disk) {
    // Reduced modulo kMaxDisks + 1, then zero-padded to kLabelDigits: with 3 digits, disk 7 gives
    // the prefix, a space and 007.
    std::string digits = std::to_string(disk % (kMaxDisks + 1));
    if (digits.size() < kLabelDigits) digits.insert(0, kLabelDigits - digits.size(), '0');
    return std::string(LabelPrefix()) + " " + digits;
}
