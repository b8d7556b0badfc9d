// Destination paths and folders: where each entry lands, the folders it needs,
// the overwrite question, and the default destination folder.
#pragma once
#include <stdint.h>

// Refuses, before anything of the entry is created, a name that could reach
// outside the destination folder ("..", a drive, ":") or whose joined path
// would not fit the entry path buffer. The name is in entryPath and messagePath.
void CheckEntryName();
// entryPath = destination folder + entry name, with "\\" separators.
void JoinDestination();
// Creates every missing folder level of entryPath.
void MakeFolders();
// True to extract, false to skip; Cancel raises AbortCancelled.
bool ConfirmOverwrite();
// Fills folder from TMP, TEMP or the Windows folder's TEMP; false when none fits.
bool FindDefaultFolder(char* folder);
bool HasUnsupportedChars(const char* text);
bool DriveIsValid(const char* path);
bool PathExists(const char* path, bool* isFolder);
bool CreateFolder(const char* path);
void AddTrailingSlash(char* text);
void StripTrailingSlash(char* text);
char* FileNamePart(char* path);
// Replaces the last component of path (a buffer of size bytes) by its long form.
void UseLongFileName(char* path, uint32_t size);

inline bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}
