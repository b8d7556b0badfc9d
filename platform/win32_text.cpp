#include "platform/win32_text.h"

bool WidenText(const char* text, TextCoding coding, WCHAR* out, int size) {
    // A path must never be created from a guess: UTF-8 that does not decode is
    // refused (the engine has checked it before). ANSI text has no invalid bytes
    // in single-byte code pages; a stray lead byte shows as a replacement.
    bool utf8 = coding == kUtf8Text;
    if (MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, utf8 ? MB_ERR_INVALID_CHARS : 0, text, -1, out,
                            size) != 0)
        return true;
    out[0] = 0;
    return false;
}

void SystemErrorText(DWORD error, char* text, DWORD size) {
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0, error, 0,
                        text, size, 0))
        wsprintfA(text, "error %lu", error);
}
