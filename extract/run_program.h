// The program an image starts after a completed run (RunAfterExtract).
#pragma once
#include <stdint.h>

// Copies the program of a run command (quoted, or up to the first space) into
// program, of size bytes, with "\\" separators; answers its arguments.
const char* SplitRunCommand(const char* command, char* program, uint32_t size);
// A program name that lies inside the destination: not empty, no leading
// separator, and safe as an entry name (CheckNameSafety).
bool IsSafeProgramName(const char* program);

// Splits runCommand into the program (quoted or up to the first space) and
// its arguments, checks the program's name as an entry name, and starts it
// from the destination folder in defaultFolder. The exit code the process
// ends with: 0 once started, the program's own with RunWaits, 2 (after a box
// naming it and the reason) when the name is unsafe or it cannot be started.
int StartRunProgram();
