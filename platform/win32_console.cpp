// Console facts on Windows. The NUL device is a character device too, so only
// a real console counts as a terminal.
#include <windows.h>

#include "platform/console.h"

bool ReadSecretLine(const char* prompt, char* buffer, unsigned size) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(in, &mode) || size == 0) return false;
    // Echo goes off before the prompt shows, so nothing typed after it echoes.
    SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
    DWORD shown;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), prompt, lstrlenA(prompt), &shown, 0);
    DWORD got = 0;
    BOOL ok = ReadConsoleA(in, buffer, size - 1, &got, 0);
    SetConsoleMode(in, mode);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, 0);
    if (!ok) return false;
    while (got && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r'))
        got--;
    buffer[got] = 0;
    return true;
}

bool StdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
