// Links the engine into a fuzzer: defines `ui` (a user who answers every
// question with Yes or OK and never aborts) and `sfxConfig` (all zero).
#pragma once

// Starts the engine as the stub's start-up does (extract/engine.h): the
// messages of a run are looked up in its string table. Traps if it fails.
void EngineStartForFuzzing();

// One run of the engine as the stub makes it, on the platform in force: the
// run state as a start leaves it, `config` in force (a set's flags among
// it), the image `image` opened unless the record makes it a set (whose
// disks the engine opens itself), RunExtraction into C:\OUT, then whatever
// it left open closed. Returns RunExtraction's result.
struct SfxConfig;
int RunEngineForFuzzing(const SfxConfig& config, const char* image);

// When set, the disk prompts (UiPort::AskForDisk) go to it, as the tool's
// console sends them to AnswerDiskPrompt; else they are answered OK.
extern int (*diskPromptForFuzzing)(unsigned disk, bool unlabelled, const char* text);
