// Text for the system's wide-character calls. The stub's own texts and
// unmarked names are in the ANSI code page; names marked as UTF-8 are UTF-8.
#pragma once
#include <windows.h>

#include "platform/platform.h"

// Converts NUL-terminated text in `coding` into out (size characters,
// terminator included); false, with out empty, when it does not fit or is not
// valid in its coding.
bool WidenText(const char* text, TextCoding coding, WCHAR* out, int size);

// The system's text for an error number into text (size bytes), or "error N"
// when it has none.
void SystemErrorText(DWORD error, char* text, DWORD size);
