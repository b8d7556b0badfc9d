// Starting a program that the driver holds still when it opens a chosen file
// (debug_hold.cpp).
#pragma once

#include <windows.h>

#include <string>

struct DebugHold;

// Where the program stands still: when it first opens a file whose name
// contains `fileText` (case-insensitive), or, with `function` (a function of
// kernel32, such as SetFileTime), at its `count`-th call of it.
struct HoldAt {
    std::wstring fileText;
    std::string function;
    long count;
};

// Starts the program suspended, as CreateProcessW with CREATE_SUSPENDED
// would, under the driver's debugger, to be held where `at` says. Null and
// *error on failure.
DebugHold* StartHeld(const std::wstring& app, std::wstring commandLine, const std::wstring& cwd,
                     const std::wstring& environment, const STARTUPINFOW& si, const HoldAt& at,
                     PROCESS_INFORMATION* pi, DWORD* error);
// True (and the file's name) once the program stands held, within the
// timeout; false when it is not held by then or has ended without a hold.
bool WaitHeld(DebugHold* hold, DWORD timeoutMs, std::string* name);
// Lets the program go on, now or (not held yet) from then on without a hold.
// With `next` (file holds only), a held program is held again when it first
// opens a file whose name contains that.
void ReleaseHold(DebugHold* hold, const std::wstring& next = std::wstring());
