// Error reporting and the abort mechanism.
//
// A fatal condition shows one box and leaves through the innermost armed
// AbortPoint; it never returns to the code that found it. The AbortPoint is
// setjmp/longjmp, not a C++ exception (an unwinder would triple the stub), so
// no frame between arming and raising may hold an object with a destructor.
// The Windows build has its own pair (AbortSetJmp, AbortLongJmp: a few lines
// of assembler in abort.cpp), so that the stub imports no C runtime DLL; the
// POSIX build uses the C library's.
//
// This layer takes the text it shows; the messages that look up their text in
// the string table live with the parts that raise them (extract/messages.h).
#pragma once
#if !defined(_WIN32)
#include <setjmp.h>
#endif

#include "platform/ui_port.h"

#if defined(_WIN32)
// The registers a cdecl caller keeps (ebx, esi, edi, ebp), the stack pointer
// and the address to resume at.
typedef unsigned long AbortJmpBuf[6];
extern "C" int AbortSetJmp(AbortJmpBuf resume) __attribute__((returns_twice));
extern "C" [[noreturn]] void AbortLongJmp(AbortJmpBuf resume, int code);
#else
typedef jmp_buf AbortJmpBuf;
#define AbortSetJmp(resume) setjmp(resume)
#define AbortLongJmp(resume, code) longjmp(resume, code)
#endif

enum AbortCode { AbortNone = 0, AbortCancelled = 1, AbortFailed = 2 };

struct AbortPoint {
    AbortJmpBuf resume;
    AbortPoint* outer; // the point in force before this one was armed
};

extern AbortPoint* currentAbortPoint;

// Arming is two steps in the arming function itself:
//     PushAbortPoint(point);
//     int code = AbortSetJmp(point.resume); // 0 now, the raised code later
// and DisarmAbortPoint(point) before that function returns, by either path.
inline void PushAbortPoint(AbortPoint& point) {
    point.outer = currentAbortPoint;
    currentAbortPoint = &point;
}
inline void DisarmAbortPoint(AbortPoint& point) {
    currentAbortPoint = point.outer;
}

[[noreturn]] void RaiseAbort(int code);
// Error box with `text` (ANSI, all of it the message's own wording), then
// AbortFailed.
[[noreturn]] void FatalError(const char* text);
// FatalError for a text in the given coding, `given` marking what the text was
// given (a name, a path: see TextSpan).
[[noreturn]] void FatalErrorInCoding(const char* text, TextCoding coding, TextSpan given);
// FatalError with the built-in header-corrupt text.
[[noreturn]] void HeaderCorrupt();

extern const char kHeaderCorruptText[];
extern const char kMessageCaption[];
