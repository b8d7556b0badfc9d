// The stub's process: start-up, the main dialog and teardown.
#pragma once
#include <windows.h>

// Runs the self-extractor with the command tail (changed in place by the
// switches) and answers the process exit code.
int RunStub(HINSTANCE module, char* tail);
