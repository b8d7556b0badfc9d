// What the engine takes from a program that links it: the user port and the
// configuration record. The fuzzers answer every question without a user.
#include "fuzz/engine_glue.h"

#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/password.h"
#include "extract/run_state.h"

// Zero-filled static storage until RunEngineForFuzzing copies each run's config into it, before
// ApplyImageConfig.
SfxConfig sfxConfig;
// Null until a fuzzer sets it; DiskWithoutAsking checks it on every prompt.
int (*diskPromptForFuzzing)(unsigned disk, bool unlabelled, const char* text);

namespace {

int AnswerWithoutAsking(const char*, unsigned type, TextCoding, TextSpan) {
    // The box kind sits in the low four bits: yes/no boxes answer Yes so the run goes on, and
    // every other kind answers OK.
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
// Returning false means no abort poll ever stops a run.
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

int RunEngineForFuzzing(const SfxConfig& config, const char* image) {
    sfxConfig = config;
    ApplyImageConfig();
    // Resets what an earlier input may have left, so each run starts as a fresh start does.
    currentDisk = 1;
    passwordHeld = false;
    overwriteWithoutPrompt = false;
    outputFile = 0;
    CopyText(imagePath, sizeof imagePath, image);
    CopyText(defaultFolder, sizeof defaultFolder, "C:\\OUT");
    // For a set, nothing is opened here, because the engine opens its disks itself.
    imageFile = multiDisk ? 0 : platform.OpenImage(imagePath);
    int result = RunExtraction();
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
    // Cleared so the next input does not inherit a set's flags or volume count.
    multiDisk = exeNaming = volumesBeside = false;
    volumeLeft = kFileError;
    return result;
}
