// Console facts on Windows. The NUL device is a character device too, so only
// a real console counts as a terminal.
#include <windows.h>

#include "platform/console.h"

SecretLineResult ReadSecretLine(const char* prompt, char* buffer, unsigned size) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(in, &mode) || size == 0) return kSecretNotRead;
    // Echo goes off before the prompt shows, so nothing typed after it echoes.
    SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
    DWORD shown;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), prompt, lstrlenA(prompt), &shown, 0);
    // Read in wide characters and handed on in the ANSI code page, as the
    // command line and the stub's prompt give text: the console's own code
    // page (the OEM one) would give other bytes for the same password.
    WCHAR wide[256];
    DWORD got = 0;
    BOOL ok = ReadConsoleW(in, wide, size - 1 < 255 ? size - 1 : 255, &got, 0);
    // A line longer than the buffer stays in the console's input: the rest is
    // read up to its end, with echo still off.
    bool tooLong = false;
    for (bool ended = got && wide[got - 1] == '\n'; ok && got && !ended;) {
        WCHAR rest[64];
        DWORD more = 0;
        if (!ReadConsoleW(in, rest, 64, &more, 0) || more == 0) break;
        ended = rest[more - 1] == '\n';
        for (DWORD i = 0; i < more; i++)
            tooLong = tooLong || (rest[i] != '\r' && rest[i] != '\n');
    }
    SetConsoleMode(in, mode);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, 0);
    if (!ok) return kSecretNotRead;
    while (got && (wide[got - 1] == '\n' || wide[got - 1] == '\r'))
        got--;
    int n = 0;
    if (!tooLong && got) {
        n = WideCharToMultiByte(CP_ACP, 0, wide, (int)got, buffer, (int)size - 1, 0, 0);
        // Longer than the buffer in a double-byte code page.
        tooLong = n == 0;
    }
    SecureZeroMemory(wide, sizeof wide);
    if (tooLong) {
        SecureZeroMemory(buffer, size);
        return kSecretTooLong;
    }
    buffer[n] = 0;
    return kSecretRead;
}

bool StdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
