// Links the engine into a fuzzer: defines `ui` (a user who answers every
// question with Yes or OK and never aborts) and `sfxConfig` (all zero).
#pragma once

// Starts the engine as the stub's start-up does (extract/engine_start.h): the
// messages of a run are looked up in its string table. Traps if it fails.
void EngineStartForFuzzing();

// When set, the disk prompts (the Abort/Retry/Ignore and OK/Cancel boxes) go
// to it instead, as the tool's console sends them to AnswerDiskPrompt.
extern int (*diskPromptForFuzzing)(const char* text, unsigned type);
