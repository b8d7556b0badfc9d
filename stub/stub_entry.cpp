// The stub's process entry, in place of the C runtime's start-up: the command
// tail goes to RunStub, whose answer is the exit code.
#include "stub/run_stub.h"
#include "stub/switches.h"

extern "C" void __stdcall ProgramEntry() {
    ExitProcess((UINT)RunStub(GetModuleHandleA(0), CommandTail(GetCommandLineA())));
}
