#include "base/abort.h"

#include <stdarg.h>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/entry_name.h"
#include "image/string_table.h"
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

namespace {

[[noreturn]] void ShowFatal(const char* text, TextCoding coding) {
    ui.ShowMessage(text, kBoxOk | kBoxIconError, coding);
    RaiseAbort(AbortFailed);
}

} // namespace

void FatalError(const char* text) {
    ShowFatal(text, kAnsiText);
}

void HeaderCorrupt() {
    FatalError(kHeaderCorruptText);
}

void ReadError(int code) {
    FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgReadError), imagePath);
    uint32_t used = TextLength(messageBuffer);
    FormatText(messageBuffer + used, sizeof messageBuffer - used, " <%d>", code);
    FatalError(messageBuffer);
}

void FatalMessage(int slot, ...) {
    va_list args;
    va_start(args, slot);
    FormatTextV(messageBuffer, sizeof messageBuffer, StringTableEntry(slot), args);
    va_end(args);
    FatalEntryError(messageBuffer);
}

void FatalEntryError(const char* text) {
    ShowFatal(text, entryCoding);
}

bool AskOkCancel(const char* text) {
    return ui.ShowMessage(text, kBoxOkCancel, kAnsiText) == kAnswerOk;
}
