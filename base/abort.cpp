#include "base/abort.h"

#include "platform/ui_port.h"

AbortPoint* currentAbortPoint;

const char kHeaderCorruptText[] =
    "Capsel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char kMessageCaption[] = "Capsel Self-Extractor";

void RaiseAbort(int code) {
    // Nothing is armed only if a program forgot its start-up point; ending the
    // process is all that is left then.
    if (!currentAbortPoint) __builtin_trap();
    AbortLongJmp(currentAbortPoint->resume, code);
}

#if defined(_WIN32)
// AbortSetJmp keeps what a cdecl callee must preserve, the stack pointer as
// it will be after the return, and the return address; AbortLongJmp puts them
// back and returns `code` (never 0) from that AbortSetJmp a second time.
asm(".text\n"
    ".globl _AbortSetJmp\n"
    "_AbortSetJmp:\n"
    "    movl 4(%esp), %edx\n"
    "    movl %ebx, 0(%edx)\n"
    "    movl %esi, 4(%edx)\n"
    "    movl %edi, 8(%edx)\n"
    "    movl %ebp, 12(%edx)\n"
    "    leal 4(%esp), %ecx\n"
    "    movl %ecx, 16(%edx)\n"
    "    movl (%esp), %ecx\n"
    "    movl %ecx, 20(%edx)\n"
    "    xorl %eax, %eax\n"
    "    ret\n"
    ".globl _AbortLongJmp\n"
    "_AbortLongJmp:\n"
    "    movl 4(%esp), %edx\n"
    "    movl 8(%esp), %eax\n"
    "    testl %eax, %eax\n"
    "    jnz 1f\n"
    "    incl %eax\n"
    "1:  movl 0(%edx), %ebx\n"
    "    movl 4(%edx), %esi\n"
    "    movl 8(%edx), %edi\n"
    "    movl 12(%edx), %ebp\n"
    "    movl 16(%edx), %esp\n"
    "    jmp *20(%edx)\n");
#endif

void FatalErrorInCoding(const char* text, TextCoding coding, TextSpan given) {
    ui.ShowMessage(text, kBoxOk | kBoxIconError, coding, given);
    RaiseAbort(AbortFailed);
}

void FatalError(const char* text) {
    FatalErrorInCoding(text, kAnsiText, kNoSpan);
}

void HeaderCorrupt() {
    FatalError(kHeaderCorruptText);
}
