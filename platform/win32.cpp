// The platform table on Windows: the 32-bit `_l*` file calls and the kernel's
// folder, drive, time and environment functions. Paths in the ANSI code page
// go to the ANSI calls as they always have; UTF-8 paths are widened here, the
// one place where the engine's paths meet UTF-16, and go to the wide calls.
#include <string.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace {

FileHandle Win32OpenRead(const char* path) {
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_NONE);
    return file == HFILE_ERROR ? 0 : (FileHandle)file;
}

// A joined path is at most MAX_PATH bytes, and UTF-8 never takes fewer bytes
// than UTF-16 takes characters, so it always fits.
const int kWidePathSize = MAX_PATH + 4;
typedef WCHAR WidePath[kWidePathSize];

bool WidenPath(const char* path, TextCoding coding, WidePath wide) {
    return WidenText(path, coding, wide, kWidePathSize);
}

// `_llseek` stops at 4 GiB; SetFilePointer with a high half goes past it (an
// archive may), on every system the stub runs on. A position whose low half is
// all ones is told from a failure by the error code, cleared first.
uint64_t SystemSeek(FileHandle file, int64_t offset, int origin) {
    LONG high = (LONG)(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer((HANDLE)file, (LONG)(DWORD)offset, &high, (DWORD)origin);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return kSeekError;
    return (uint64_t)(DWORD)high << 32 | low;
}

#ifdef CAPSEL_BUFFERED_FILES
// The self-extractor reads its image and writes its files a few KiB at a
// time; here those calls become one system call per 64 KiB. One file being
// read (the image, or the set's file on the current disk) has a read-ahead,
// one file being written a write-behind, both in zero-filled storage. The
// program is single-threaded; the tools, whose engines may not be, read and
// write unbuffered (a build without CAPSEL_BUFFERED_FILES).
const uint32_t kFileBufferSize = 65536;

struct ReadAhead {
    FileHandle file;   // the image's handle; 0 when there is none
    uint32_t at, end;  // the bytes at..end of `bytes` are the next ones
    uint64_t position; // the system's file position, just past `end`
    uint8_t bytes[kFileBufferSize];
} ahead;

// The write-behind serves the file CreateNew made last (an entry's file):
// the engine flushes it before it sets its time and closes it. Other files,
// such as a log that is never closed, are written as their bytes come.
struct WriteBehind {
    FileHandle file;
    uint32_t used;
    uint8_t bytes[kFileBufferSize];
} behind;
#endif

// CREATE_NEW refuses every existing name, a link included (also one that
// leads nowhere, which Wine hides from every lookup).
FileHandle Win32CreateNew(const char* path, TextCoding coding) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE, share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE made;
    if (coding == kUtf8Text) {
        WidePath wide;
        if (!WidenPath(path, kUtf8Text, wide)) return 0;
        made = CreateFileW(wide, access, share, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    } else {
        made = CreateFileA(path, access, share, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    }
    if (made == INVALID_HANDLE_VALUE) return 0;
    // A name such as "CON" or "aux.c" opens a device, not a file: refuse it.
    if (GetFileType(made) != FILE_TYPE_DISK) {
        CloseHandle(made);
        return 0;
    }
#ifdef CAPSEL_BUFFERED_FILES
    if (!behind.used) behind.file = (FileHandle)made;
#endif
    return (FileHandle)made;
}

#ifdef CAPSEL_BUFFERED_FILES
// Writes what waits; false when not all of it could be.
bool FlushBehind() {
    uint32_t n = behind.used;
    behind.used = 0;
    return !n || _lwrite((HFILE)behind.file, (LPCCH)behind.bytes, n) == n;
}

FileHandle Win32OpenImage(const char* path) {
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) return 0;
    ahead.file = (FileHandle)file;
    ahead.at = ahead.end = ahead.position = 0;
    return (FileHandle)file;
}

uint32_t Win32Read(FileHandle file, void* buffer, uint32_t count) {
    if (file != ahead.file) return _lread((HFILE)file, buffer, count);
    uint8_t* out = (uint8_t*)buffer;
    uint32_t done = 0;
    while (done < count) {
        if (ahead.at == ahead.end) {
            uint32_t r = _lread((HFILE)file, ahead.bytes, kFileBufferSize);
            if (r == kFileError) return kFileError;
            ahead.position += r;
            ahead.at = 0;
            ahead.end = r;
            if (r == 0) break;
        }
        uint32_t n = ahead.end - ahead.at;
        if (n > count - done) n = count - done;
        memcpy(out + done, ahead.bytes + ahead.at, n);
        ahead.at += n;
        done += n;
    }
    return done;
}

uint32_t Win32Write(FileHandle file, const void* buffer, uint32_t count) {
    if (file != behind.file) return _lwrite((HFILE)file, (LPCCH)buffer, count);
    if (count > kFileBufferSize - behind.used) {
        if (!FlushBehind()) return kFileError;
        if (count >= kFileBufferSize) return _lwrite((HFILE)file, (LPCCH)buffer, count);
    }
    memcpy(behind.bytes + behind.used, buffer, count);
    behind.used += count;
    if (behind.used == kFileBufferSize && !FlushBehind()) return kFileError;
    return count;
}

bool Win32Flush(FileHandle file) {
    return file != behind.file || FlushBehind();
}

// A move forward within what is read ahead costs no system call; any other
// drops it. A relative move is taken from the system's position, behind the
// bytes read ahead.
uint64_t Win32Seek(FileHandle file, int64_t offset, int origin) {
    if (file != ahead.file) return SystemSeek(file, offset, origin);
    uint32_t left = ahead.end - ahead.at;
    if (origin == kSeekCurrent) {
        if (offset >= 0 && (uint64_t)offset <= left) {
            ahead.at += (uint32_t)offset;
            return ahead.position - left + (uint32_t)offset;
        }
        offset -= left;
    }
    ahead.at = ahead.end = 0;
    return ahead.position = SystemSeek(file, offset, origin);
}

// What waits for the file is written first (whether it can be was asked by
// Flush, when it mattered).
void Win32Close(FileHandle file) {
    if (file == behind.file) {
        FlushBehind();
        behind.file = 0;
    }
    if (file == ahead.file) ahead.file = 0;
    _lclose((HFILE)file);
}
#else
FileHandle Win32OpenImage(const char* path) {
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    return file == HFILE_ERROR ? 0 : (FileHandle)file;
}

uint32_t Win32Read(FileHandle file, void* buffer, uint32_t count) {
    return _lread((HFILE)file, buffer, count);
}

uint32_t Win32Write(FileHandle file, const void* buffer, uint32_t count) {
    return _lwrite((HFILE)file, (LPCCH)buffer, count);
}

bool Win32Flush(FileHandle) {
    return true;
}

uint64_t Win32Seek(FileHandle file, int64_t offset, int origin) {
    return SystemSeek(file, offset, origin);
}

void Win32Close(FileHandle file) {
    _lclose((HFILE)file);
}
#endif

void Win32SetFileTimeFromDos(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    FILETIME local, utc;
    DosDateTimeToFileTime(dosDate, dosTime, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime((HANDLE)file, &utc, &utc, &utc);
}

// Only a name surrogate (a symbolic link, a junction) counts as a link; other
// reparse points, such as files a cloud service keeps, are what they seem.
// Windows reports the tag in dwReserved0; Wine leaves that field as it was,
// so the callers clear it first, and a tag of 0 counts as a link.
uint32_t LinkAware(DWORD attributes, DWORD tag) {
    if (tag != 0 && !(tag & 0x20000000)) attributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
}

bool Win32FindFirst(const char* path, TextCoding coding, FindResult* out) {
    HANDLE search;
    if (coding == kUtf8Text) {
        WidePath wide;
        WIN32_FIND_DATAW data;
        data.dwReserved0 = 0;
        if (!WidenPath(path, kUtf8Text, wide)) return false;
        search = FindFirstFileW(wide, &data);
        if (search == INVALID_HANDLE_VALUE) return false;
        out->attributes = LinkAware(data.dwFileAttributes, data.dwReserved0);
        if (!WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, out->name, sizeof out->name, 0, 0))
            out->name[0] = 0;
    } else {
        WIN32_FIND_DATAA data;
        data.dwReserved0 = 0;
        search = FindFirstFileA(path, &data);
        if (search == INVALID_HANDLE_VALUE) return false;
        out->attributes = LinkAware(data.dwFileAttributes, data.dwReserved0);
        lstrcpynA(out->name, data.cFileName, sizeof out->name);
    }
    FindClose(search);
    return true;
}

bool Win32CreateFolder(const char* path, TextCoding coding) {
    if (coding != kUtf8Text) return CreateDirectoryA(path, 0) != 0;
    WidePath wide;
    return WidenPath(path, kUtf8Text, wide) && CreateDirectoryW(wide, 0) != 0;
}

unsigned Win32DriveKind(const char* root) {
    return GetDriveTypeA(root);
}

uint32_t Win32GetEnv(const char* name, char* buffer, uint32_t size) {
    return GetEnvironmentVariableA(name, buffer, size);
}

uint32_t Win32GetWindowsFolder(char* buffer, uint32_t size) {
    return GetWindowsDirectoryA(buffer, size);
}

void* Win32Alloc(uint32_t size) {
    return LocalAlloc(LPTR, size);
}
void Win32Free(void* block) {
    LocalFree(block);
}

const char* Win32CharNext(const char* text) {
    return CharNextA(text);
}

void Win32OemToAnsi(char* text, uint32_t length) {
    OemToCharBuffA(text, text, length);
}

bool Win32GetVolumeLabel(const char* root, char* label, uint32_t size) {
    return GetVolumeInformationA(root, label, size, 0, 0, 0, 0, 0) != 0;
}

bool Win32AnsiToUtf8(const char* text, char* out, uint32_t size) {
    WidePath wide;
    if (!WidenPath(text, kAnsiText, wide)) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, 0, 0) != 0;
}

// MoveFileEx replaces a link itself, never what it leads to. Windows 95 and
// 98 have no MoveFileEx: there the old file goes first.
bool Win32Replace(const char* from, const char* to, TextCoding coding) {
    if (coding != kUtf8Text) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
        return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED && DeleteFileA(to) &&
               MoveFileA(from, to);
    }
    WidePath wideFrom, wideTo;
    return WidenPath(from, kUtf8Text, wideFrom) && WidenPath(to, kUtf8Text, wideTo) &&
           MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING);
}

bool Win32Delete(const char* path, TextCoding coding) {
    if (coding != kUtf8Text) return DeleteFileA(path) != 0;
    WidePath wide;
    return WidenPath(path, kUtf8Text, wide) && DeleteFileW(wide) != 0;
}

// A file's Zone.Identifier stream, "PATH:Zone.Identifier", by the wide call:
// Windows 95 and 98 have no wide calls and no streams either, so it fails
// there as it should. 0 on failure.
//
// The suffix would take a file whose path is close to MAX_PATH beyond it, and
// leave the file unmarked: a full path with a drive letter goes with "\\?\",
// which lifts the limit. The full path names the file just made, normalised
// as the call that made it normalised its name.
const WCHAR kZoneStreamSuffix[] = L":Zone.Identifier";

FileHandle OpenZoneStreamAs(const char* path, TextCoding coding, DWORD access, DWORD disposition,
                            DWORD flags) {
    WidePath wide;
    WCHAR name[4 + kWidePathSize + sizeof kZoneStreamSuffix / sizeof(WCHAR)];
    if (!WidenPath(path, coding, wide)) return 0;
    name[0] = name[1] = name[3] = L'\\';
    name[2] = L'?';
    DWORD n = GetFullPathNameW(wide, kWidePathSize, name + 4, 0);
    if (n == 0 || n >= kWidePathSize) return 0;
    lstrcatW(name, kZoneStreamSuffix);
    HANDLE stream = CreateFileW(name[5] == L':' ? name : name + 4, access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, 0, disposition, flags, 0);
    return stream == INVALID_HANDLE_VALUE ? 0 : (FileHandle)stream;
}

FileHandle Win32OpenZoneStream(const char* path) {
    return OpenZoneStreamAs(path, kAnsiText, GENERIC_READ, OPEN_EXISTING, 0);
}

// A new stream only: a name that is taken, by an old stream or by a link
// (Wine keeps a stream as a file "NAME:Zone.Identifier" beside the file, which
// may be a Unix link), is never opened, so nothing is written through it. On
// the name itself: should the file be a link by now, the link gets the stream.
FileHandle Win32CreateZoneStream(const char* path, TextCoding coding) {
    return OpenZoneStreamAs(path, coding, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
}

// The final path of a handle, as the system resolves every link on its way;
// Windows Vista and later have the call, older ones cannot tell. The
// destination's own is asked once for each absolute destination folder.
typedef DWORD(WINAPI* FinalPathCall)(HANDLE, LPWSTR, DWORD, DWORD);
const DWORD kFinalPathSize = 2 * kWidePathSize;
WCHAR destinationFinal[kFinalPathSize];
char destinationAsked[kWidePathSize];

bool Win32CreatedInPlace(FileHandle file, const char* path, uint32_t folderLength,
                         TextCoding coding) {
    // Looked up once; a generic function pointer, cast through void*.
    static FinalPathCall finalPath;
    if (!finalPath)
        finalPath = (FinalPathCall)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                         "GetFinalPathNameByHandleW");
    if (!finalPath || folderLength >= (uint32_t)kWidePathSize) return true;
    char folder[kWidePathSize] = {};
    lstrcpynA(folder, folderLength ? path : ".", folderLength ? folderLength + 1 : 2);
    folder[kWidePathSize - 1] = (char)coding; // a folder in the other coding is another
    // A relative folder follows the current folder, which may have moved.
    bool absolute = folder[1] == ':' ? folder[2] == '\\' : folder[0] == '\\' && folder[1] == '\\';
    if (!absolute || !destinationFinal[0] || memcmp(folder, destinationAsked, sizeof folder)) {
        WidePath wide;
        if (!WidenPath(folder, coding, wide)) return true;
        HANDLE opened = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
        if (opened == INVALID_HANDLE_VALUE) return true;
        DWORD n = finalPath(opened, destinationFinal, kFinalPathSize, 0);
        CloseHandle(opened);
        if (n == 0 || n >= kFinalPathSize) destinationFinal[0] = 0;
        if (!destinationFinal[0]) return true;
        memcpy(destinationAsked, folder, sizeof folder);
    }
    // Where the file should be: the destination's final path and the rest of
    // path as the system makes names, an empty or "." level dropped and
    // each level's trailing dots and blanks trimmed.
    WCHAR expected[2 * kFinalPathSize];
    WidePath rest;
    if (!WidenPath(path + folderLength, coding, rest)) return true;
    WCHAR* end = expected + lstrlenW(lstrcpyW(expected, destinationFinal));
    if (end[-1] == L'\\') end--;
    for (const WCHAR* in = rest; *in;) {
        if (*in == L'\\') {
            in++;
            continue;
        }
        WCHAR* start = end;
        *end++ = L'\\';
        while (*in && *in != L'\\')
            *end++ = *in++;
        while (end > start + 1 && (end[-1] == L'.' || end[-1] == L' '))
            end--;
        if (end == start + 1) end = start;
    }
    *end = 0;
    WCHAR actual[kFinalPathSize];
    DWORD n = finalPath((HANDLE)file, actual, kFinalPathSize, 0);
    return n == 0 || n >= kFinalPathSize || lstrcmpiW(actual, expected) == 0;
}

// The full path is the program's name and the command line's first word, so
// that neither the current folder nor PATH is ever searched.
uint32_t Win32StartProgram(const char* path, const char* args, const char* folder, bool wait,
                           uint32_t* exitCode, char* reason, uint32_t reasonSize) {
    char full[MAX_PATH];
    char line[2 * MAX_PATH + 264];
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    DWORD n = GetFullPathNameA(path, sizeof full, full, 0);
    DWORD error = ERROR_FILENAME_EXCED_RANGE;
    if (n && n < sizeof full) {
        wsprintfA(line, "\"%s\" %s", full, args);
        if (CreateProcessA(full, line, 0, 0, FALSE, 0, 0, folder, &startup, &process)) {
            if (wait) {
                WaitForSingleObject(process.hProcess, INFINITE);
                GetExitCodeProcess(process.hProcess, (DWORD*)exitCode);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return 0;
        }
        error = GetLastError();
    }
    SystemErrorText(error, reason, reasonSize);
    return error;
}

} // namespace

// Every entry by name, in the order Platform declares them (the compilers
// refuse any other order), and none left out.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
Platform platform = {
    .OpenRead = Win32OpenRead,
    .CreateNew = Win32CreateNew,
    .Read = Win32Read,
    .Write = Win32Write,
    .Seek = Win32Seek,
    .Close = Win32Close,
    .Flush = Win32Flush,
    .SetFileTimeFromDos = Win32SetFileTimeFromDos,
    .FindFirst = Win32FindFirst,
    .CreateFolder = Win32CreateFolder,
    .DriveKind = Win32DriveKind,
    .GetEnv = Win32GetEnv,
    .GetWindowsFolder = Win32GetWindowsFolder,
    .Alloc = Win32Alloc,
    .Free = Win32Free,
    .CharNext = Win32CharNext,
    .OemToAnsi = Win32OemToAnsi,
    .pathLimit = MAX_PATH,
    .OpenImage = Win32OpenImage,
    .GetVolumeLabel = Win32GetVolumeLabel,
    .AnsiToUtf8 = Win32AnsiToUtf8,
    .Replace = Win32Replace,
    .Delete = Win32Delete,
    .PasswordInOtherCoding = Win32AnsiToUtf8, // a password typed in the ANSI code page, in UTF-8
    .OpenZoneStream = Win32OpenZoneStream,
    .CreateZoneStream = Win32CreateZoneStream,
    .CreatedInPlace = Win32CreatedInPlace,
    .StartProgram = Win32StartProgram,
};
#pragma GCC diagnostic pop
