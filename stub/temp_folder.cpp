#include "stub/temp_folder.h"

#include <string.h>
#include <windows.h>

#include "platform/win32_text.h"

namespace {

// The walk needs room for whatever the program made below the folder, deeper
// than MAX_PATH too: one path buffer in zero-filled static storage, "\\?\"
// first, grows and shrinks as the walk goes down and up.
const int kTreePathSize = 32768;
WCHAR treePath[kTreePathSize];
// Each level keeps a directory record on the stack.
const int kDeepest = 200;
const int kRemovalTries = 5;

// The folder as it was made: a removal pass goes below the path only while
// the path still opens this folder (volume and file index).
BY_HANDLE_FILE_INFORMATION made;
bool madeKnown;

// Every entry is opened as itself (a link is not followed) before it goes,
// and goes through that handle. Without FILE_SHARE_DELETE: while the walk
// holds a folder, no other program can rename it and put a link in its place.
const DWORD kOpenAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
const DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
const DWORD kRemovalAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The native calls on an open file (NtQueryInformationFile and
// NtSetInformationFile): the file, a status block, the information, its size
// and its class; 0 on success.
typedef LONG(WINAPI* FileInformationFn)(HANDLE, ULONG_PTR*, void*, ULONG, ULONG);
FileInformationFn queryFile, setFile;
// NtQueryDirectoryFile: the folder, an event, a routine and its context, a
// status block, the record, its size, its class, one entry only, a pattern,
// from the start.
typedef LONG(WINAPI* QueryDirectoryFn)(HANDLE, HANDLE, void*, void*, ULONG_PTR*, void*, ULONG,
                                       ULONG, BOOLEAN, void*, BOOLEAN);
QueryDirectoryFn queryDirectory;
const ULONG kFileDirectoryInformation = 1;
const ULONG kFileBasicInformation = 4;
const ULONG kFileNameInformation = 9;
const ULONG kFileDispositionInformation = 13;
const ULONG kFileDispositionInformationEx = 64;
const ULONG kDispositionDelete = 1, kDispositionPosix = 2, kDispositionIgnoreReadOnly = 0x10;

struct DirectoryInformation {
    ULONG next, index;
    LARGE_INTEGER times[4], size, allocated;
    ULONG attributes, nameBytes;
    WCHAR name[MAX_PATH];
};

struct BasicInformation {
    LARGE_INTEGER times[4]; // 0: left as they are
    ULONG attributes;
};

// A handle's path on its volume ("\Users\...\capsel-0123abcd\a.txt"); the
// folder's own is taken at the start of each pass.
struct NameInformation {
    ULONG bytes;
    WCHAR name[kTreePathSize];
} handleName;
WCHAR folderName[kTreePathSize];
ULONG folderNameBytes;

bool IsDotName(const WCHAR* name) {
    return name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]));
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool QueryName(HANDLE file) {
    ULONG_PTR status[2];
    return !queryFile(file, status, &handleName, sizeof handleName, kFileNameInformation);
}

// Whether an entry's handle is the file that the walk names: the folder's
// volume path, then the walk's path below the folder (treePath from `top`).
// Windows opens a link itself and shows it as one (FILE_ATTRIBUTE_REPARSE_POINT).
// Wine 8 cannot: it opens what a Unix link leads to, shows a link to a file
// as a plain file and a link to a folder as a plain folder (the reparse point
// attribute appears in a search only), and a handle deletes what it leads
// to. Only the handle's name tells: it is the target's. Such an entry is left.
// Wine's names drop the dots and spaces that end a name ("a." is "a"); where
// the walk's name has such an end after other characters, the handle's name
// may lack it: the file is then still inside the folder.
bool IsWalkedEntry(HANDLE file, int top) {
    if (!QueryName(file) || handleName.bytes < folderNameBytes ||
        memcmp(handleName.name, folderName, folderNameBytes))
        return false;
    const WCHAR* name = handleName.name + folderNameBytes / sizeof(WCHAR);
    const WCHAR* end = handleName.name + handleName.bytes / sizeof(WCHAR);
    for (const WCHAR* walked = treePath + top;;) {
        if (*walked == (name < end ? *name : 0)) {
            if (!*walked) return true;
            walked++, name++;
            continue;
        }
        const WCHAR* run = walked;
        while (*run == L'.' || *run == L' ')
            run++;
        if (run == walked || walked[-1] == L'\\' || (*run && *run != L'\\')) return false;
        walked = run;
    }
}

// Deletes the open file or empty folder; false when it stays.
bool Dispose(HANDLE file, DWORD attributes, DWORD links) {
    ULONG_PTR status[2];
    // Windows 10 deletes a read-only file as it stands, and its name at once
    // even when another program holds it open.
    ULONG flags = kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly;
    if (!setFile(file, status, &flags, sizeof flags, kFileDispositionInformationEx)) return true;
    // Older systems and Wine (8 knows no FileDispositionInformationEx) refuse
    // a read-only file: its attribute goes first, unless another name shares
    // it, which would then lose it too.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (links > 1) return false;
        BasicInformation basic = {};
        basic.attributes = FILE_ATTRIBUTE_NORMAL;
        setFile(file, status, &basic, sizeof basic, kFileBasicInformation);
    }
    flags = kDispositionDelete; // the first byte, TRUE
    return !setFile(file, status, &flags, sizeof flags, kFileDispositionInformation);
}

bool RemoveContents(HANDLE folder, int length, int top, int depth);

// Removes the entry at treePath, which ends at `end`: a folder with what it
// holds, a link as itself. False when anything stays.
bool RemoveEntry(DWORD listed, int end, int top, int depth) {
    DWORD access = kRemovalAccess | (listed & FILE_ATTRIBUTE_DIRECTORY ? FILE_LIST_DIRECTORY : 0);
    HANDLE file =
        CreateFileW(treePath, access, kShareAllButDelete, 0, OPEN_EXISTING, kOpenAsItself, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool gone = GetFileInformationByHandle(file, &info) && IsWalkedEntry(file, top);
    if (gone) {
        DWORD attributes = info.dwFileAttributes;
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
            FILE_ATTRIBUTE_DIRECTORY)
            gone = RemoveContents(file, end, top, depth + 1);
        gone = gone && Dispose(file, attributes, info.nNumberOfLinks);
    }
    CloseHandle(file);
    return gone;
}

// Empties the open folder whose path takes the first length characters of
// treePath; leaves treePath as it found it. Its entries are listed from the
// handle, never by path again. True when nothing stays.
bool RemoveContents(HANDLE folder, int length, int top, int depth) {
    if (depth > kDeepest || length + 2 + MAX_PATH >= kTreePathSize) return false;
    bool emptied = true;
    treePath[length] = L'\\';
    DirectoryInformation entry;
    ULONG_PTR status[2];
    while (!queryDirectory(folder, 0, 0, 0, status, &entry, sizeof entry - sizeof(WCHAR),
                           kFileDirectoryInformation, TRUE, 0, FALSE)) {
        WCHAR* name = entry.name;
        name[entry.nameBytes / sizeof(WCHAR)] = 0;
        if (IsDotName(name)) continue;
        lstrcpyW(treePath + length + 1, name);
        if (!RemoveEntry(entry.attributes, length + 1 + lstrlenW(name), top, depth))
            emptied = false;
    }
    treePath[length] = 0;
    return emptied;
}

// The folder at treePath, opened as itself with `access`, if it is still the
// folder that was made; 0 otherwise.
HANDLE OpenMadeFolder(DWORD access) {
    HANDLE folder =
        CreateFileW(treePath, access, kShareAllButDelete, 0, OPEN_EXISTING, kOpenAsItself, 0);
    if (folder == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION now;
    if (GetFileInformationByHandle(folder, &now) && SameFile(now, made) &&
        !(now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return folder;
    CloseHandle(folder);
    return 0;
}

template <typename Fn> Fn Lookup(HMODULE module, const char* name) {
    return (Fn)(void*)GetProcAddress(module, name);
}

} // namespace

bool MakeTempFolder(char* path, unsigned size, char* reason, unsigned reasonSize) {
    char base[MAX_PATH] = "";
    DWORD n = GetTempPathA(MAX_PATH, base);
    DWORD error = n ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
    // The name takes 15 more characters; the run needs room below it.
    if (n && n + 15 < size && n + 15 < MAX_PATH - 16) {
        DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 12);
        for (int i = 0; i < 100; i++) {
            wsprintfA(path, "%scapsel-%08lx", base, seed + i * 0x9E3779B1u);
            if (CreateDirectoryA(path, 0)) {
                HANDLE folder = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAllButDelete, 0,
                                            OPEN_EXISTING, kOpenAsItself, 0);
                if (folder != INVALID_HANDLE_VALUE) {
                    madeKnown = GetFileInformationByHandle(folder, &made);
                    CloseHandle(folder);
                }
                return true;
            }
            error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) break;
        }
    }
    lstrcpynA(path, base, size);
    SystemErrorText(error, reason, reasonSize);
    return false;
}

void RemoveTempFolder(const char* path) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    queryFile = Lookup<FileInformationFn>(ntdll, "NtQueryInformationFile");
    setFile = Lookup<FileInformationFn>(ntdll, "NtSetInformationFile");
    queryDirectory = Lookup<QueryDirectoryFn>(ntdll, "NtQueryDirectoryFile");
    if (!madeKnown || !queryFile || !setFile || !queryDirectory) return;
    // "\\?\C:\..." or, for a share, "\\?\UNC\server\...".
    bool share = path[0] == '\\' && path[1] == '\\';
    lstrcpyW(treePath, share ? L"\\\\?\\UNC" : L"\\\\?\\");
    int prefix = lstrlenW(treePath);
    int n = MultiByteToWideChar(CP_ACP, 0, path + share, -1, treePath + prefix, MAX_PATH);
    if (n <= 1) return;
    int top = prefix + n - 1;
    // A program's child may still hold a file for a moment after it ends.
    // Each pass first makes sure that the path still leads to the folder that
    // was made, and holds it (see kShareAllButDelete) while it empties it;
    // without DELETE access, so that a program still running there (its
    // current folder) does not keep the pass out. The folder itself goes
    // through a second handle, checked the same way.
    for (int i = 0; i < kRemovalTries; i++) {
        HANDLE folder = OpenMadeFolder(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
        if (!folder) return;
        bool emptied = QueryName(folder);
        folderNameBytes = handleName.bytes;
        memcpy(folderName, handleName.name, folderNameBytes);
        emptied = emptied && RemoveContents(folder, top, top, 0);
        CloseHandle(folder);
        if (emptied && (folder = OpenMadeFolder(kRemovalAccess)) != 0) {
            emptied = Dispose(folder, made.dwFileAttributes, 1);
            CloseHandle(folder);
            if (emptied) return;
        }
        Sleep(100);
    }
}
