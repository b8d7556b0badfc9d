// Links the engine into a fuzzer: defines `ui` (a user who answers every
// question with Yes or OK and never aborts) and `sfxConfig` (all zero).
#pragma once

// Starts the engine as the stub's start-up does (extract/engine.h): the
// messages of a run are looked up in its string table. Traps if it fails.
void EngineStartForFuzzing();

// When set, the disk prompts (UiPort::AskForDisk) go to it, as the tool's
// console sends them to AnswerDiskPrompt; else they are answered OK.
extern int (*diskPromptForFuzzing)(unsigned disk, bool unlabelled, const char* text);
