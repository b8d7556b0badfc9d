// The program an image starts after a completed run (RunAfterExtract).
#pragma once
#include <stdint.h>

// Copies the program of a run command (quoted, or up to the first space) into
// program, of size bytes, with "\\" separators; answers its arguments.
const char* SplitRunCommand(const char* command, char* program, uint32_t size);
// A program name that stays inside the destination: safe as an entry name
// (CheckNameSafety). A leading separator joins as in an entry name; the
// builder refuses it and an empty name for clarity, the stub need not.
bool IsSafeProgramName(const char* program);

// Set by a run that writes the program's file (an entry of the program's name,
// compared as the builder does: ASCII letters in either case, either
// separator); a file kept at the overwrite question, or one the archive does
// not hold, leaves it clear. Each run starts with it clear.
extern bool runProgramWritten;
// Whether the entry name of `length` bytes in entryPath (in entryCoding, not
// yet joined to the destination) names the program of runCommand.
bool NamesRunProgram(uint32_t length);

// Splits runCommand into the program (quoted or up to the first space) and
// its arguments, checks the program's name as an entry name, and starts it
// from the destination folder in defaultFolder, only when the run wrote it
// (runProgramWritten). The exit code the process ends with: 0 once started,
// the program's own with RunWaits or TempFolder, 2 (after a box naming it and
// the reason) when the name is unsafe, the run did not write it or it cannot
// be started.
int StartRunProgram();
