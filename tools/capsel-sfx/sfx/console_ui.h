// capsel-sfx's glue to the engine: it defines the record in force (sfxConfig)
// and the user-interface port, here on a console: every box text goes to stderr exactly
// as the box would show it; questions are answered by the options, or asked on
// the terminal when standard input is one.
#pragma once

enum class ExistingFiles { Ask, Overwrite, Skip };

struct ConsoleOptions {
    ExistingFiles existing = ExistingFiles::Ask;
    bool quiet = false;
    // Answers the disk prompts of a multi-disk set (UiPort::AskForDisk); none
    // outside a set.
    int (*diskPrompt)(unsigned disk, bool unlabelled, const char* text) = nullptr;
};

// Installs the console port as `ui` with these options.
void UseConsoleUi(const ConsoleOptions& options);
// A progress line on the terminal during a run (not with quiet, nor without
// a terminal): started before the run, taken away after it.
void StartConsoleProgress();
void EndConsoleProgress();
