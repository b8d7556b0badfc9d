// Error reporting and the abort mechanism.
//
// A fatal condition shows one box and leaves through the innermost armed
// AbortPoint; it never returns to the code that found it. The AbortPoint is
// setjmp/longjmp, not a C++ exception (an unwinder would triple the stub), so
// no frame between arming and raising may hold an object with a destructor.
//
// This layer takes the text it shows; the messages that look up their text in
// the string table live with the parts that raise them (extract/messages.h).
#pragma once
#include <setjmp.h>

#include "platform/platform.h"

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
// FatalError for a text in the given coding.
[[noreturn]] void FatalErrorInCoding(const char* text, TextCoding coding);
// FatalError with the built-in header-corrupt text.
[[noreturn]] void HeaderCorrupt();
// OK/Cancel question; true for OK.
bool AskOkCancel(const char* text);

extern const char kHeaderCorruptText[];
extern const char kMessageCaption[];
