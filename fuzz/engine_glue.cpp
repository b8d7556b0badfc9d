// What the engine takes from a program that links it: the user port and the
// configuration record. The fuzzers answer every question without a user.
#include "fuzz/engine_glue.h"

#include "extract/engine.h"

SfxConfig sfxConfig;
int (*diskPromptForFuzzing)(unsigned disk, bool unlabelled, const char* text);

namespace {

int AnswerWithoutAsking(const char*, unsigned type, TextCoding, TextSpan) {
    switch (type & 0xF) {
    case kBoxYesNo:
    case kBoxYesNoCancel:
        return kAnswerYes;
    default:
        return kAnswerOk;
    }
}
int DiskWithoutAsking(unsigned disk, bool unlabelled, const char* text) {
    if (diskPromptForFuzzing) return diskPromptForFuzzing(disk, unlabelled, text);
    return kAnswerOk;
}
int OverwriteWithoutAsking(const char*, const char*, TextCoding) {
    return kAnswerYes;
}
bool NeverAbort(bool) {
    return false;
}
void NoProgress(unsigned, bool) {}
void NoStatus(const char*, TextCoding) {}
void NoCursor(bool) {}

} // namespace

UiPort ui = {
    .ShowMessage = AnswerWithoutAsking,
    .AskForDisk = DiskWithoutAsking,
    .AskOverwrite = OverwriteWithoutAsking,
    .PollAbort = NeverAbort,
    .Progress = NoProgress,
    .EntryStatus = NoStatus,
    .SetWaitCursor = NoCursor,
};

void EngineStartForFuzzing() {
    if (!StartEngine()) __builtin_trap();
}
