#include "stub/temp_folder.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace {

// The walk needs room for whatever the program made below the folder, deeper
// than MAX_PATH too: one path buffer in zero-filled static storage, "\\?\"
// first, grows and shrinks as the walk goes down and up.
const int kTreePathSize = 32768;
WCHAR treePath[kTreePathSize];
// Each level keeps a search record on the stack.
const int kDeepest = 200;
const int kRemovalTries = 5;

bool IsDotName(const WCHAR* name) {
    return name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]));
}

// Empties the folder whose path takes the first length characters of
// treePath; leaves treePath as it found it.
void RemoveContents(int length, int depth) {
    if (depth > kDeepest || length + 2 + MAX_PATH >= kTreePathSize) return;
    lstrcpyW(treePath + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(treePath, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (IsDotName(found.cFileName)) continue;
            int end = length + 1 + lstrlenW(found.cFileName);
            lstrcpyW(treePath + length + 1, found.cFileName);
            DWORD attributes = found.dwFileAttributes;
            bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!link) RemoveContents(end, depth + 1);
                RemoveDirectoryW(treePath);
            } else {
                if ((attributes & FILE_ATTRIBUTE_READONLY) && !link)
                    SetFileAttributesW(treePath, FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(treePath);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    treePath[length] = 0;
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
            if (CreateDirectoryA(path, 0)) return true;
            error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) break;
        }
    }
    lstrcpynA(path, base, size);
    SystemErrorText(error, reason, reasonSize);
    return false;
}

void RemoveTempFolder(const char* path) {
    // "\\?\C:\..." or, for a share, "\\?\UNC\server\...".
    bool share = path[0] == '\\' && path[1] == '\\';
    lstrcpyW(treePath, share ? L"\\\\?\\UNC" : L"\\\\?\\");
    int prefix = lstrlenW(treePath);
    int n = MultiByteToWideChar(CP_ACP, 0, path + share, -1, treePath + prefix, MAX_PATH);
    if (n <= 1) return;
    // A program's child may still hold a file for a moment after it ends.
    for (int i = 0; i < kRemovalTries; i++) {
        RemoveContents(prefix + n - 1, 0);
        if (RemoveDirectoryW(treePath)) return;
        Sleep(100);
    }
}
