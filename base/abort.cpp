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
    longjmp(currentAbortPoint->resume, code);
}

void FatalErrorInCoding(const char* text, TextCoding coding) {
    ui.ShowMessage(text, kBoxOk | kBoxIconError, coding);
    RaiseAbort(AbortFailed);
}

void FatalError(const char* text) {
    FatalErrorInCoding(text, kAnsiText);
}

void HeaderCorrupt() {
    FatalError(kHeaderCorruptText);
}

bool AskOkCancel(const char* text) {
    return ui.ShowMessage(text, kBoxOkCancel, kAnsiText) == kAnswerOk;
}
