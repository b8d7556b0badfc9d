// What the engine takes from a program that links it: the user port and the
// configuration record. The fuzzers answer every question without a user.
#include "fuzz/engine_glue.h"

#include "base/abort.h"
#include "extract/engine_start.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "platform/ui_port.h"

SfxConfig sfxConfig;
int (*diskPromptForFuzzing)(const char* text, unsigned type);

namespace {

int AnswerWithoutAsking(const char* text, unsigned type, TextCoding) {
    switch (type & 0xF) {
    case kBoxAbortRetryIgnore:
    case kBoxOkCancel:
        if (diskPromptForFuzzing) return diskPromptForFuzzing(text, type);
        return kAnswerOk;
    case kBoxYesNo:
    case kBoxYesNoCancel:
        return kAnswerYes;
    default:
        return kAnswerOk;
    }
}
bool NeverAbort(bool) {
    return false;
}
void NoProgress(unsigned, bool) {}
void NoStatus(const char*, TextCoding) {}
void NoCursor(bool) {}

} // namespace

UiPort ui = {AnswerWithoutAsking, NeverAbort, NoProgress, NoStatus, NoCursor};

void EngineStartForFuzzing() {
    AbortPoint point;
    PushAbortPoint(point);
    if (setjmp(point.resume) != 0) __builtin_trap();
    EngineStart();
    DisarmAbortPoint(point);
}
