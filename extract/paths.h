// Destination paths and folders: where each entry lands, the folders it needs,
// the overwrite question, and the default destination folder.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// What makes an entry name unsafe to extract.
enum NameProblem {
    kNameSafe = 0,
    kNameHasNul,        // the stored length and the text disagree
    kNameHasColon,      // a drive ("C:") or an alternate data stream
    kNameHasParent,     // a ".." component (or one Windows trims to "..")
    kNameHasDeviceName, // CON, NUL, AUX, PRN, COM1-9, LPT1-9, with or without extension
};
// Judges the `length` bytes of a stored name (in the ANSI code page or UTF-8);
// the builder asks the same question.
NameProblem CheckNameSafety(const char* name, uint32_t length);

// Refuses, before anything of the entry is created, a name of `length` bytes
// (in entryPath) that is marked as UTF-8 but does not decode, that
// CheckNameSafety finds unsafe, or whose joined path would not fit the entry
// path buffer or the system's path limit.
void CheckEntryName(uint32_t length);
// The longest joined path, terminator included: the system's limit or the
// entry path buffer's size, whichever is less.
uint32_t JoinedPathLimit();
// entryPath = destination folder (in the entry's coding) + entry name, with
// "\\" separators.
void JoinDestination();
// Creates every missing folder level of the joined entryPath; for a folder
// entry (ending in a separator) the folder itself too. A level below the
// destination folder that is a link ends the run. During a run, the levels
// of the last entry's folder and the drive are not looked at again.
void MakeFolders();
// Starts a run with no folder level and no drive made sure of.
void ForgetCheckedFolders();
// True to extract, false to skip; Cancel raises AbortCancelled.
bool ConfirmOverwrite();
// Fills folder from TMP, TEMP or the Windows folder's TEMP; false when none fits.
bool FindDefaultFolder(char* folder);
bool HasUnsupportedChars(const char* text);
bool DriveIsValid(const char* path);
bool PathExists(const char* path, TextCoding coding, bool* isFolder);
bool CreateFolder(const char* path, TextCoding coding);
void AddTrailingSlash(char* text);
void StripTrailingSlash(char* text);
char* FileNamePart(char* path);
inline const char* FileNamePart(const char* path) {
    return FileNamePart(const_cast<char*>(path)); // it only reads
}
// Replaces the last component of path (a buffer of size bytes) by its long form.
void UseLongFileName(char* path, uint32_t size);

inline bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}
