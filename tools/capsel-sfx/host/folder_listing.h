// What the folder walk asks of the file system, the same on POSIX and on
// Windows: the names in a folder, and what one name is.
#pragma once
#include <stdint.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

struct DiskItem {
    bool link = false; // a symbolic link (on Windows a reparse point)
    bool folder = false;
    bool regular = false;
    uint64_t size = 0;
    time_t modified = 0;
    // Device and inode, or volume and file index: the same for every name
    // that leads to one file.
    std::pair<uint64_t, uint64_t> identity;
};

// The names in `dir`, without "." and ".."; throws FileError.
std::vector<std::string> NamesInFolder(const std::string& dir);

// Looks at `path`, the link itself unless `follow` (then what it leads to).
// Empty on success, else the system's reason.
std::string LookAt(const std::string& path, bool follow, DiskItem* item);

// The name as the archive records it: in UTF-8, as NamesInFolder gives it on
// every system (on Windows from the system's UTF-16 name). Empty when the name
// cannot be recorded.
std::string ArchiveNameOf(const std::string& name);
