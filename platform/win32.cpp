// The platform table on Windows: the 32-bit `_l*` file calls and the kernel's
// folder, drive, time and environment functions.
#include <windows.h>

#include "platform/platform.h"

namespace {

FileHandle Win32OpenRead(const char* path) {
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_NONE);
    return file == HFILE_ERROR ? 0 : (FileHandle)file;
}

FileHandle Win32Create(const char* path) {
    HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR) return 0;
    // A name such as "CON" or "aux.c" opens a device, not a file: refuse it.
    if (GetFileType((HANDLE)file) != FILE_TYPE_DISK) {
        _lclose(file);
        return 0;
    }
    return (FileHandle)file;
}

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

uint32_t Win32Seek(FileHandle file, int32_t offset, int origin) {
    return (uint32_t)_llseek((HFILE)file, offset, origin);
}

void Win32Close(FileHandle file) {
    _lclose((HFILE)file);
}

void Win32SetFileTimeFromDos(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    FILETIME local, utc;
    DosDateTimeToFileTime(dosDate, dosTime, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime((HANDLE)file, &utc, &utc, &utc);
}

bool Win32FindFirst(const char* path, FindResult* out) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    out->attributes = data.dwFileAttributes;
    lstrcpynA(out->name, data.cFileName, sizeof out->name);
    return true;
}

bool Win32CreateFolder(const char* path) {
    return CreateDirectoryA(path, 0) != 0;
}

unsigned Win32GetDriveType(const char* root) {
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

} // namespace

Platform platform = {
    Win32OpenRead,
    Win32Create,
    Win32Read,
    Win32Write,
    Win32Seek,
    Win32Close,
    Win32SetFileTimeFromDos,
    Win32FindFirst,
    Win32CreateFolder,
    Win32GetDriveType,
    Win32GetEnv,
    Win32GetWindowsFolder,
    Win32Alloc,
    Win32Free,
    Win32CharNext,
    Win32OemToAnsi,
    MAX_PATH,
    Win32OpenImage,
    Win32GetVolumeLabel,
};
