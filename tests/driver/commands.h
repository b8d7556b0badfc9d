// The driver's commands, one handler per request. Each takes the parsed request
// and returns the reply line (without its line feed). Windows are given and
// answered as decimal handles, times in milliseconds, colours as [r,g,b].
//
// Programs
//   start cmdline= [app=] [cwd=] [env=NAME=VALUE]... [stdin=] [stdout=] [stderr=]
//         [hold=TEXT | hold_call=FUNCTION [hold_count=N]]
//                                   -> pid (the program runs in a job object;
//                                      with hold, it stands still when it
//                                      first opens a file whose name has TEXT,
//                                      with hold_call at its N-th call of that
//                                      kernel32 function)
//   held pid= timeout=              -> held (and name) or held false, exited
//   release pid= [hold=TEXT]        -> the held program goes on (to be held
//                                      again at a file whose name has TEXT)
//   wait pid= timeout=              -> exited, code
//   kill pid=                       -> was_running; killall -> killed [pids]
//   processes [under=pid]           -> processes [{pid,parent,exe,ours}]
// Windows (a window is described by hwnd, pid, tid, class, text, visible,
// enabled, style, exstyle, rect, client; top-level: owner; controls: id,
// parent; focused; dialogs: defid; statics: has_icon, font; buttons: check)
//   windows [pid=] [visible=0]      -> windows [...]
//   window hwnd=                    -> window
//   wait_window [pid=] [class=] [title=] [title_has=] [owner=] [exclude=h,h]
//               [visible=0] timeout= -> window; on timeout ok false and windows
//   wait_gone hwnd= timeout=        -> destroyed (it is gone or hidden)
//   controls hwnd=                  -> window, controls [...]
// Input (posted input then waits for the round trip unless sync=0; answers
// synced and gone)
//   press hwnd=   (a button; refused if hidden or disabled)
//   command hwnd= id=   key hwnd= vk= [up=1]   type hwnd= text=
//   close hwnd=   syscommand hwnd= [cmd=]   click hwnd= x= y= | click hwnd= nc=1
//   settext hwnd= text=             -> set
//   send hwnd= msg= [wparam=] [lparam=]   (numbers only, no pointers) -> result
//   mouse x= y= [action=click|down|up|move] [hwnd= to sync]
//   keyinput vk= [up=1]             -> down (GetAsyncKeyState afterwards)
//   sync hwnd=
// Screen
//   syscolor index=  pixel x= y=  -> rgb;   icon hwnd= -> icon (name or null),
//   scores;   screen -> width, height
//   textsize face= height= [charset=] text= [width=] -> cx, cy, dpi
// Drives
//   mount letter= path= [type=floppy|hd|cdrom|none]   volume root= -> type, label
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

// SendMessageTimeout with a short timeout; false when the window's thread did
// not answer, now or earlier in the same request (see ForgetSilentThreads).
bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* answer);
// Called before each request.
void ForgetSilentThreads();

// The JSON object describing a window (top-level or control).
JsonObject DescribeWindow(HWND window);
std::string WindowText(HWND window);
std::string WindowClass(HWND window);

// processes.cpp
std::string CmdStart(const Request&);
std::string CmdWait(const Request&);
std::string CmdHeld(const Request&);
std::string CmdRelease(const Request&);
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
std::string CmdSend(const Request&);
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
std::string CmdTextSize(const Request&);

// drives.cpp
std::string CmdMount(const Request&);
std::string CmdVolume(const Request&);
std::string CmdVolume(const Request&);
