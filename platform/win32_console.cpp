// Console facts on Windows. The NUL device is a character device too, so only
// a real console counts as a terminal.
#include <windows.h>

#include "platform/console.h"

bool StdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
