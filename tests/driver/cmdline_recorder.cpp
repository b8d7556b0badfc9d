// cmdline-recorder.exe: a stand-in for a program that another one starts. It
// writes the command line it was given to a file named like itself with
// ".cmdline" appended, and ends. The file appears whole (written under another
// name first), so a test that sees it can read it. A command line that ends
// in "/exit:N" makes it end with exit code N (else 0).
//
// For a program that runs from a folder removed after it ends, the variable
// RECORD_TO names a folder where the file goes instead; it then holds a
// second line, the current folder, and the program leaves a read-only file
// "left.txt" in its current folder, as an installer's own files would be. With
// RECORD_WAIT_FOR, it waits (at most 60 s) until that file exists before it
// ends.
#include <windows.h>

namespace {

bool Write(HANDLE file, const char* text) {
    DWORD written = 0;
    return WriteFile(file, text, lstrlenA(text), &written, nullptr) != 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH + 16], part[MAX_PATH + 16], folder[MAX_PATH], wait[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    DWORD outside = GetEnvironmentVariableA("RECORD_TO", folder, MAX_PATH - 20);
    if (outside && outside < MAX_PATH - 20) {
        char* name = path + length;
        while (name > path && name[-1] != '\\')
            name--;
        wsprintfA(part, "%s\\%s", folder, name);
        lstrcpyA(path, part);
        length = lstrlenA(path);
    }
    lstrcpyA(path + length, ".cmdline");
    lstrcpyA(part, path);
    lstrcatA(part, ".part");
    HANDLE file = CreateFileA(part, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    const char* line = GetCommandLineA();
    bool ok = Write(file, line);
    if (outside) {
        GetCurrentDirectoryA(MAX_PATH, folder);
        ok = ok && Write(file, "\n") && Write(file, folder);
        HANDLE left = CreateFileA("left.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_READONLY, nullptr);
        ok = ok && left != INVALID_HANDLE_VALUE && Write(left, "left by the program");
        CloseHandle(left);
    }
    CloseHandle(file);
    if (!ok || !MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING)) return 3;
    if (GetEnvironmentVariableA("RECORD_WAIT_FOR", wait, MAX_PATH))
        for (int i = 0; i < 600 && GetFileAttributesA(wait) == INVALID_FILE_ATTRIBUTES; i++)
            Sleep(100);
    int code = 0;
    const char* tail = line + lstrlenA(line);
    while (tail > line && tail[-1] >= '0' && tail[-1] <= '9')
        tail--;
    if (tail - line >= 6 && CompareStringA(LOCALE_INVARIANT, 0, tail - 6, 6, "/exit:", 6) == 2)
        for (; *tail; tail++)
            code = code * 10 + (*tail - '0');
    return code;
}
