// Links the engine into a fuzzer: defines `ui` (a user who answers every
// question with Yes or OK and never aborts) and `sfxConfig` (all zero).
#pragma once

// Loads the string table from the packed resources, as the stub's start-up
// does; the messages of a run are looked up in it. Traps if it does not load.
void LoadPackedResourcesForFuzzing();

// When set, the disk prompts (the Abort/Retry/Ignore and OK/Cancel boxes) go
// to it instead, as the tool's console sends them to AnswerDiskPrompt.
extern int (*diskPromptForFuzzing)(const char* text, unsigned type);
