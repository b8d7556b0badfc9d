/*
 * Answers the folder walk's two questions through each system's own calls: NamesInFolder lists the
 * names in a folder, and LookAt fills a DiskItem for one name. Each is written once for the
 * Windows wide-character calls and once for POSIX. On Windows every path goes in through
 * WideFromUtf8 and every name comes out through Utf8FromWide, so callers see UTF-8 on both
 * systems. NamesInFolder throws FileError, while LookAt returns the system's reason as text and
 * leaves the item at its defaults when it fails.
 */
#include "tools/capsel-sfx/host/folder_listing.h"

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#include <wchar.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"

#ifdef _WIN32

namespace {

// Trims the line breaks, spaces and full stop that the system message ends with, so it can follow
// "FILE: " in a sentence; when FormatMessageA finds no text, the number is shown instead.
std::string WindowsReason(DWORD code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n &&
           (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        n--;
    return n ? std::string(text, n) : "Windows error " + std::to_string(code);
}

// 100 ns steps since 1601 to seconds since 1970.
time_t UnixTime(const FILETIME& t) {
    // Dividing the ticks by 10,000,000 gives whole seconds since 1601, and subtracting the seconds
    // between 1601 and 1970 moves them to the Unix epoch.
    uint64_t ticks = ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime;
    return (time_t)((int64_t)(ticks / 10000000) - 11644473600LL);
}

} // namespace

std::vector<std::string> NamesInFolder(const std::string& dir) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(WideFromUtf8(dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) throw FileError(dir, WindowsReason(GetLastError()));
    std::vector<std::string> names;
    do {
        // In a do-while, continue jumps to the FindNextFileW condition, so skipping "." and ".."
        // still moves the search on.
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        std::string name;
        if (!Utf8FromWide(found.cFileName, &name)) {
            // The search handle is closed before throwing, since nothing else would close it.
            FindClose(h);
            throw FileError(dir, "holds a name that is not valid UTF-16 (a lone surrogate), "
                                 "which no archive can record; rename it");
        }
        names.push_back(name);
    } while (FindNextFileW(h, &found));
    // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES means that every name
    // was read.
    DWORD code = GetLastError();
    FindClose(h);
    if (code != ERROR_NO_MORE_FILES) throw FileError(dir, WindowsReason(code));
    return names;
}

std::string LookAt(const std::string& path, bool follow, DiskItem* item) {
    *item = DiskItem();
    const std::wstring wide = WideFromUtf8(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return WindowsReason(GetLastError());
    // Without follow, a reparse point is reported as a link alone, with size, time and identity
    // left at zero.
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        item->link = true;
        return "";
    }
    // Opened without access rights, following links: what the name leads to.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WindowsReason(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    DWORD type = GetFileType(h);
    // The error is saved before CloseHandle, which could replace it.
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) return WindowsReason(code);
    item->folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder, or a handle whose type is not FILE_TYPE_DISK (a device, a pipe or a console), is
    // not regular.
    item->regular = !item->folder && type == FILE_TYPE_DISK;
    item->size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    item->modified = UnixTime(info.ftLastWriteTime);
    item->identity = {info.dwVolumeSerialNumber,
                      ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
    return "";
}

#else

std::vector<std::string> NamesInFolder(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) throw FileError(dir, SystemReason());
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, so errno is cleared before each call,
    // and only a nonzero value afterwards means that the listing failed.
    errno = 0;
    while (dirent* item = readdir(d)) {
        if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0)
            names.push_back(item->d_name);
        errno = 0;
    }
    int readError = errno;
    closedir(d);
    if (readError) throw FileError(dir, strerror(readError));
    return names;
}

std::string LookAt(const std::string& path, bool follow, DiskItem* item) {
    *item = DiskItem();
    struct stat s;
    // With follow, stat reports the target, so link is never set; lstat reports a link as itself.
    if ((follow ? stat(path.c_str(), &s) : lstat(path.c_str(), &s)) != 0) return SystemReason();
    item->link = S_ISLNK(s.st_mode);
    item->folder = S_ISDIR(s.st_mode);
    item->regular = S_ISREG(s.st_mode);
    item->size = (uint64_t)s.st_size;
    item->modified = s.st_mtime;
    item->identity = {(uint64_t)s.st_dev, (uint64_t)s.st_ino};
    return "";
}

#endif

// NamesInFolder already gives UTF-8 on every system, so the name is returned as it is.
std::string ArchiveNameOf(const std::string& name) {
    return name;
}
