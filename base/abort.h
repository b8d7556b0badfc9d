// Error reporting and the abort mechanism.
//
// A fatal condition shows one box and leaves through the innermost armed
// AbortPoint; it never returns to the code that found it. The AbortPoint is
// setjmp/longjmp, not a C++ exception (an unwinder would triple the stub), so
// no frame between arming and raising may hold an object with a destructor.
#pragma once
#include <setjmp.h>

enum AbortCode { AbortNone = 0, AbortCancelled = 1, AbortFailed = 2 };

struct AbortPoint {
    jmp_buf resume;
    AbortPoint* outer; // the point in force before this one was armed
};

extern AbortPoint* currentAbortPoint;

// Arming is two steps in the arming function itself:
//     PushAbortPoint(point);
//     int code = setjmp(point.resume); // 0 now, the raised code later
// and DisarmAbortPoint(point) before that function returns, by either path.
inline void PushAbortPoint(AbortPoint& point) {
    point.outer = currentAbortPoint;
    currentAbortPoint = &point;
}
inline void DisarmAbortPoint(AbortPoint& point) {
    currentAbortPoint = point.outer;
}

[[noreturn]] void RaiseAbort(int code);
// Error box with `text` (ANSI), then AbortFailed.
[[noreturn]] void FatalError(const char* text);
// FatalError with the built-in header-corrupt text.
[[noreturn]] void HeaderCorrupt();
// Message 36 with imagePath and " <code>", then FatalError.
[[noreturn]] void ReadError(int code);
// FatalError for a text that names the current entry, shown in its coding.
[[noreturn]] void FatalEntryError(const char* text);
// Formats a message slot about the current entry with its arguments into
// messageBuffer, then shows it as FatalError does, in the entry's coding:
// the arguments name the entry or its path.
[[noreturn]] void FatalMessage(int slot, ...);
// OK/Cancel question; true for OK.
bool AskOkCancel(const char* text);

extern const char kHeaderCorruptText[];
extern const char kMessageCaption[];
