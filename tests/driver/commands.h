// The driver's commands, one handler per request. Each takes the parsed request
// and returns the reply line (without its line feed).
#pragma once

#include "tests/driver/protocol.h"

using CommandHandler = std::string (*)(const Request&);

struct CommandEntry {
    const char* name;
    CommandHandler run;
};

// {"ok":true, ...fields}
std::string Reply(const JsonObject& fields = JsonObject());
// {"ok":false,"error":why, ...fields}
std::string Fail(const std::string& why, const JsonObject& fields = JsonObject());
// The last Win32 error as text, for replies.
std::string LastError(const char* what);

// Sends WM_NULL to `window` after a short pause, so that what was posted to its
// thread before has been taken off the queue; false when the thread did not
// answer within `timeoutMs`.
bool WaitRoundTrip(HWND window, DWORD timeoutMs);

// The JSON object describing a window (top-level or control).
JsonObject DescribeWindow(HWND window);
std::string WindowText(HWND window);
std::string WindowClass(HWND window);

// processes.cpp
std::string CmdStart(const Request&);
std::string CmdWait(const Request&);
std::string CmdKill(const Request&);
std::string CmdKillAll(const Request&);
std::string CmdProcesses(const Request&);
void KillAllStarted();

// windows.cpp
std::string CmdWindows(const Request&);
std::string CmdWindow(const Request&);
std::string CmdWaitWindow(const Request&);
std::string CmdWaitGone(const Request&);
std::string CmdControls(const Request&);

// input.cpp
std::string CmdPress(const Request&);
std::string CmdCommand(const Request&);
std::string CmdKey(const Request&);
std::string CmdType(const Request&);
std::string CmdSetText(const Request&);
std::string CmdClose(const Request&);
std::string CmdSysCommand(const Request&);
std::string CmdClick(const Request&);
std::string CmdMouse(const Request&);
std::string CmdKeyInput(const Request&);
std::string CmdSync(const Request&);

// screen.cpp
std::string CmdSysColor(const Request&);
std::string CmdPixel(const Request&);
std::string CmdIcon(const Request&);
std::string CmdScreenSize(const Request&);

// drives.cpp
std::string CmdMount(const Request&);
std::string CmdVolume(const Request&);
std::string CmdVolume(const Request&);
