// cmdline-recorder.exe: a stand-in for a program that another one starts. It
// writes the command line it was given to a file named like itself with
// ".cmdline" appended, and ends. The file appears whole (written under another
// name first), so a test that sees it can read it. A command line that ends
// in "/exit:N" makes it end with exit code N (else 0).
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH + 16], part[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    lstrcpyA(path + length, ".cmdline");
    lstrcpyA(part, path);
    lstrcatA(part, ".part");
    HANDLE file = CreateFileA(part, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    const char* line = GetCommandLineA();
    DWORD written = 0;
    BOOL ok = WriteFile(file, line, lstrlenA(line), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING)) return 3;
    int code = 0;
    const char* tail = line + lstrlenA(line);
    while (tail > line && tail[-1] >= '0' && tail[-1] <= '9')
        tail--;
    if (tail - line >= 6 && CompareStringA(LOCALE_INVARIANT, 0, tail - 6, 6, "/exit:", 6) == 2)
        for (; *tail; tail++)
            code = code * 10 + (*tail - '0');
    return code;
}
