// Holding a started program still at a chosen point, whatever the speed of
// the machine: the driver starts it as its debugger, with a breakpoint on the
// system's CreateFileW and CreateFileA (or on another function of kernel32),
// and when the program opens a file whose name holds the wanted text (or
// makes the counted call), the driver leaves that debug event unanswered.
// Every thread of the program then stands still (windows keep what they last
// drew) until the test releases it. Programs that are not held run as
// without the driver.
#include "tests/driver/debug_hold.h"

#include "tests/driver/protocol.h"

#include <cstring>
#include <cwctype>
#include <map>

namespace {

enum class Argument { kWideName, kAnsiName, kNone };

// A breakpoint at the first instruction of one system function.
struct Breakpoint {
    std::string function;
    Argument argument;
    BYTE* address;
    BYTE original;
    bool armed;
};

const BYTE kInt3 = 0xCC;
const DWORD kTrapFlag = 0x100;

} // namespace

struct DebugHold {
    // Set by the starting thread before the debug thread runs.
    std::wstring app, commandLine, cwd, environment;
    STARTUPINFOW si;
    // Answered by the debug thread.
    HANDLE created;
    BOOL ok;
    DWORD error;
    PROCESS_INFORMATION pi;
    // The hold itself.
    std::wstring wanted;
    long callsLeft; // counted calls: the hold comes at the last one
    HANDLE heldEvent, releaseEvent;
    volatile LONG held, released;
    std::wstring nextWanted; // set with rearm before the release event
    volatile LONG rearm;
    std::string heldName;
    Breakpoint breakpoints[2];
    HANDLE process;
    std::map<DWORD, HANDLE> threads;
    DWORD steppingOver; // breakpoint index + 1 being stepped over, 0 if none
};

namespace {

bool Patch(HANDLE process, BYTE* address, BYTE value) {
    DWORD old = 0;
    if (!VirtualProtectEx(process, address, 1, PAGE_EXECUTE_READWRITE, &old)) return false;
    SIZE_T done = 0;
    BOOL ok = WriteProcessMemory(process, address, &value, 1, &done);
    VirtualProtectEx(process, address, 1, old, &old);
    FlushInstructionCache(process, address, 1);
    return ok && done == 1;
}

// The system DLLs lie at the same addresses in every process of a session:
// the driver's own address of a function is the program's, once its code
// there reads the same as the driver's.
void ArmBreakpoints(DebugHold& h) {
    for (Breakpoint& b : h.breakpoints) {
        if (b.armed || !b.address) continue;
        BYTE theirs[16], ours[16];
        SIZE_T got = 0;
        if (!ReadProcessMemory(h.process, b.address, theirs, sizeof theirs, &got) ||
            got != sizeof theirs)
            continue;
        memcpy(ours, b.address, sizeof ours);
        if (memcmp(theirs, ours, sizeof ours) != 0) continue;
        b.original = theirs[0];
        b.armed = Patch(h.process, b.address, kInt3);
    }
}

void DisarmBreakpoints(DebugHold& h) {
    for (Breakpoint& b : h.breakpoints) {
        if (b.armed) Patch(h.process, b.address, b.original);
        b.armed = false;
    }
}

// The name argument of CreateFileW/CreateFileA, as the program passed it.
std::wstring NameArgument(DebugHold& h, const CONTEXT& context, Argument argument) {
    if (argument == Argument::kNone) return std::wstring();
    bool wide = argument == Argument::kWideName;
    DWORD pointer = 0;
    SIZE_T got = 0;
    // At the first instruction the return address is at ESP, the name next.
    if (!ReadProcessMemory(h.process, reinterpret_cast<void*>(context.Esp + 4), &pointer,
                           sizeof pointer, &got))
        return std::wstring();
    std::wstring name;
    for (int i = 0; i < 1024; ++i) {
        BYTE unit[2] = {};
        int size = wide ? 2 : 1;
        if (!ReadProcessMemory(h.process, reinterpret_cast<void*>(pointer + i * size), unit, size,
                               &got))
            break;
        wchar_t c = wide ? static_cast<wchar_t>(unit[0] | unit[1] << 8) : unit[0];
        if (!c) break;
        name += c;
    }
    return name;
}

bool Matches(const std::wstring& name, const std::wstring& wanted) {
    if (wanted.size() > name.size()) return false;
    for (size_t at = 0; at + wanted.size() <= name.size(); ++at) {
        size_t i = 0;
        while (i < wanted.size() && towlower(name[at + i]) == towlower(wanted[i]))
            ++i;
        if (i == wanted.size()) return true;
    }
    return false;
}

HANDLE ThreadOf(DebugHold& h, DWORD tid) {
    auto it = h.threads.find(tid);
    return it == h.threads.end() ? nullptr : it->second;
}

// Answers one breakpoint or single step of ours; false when the exception is
// the program's own.
bool OnTrap(DebugHold& h, const DEBUG_EVENT& event) {
    const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
    HANDLE thread = ThreadOf(h, event.dwThreadId);
    if (!thread) return false;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &context)) return false;

    if (record.ExceptionCode == EXCEPTION_SINGLE_STEP) {
        if (!h.steppingOver) return false;
        Breakpoint& b = h.breakpoints[h.steppingOver - 1];
        h.steppingOver = 0;
        if (!h.released && b.armed) Patch(h.process, b.address, kInt3);
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        Breakpoint& b = h.breakpoints[i];
        if (!b.armed || record.ExceptionAddress != b.address) continue;
        std::wstring name = NameArgument(h, context, b.argument);
        bool wanted = b.argument == Argument::kNone ? --h.callsLeft == 0 : Matches(name, h.wanted);
        if (!h.released && wanted) {
            h.heldName = b.argument == Argument::kNone ? b.function : Narrow(name);
            InterlockedExchange(&h.held, 1);
            SetEvent(h.heldEvent);
            WaitForSingleObject(h.releaseEvent, INFINITE);
            if (!h.rearm) {
                DisarmBreakpoints(h);
                context.Eip = reinterpret_cast<DWORD>(b.address);
                SetThreadContext(thread, &context);
                return true;
            }
            // Held again later, at the next file wanted.
            h.wanted = h.nextWanted;
            h.rearm = 0;
            h.released = 0;
            ResetEvent(h.releaseEvent);
        }
        // Not the wanted file: run the original instruction once, then put
        // the breakpoint back.
        Patch(h.process, b.address, b.original);
        context.Eip = reinterpret_cast<DWORD>(b.address);
        context.EFlags |= kTrapFlag;
        SetThreadContext(thread, &context);
        h.steppingOver = i + 1;
        return true;
    }
    return false;
}

DWORD WINAPI DebugLoop(void* parameter) {
    DebugHold& h = *static_cast<DebugHold*>(parameter);
    h.ok = CreateProcessW(h.app.empty() ? nullptr : h.app.c_str(), &h.commandLine[0], nullptr,
                          nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | DEBUG_ONLY_THIS_PROCESS,
                          h.environment.empty() ? nullptr : &h.environment[0],
                          h.cwd.empty() ? nullptr : h.cwd.c_str(), &h.si, &h.pi);
    h.error = GetLastError();
    SetEvent(h.created);
    if (!h.ok) return 0;
    DuplicateHandle(GetCurrentProcess(), h.pi.hProcess, GetCurrentProcess(), &h.process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    for (;;) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) break;
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            h.threads[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
            if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            h.threads[event.dwThreadId] = event.u.CreateThread.hThread;
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            h.threads.erase(event.dwThreadId);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
            bool ours =
                (code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP) && OnTrap(h, event);
            // The loader's own breakpoint is answered as handled; every other
            // exception goes back to the program's handlers.
            if (!ours && code != EXCEPTION_BREAKPOINT) answer = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        default:
            break;
        }
        if (!h.released) ArmBreakpoints(h);
        bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
        if (exited) break;
    }
    SetEvent(h.heldEvent); // a wait for the hold ends when the program does
    return 0;
}

} // namespace

DebugHold* StartHeld(const std::wstring& app, std::wstring commandLine, const std::wstring& cwd,
                     const std::wstring& environment, const STARTUPINFOW& si, const HoldAt& at,
                     PROCESS_INFORMATION* pi, DWORD* error) {
    DebugHold* h = new DebugHold();
    h->app = app;
    h->commandLine = commandLine;
    h->cwd = cwd;
    h->environment = environment;
    h->si = si;
    h->wanted = at.fileText;
    h->callsLeft = at.count;
    h->created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    h->heldEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    h->releaseEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (at.function.empty()) {
        h->breakpoints[0] = {"CreateFileW", Argument::kWideName, nullptr, 0, false};
        h->breakpoints[1] = {"CreateFileA", Argument::kAnsiName, nullptr, 0, false};
    } else {
        h->breakpoints[0] = {at.function, Argument::kNone, nullptr, 0, false};
        h->breakpoints[1] = {"", Argument::kNone, nullptr, 0, false};
    }
    for (Breakpoint& b : h->breakpoints)
        if (!b.function.empty())
            b.address = reinterpret_cast<BYTE*>(GetProcAddress(kernel, b.function.c_str()));
    if (!h->breakpoints[0].address) {
        *error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    HANDLE thread = CreateThread(nullptr, 0, DebugLoop, h, 0, nullptr);
    if (!thread) {
        *error = GetLastError();
        return nullptr;
    }
    CloseHandle(thread);
    WaitForSingleObject(h->created, INFINITE);
    if (!h->ok) {
        *error = h->error;
        return nullptr;
    }
    *pi = h->pi;
    return h;
}

bool WaitHeld(DebugHold* hold, DWORD timeoutMs, std::string* name) {
    WaitForSingleObject(hold->heldEvent, timeoutMs);
    if (!hold->held) return false;
    *name = hold->heldName;
    return true;
}

void ReleaseHold(DebugHold* hold, const std::wstring& next) {
    if (!next.empty() && hold->held) {
        hold->nextWanted = next;
        hold->rearm = 1;
        hold->held = 0;
        ResetEvent(hold->heldEvent);
    }
    InterlockedExchange(&hold->released, 1);
    SetEvent(hold->releaseEvent);
}
