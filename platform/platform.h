// The one seam between the engine and the operating system.
//
// Every operation the engine needs of the system goes through the table
// `platform`. Win32 and POSIX each fill it entry by entry by name, in the
// order declared below, so that two entries of one type cannot trade places
// and none is left out unnoticed. Tests copy it and replace single entries by
// name to inject short reads, failed writes or a full disk without touching
// the engine, and put the copy back after. Paths cross this seam in the engine's own form: "\\"
// separated, byte text; the POSIX table maps them to "/" at the boundary.
//
// Text is in the system's ANSI code page, except the path of an entry whose
// name is UTF-8 (see TextCoding): that path reaches the seam in UTF-8 as a
// whole, its destination folder converted once when the run starts. Only the
// Win32 table turns such paths into the system's wide characters.
//
// File operations have the semantics of the 32-bit `_l*` calls: the counts
// of one read or write are 32-bit, a failed call answers `kFileError`. File
// positions are 64-bit (an archive may lie past 4 GiB); a failed seek answers
// `kSeekError`.
#pragma once
#include <stdint.h>

typedef intptr_t FileHandle; // 0 means "no file"

const uint32_t kFileError = 0xFFFFFFFFu;
const uint64_t kSeekError = 0xFFFFFFFFFFFFFFFFull;

// Seek origins, as `_llseek` takes them.
enum SeekOrigin { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Drive types as the system reports them.
enum DriveType { kDriveUnknown = 0, kDriveNoRoot = 1, kDriveRemovable = 2, kDriveFixed = 3 };

const uint32_t kAttrFolder = 0x10;
// A symbolic link or a junction (FILE_ATTRIBUTE_REPARSE_POINT of a name
// surrogate): the name stands for another one and is never gone through.
const uint32_t kAttrLink = 0x400;

// How a path or a text that crosses the seam is encoded.
enum TextCoding { kAnsiText = 0, kUtf8Text = 1 };

struct FindResult {
    uint32_t attributes;
    char name[260];
};

struct Platform {
    // Opens an existing file for reading, others may read and write meanwhile.
    // Answers 0 on failure.
    FileHandle (*OpenRead)(const char* path);
    // Creates a new file for writing with normal attributes. Any existing name,
    // a link included (one that leads nowhere too), makes it fail: nothing is
    // ever created or truncated through a link. 0 on failure.
    FileHandle (*CreateNew)(const char* path, TextCoding coding);
    // Reads up to count bytes; the count read, or kFileError.
    uint32_t (*Read)(FileHandle file, void* buffer, uint32_t count);
    // Writes count bytes; the count written, or kFileError.
    uint32_t (*Write)(FileHandle file, const void* buffer, uint32_t count);
    // Moves the file position; the new position, or kSeekError.
    uint64_t (*Seek)(FileHandle file, int64_t offset, int origin);
    // Closes the file, writing first whatever Write has kept back for it.
    void (*Close)(FileHandle file);
    // Writes what Write has kept back for the file (a table may gather small
    // writes into larger ones); false when that fails, as a failed Write.
    bool (*Flush)(FileHandle file);
    // Sets creation, access and write time from a DOS date and time taken as local time.
    void (*SetFileTimeFromDos)(FileHandle file, uint16_t dosDate, uint16_t dosTime);

    // Looks a path up as FindFirstFile does; true and `out` filled when found,
    // its name in the path's coding. A link is found as itself (kAttrLink, with
    // kAttrFolder when it leads to a folder), not as what it leads to.
    bool (*FindFirst)(const char* path, TextCoding coding, FindResult* out);
    bool (*CreateFolder)(const char* path, TextCoding coding);
    // Type of the drive whose root is given as "X:\\".
    unsigned (*DriveKind)(const char* root);
    // Environment variable into buffer; 0 when unset, the needed size when too small.
    uint32_t (*GetEnv)(const char* name, char* buffer, uint32_t size);
    // The Windows folder; 0 when there is none.
    uint32_t (*GetWindowsFolder)(char* buffer, uint32_t size);

    // Zero-filled memory; 0 when none is left.
    void* (*Alloc)(uint32_t size);
    void (*Free)(void* block);

    // The next character of single-byte or double-byte text (CharNextA).
    const char* (*CharNext)(const char* text);
    // Converts length bytes of text in place from the OEM to the ANSI code page.
    void (*OemToAnsi)(char* text, uint32_t length);

    // The longest path the system's file calls take, terminator included
    // (MAX_PATH on Windows). Joined destination paths beyond it are refused.
    uint32_t pathLimit;

    // Opens the image (or a disk's file of a set) for reading while denying
    // others write access, so that it cannot change under the run. 0 on failure.
    FileHandle (*OpenImage)(const char* path);

    // The volume label of the drive whose root is given as "X:\\", NUL-terminated
    // in at most size bytes; false when the volume cannot be asked or has none.
    bool (*GetVolumeLabel)(const char* root, char* label, uint32_t size);

    // Converts NUL-terminated ANSI text to UTF-8 in at most size bytes
    // (terminator included); false when it does not fit.
    bool (*AnsiToUtf8)(const char* text, char* out, uint32_t size);

    // Renames the file `from` to `to` in the same folder, replacing in one step
    // whatever file or link has that name (a link itself, never what it leads to).
    bool (*Replace)(const char* from, const char* to, TextCoding coding);
    // Deletes a file (or a link itself).
    bool (*Delete)(const char* path, TextCoding coding);

    // A typed password as the other coding in common use for Zip passwords
    // gives it: on Windows the ANSI text in UTF-8; on POSIX, whose text is
    // UTF-8, in Windows-1252. NUL-terminated in at most size bytes; false when
    // it does not fit or the text has no such form.
    bool (*PasswordInOtherCoding)(const char* text, char* out, uint32_t size);

    // The Zone.Identifier stream of the file at path (the zone a downloaded
    // file came from), opened for reading; 0 when it has none or it cannot be
    // opened. Always 0 where files have no such streams (POSIX).
    FileHandle (*OpenZoneStream)(const char* path);
    // Creates the Zone.Identifier stream of the existing file at path for
    // writing, a new one only: a stream name that is taken (by a stream or a
    // link) fails, so nothing is ever written through a link there; should the
    // file's name be a link, on the link itself, never on what it leads to. 0
    // on failure: a taken name, volumes without streams (FAT, some network
    // shares) and POSIX, where it creates nothing.
    FileHandle (*CreateZoneStream)(const char* path, TextCoding coding);

    // Whether the file just created as `file` lies where `path` names it; the
    // first folderLength bytes of path name the destination folder, which may
    // itself be or lie under a link and is taken as wherever it leads. False
    // when the file lies elsewhere: a folder on its way has become a link
    // since it was looked at. True where the system cannot tell.
    bool (*CreatedInPlace)(FileHandle file, const char* path, uint32_t folderLength,
                           TextCoding coding);

    // Starts the program at the full path `path` (never searched for) with the
    // command line of the quoted path, a space and `args` as they stand, in
    // `folder`. With `wait`, waits for it and puts its exit code in *exitCode.
    // 0 when started, else the system's error number, its text in `reason`
    // (NUL-terminated in at most reasonSize bytes).
    uint32_t (*StartProgram)(const char* path, const char* args, const char* folder, bool wait,
                             uint32_t* exitCode, char* reason, uint32_t reasonSize);
};

// The table in force, statically filled by the one implementation a program
// links (win32.cpp or posix.cpp), so that it needs no start-up code.
extern Platform platform;
