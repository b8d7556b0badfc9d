// Programs the driver starts: each runs in a job object of its own, so that
// killing it also ends whatever it started in turn.
#include "tests/driver/commands.h"

#include <tlhelp32.h>

#include "tests/driver/debug_hold.h"

#include <map>

namespace {

// One entry per program started: its process handle, the job it was assigned to (null if none
// could be made), and its hold; only KillAllStarted closes the handles.
struct Started {
    HANDLE process;
    HANDLE job;
    DebugHold* hold; // null unless started with hold=
};

// Keyed by process id; every command taking pid= looks the program up here, so a process the
// driver did not start itself is refused.
std::map<DWORD, Started> started;

// An empty path gives the NUL device. The handle is inheritable so the child receives it through
// STARTF_USESTDHANDLES. A named output file is created or truncated; a named input file must
// already exist.
HANDLE OpenStdHandle(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::wstring name = path.empty() ? L"NUL" : Widen(path);
    return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The driver's environment with the `NAME=VALUE` overrides of the request
// applied; an empty VALUE removes the variable.
std::wstring BuildEnvironment(const std::vector<std::string>& overrides) {
    // The block is a run of NUL-terminated "NAME=VALUE" strings ended by an empty string.
    std::vector<std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* at = block; *at; at += wcslen(at) + 1)
        vars.push_back(at);
    FreeEnvironmentStringsW(block);
    for (const std::string& item : overrides) {
        std::wstring entry = Widen(item);
        // The search for '=' starts at index 1 because hidden variables such as "=C:=C:\dir" begin
        // with '='. An item with no '=' takes the whole item as its name, so it only removes a
        // variable.
        size_t eq = entry.find(L'=', 1);
        std::wstring name = entry.substr(0, eq);
        for (size_t i = 0; i < vars.size(); ++i) {
            size_t veq = vars[i].find(L'=', 1);
            // Names compare ordinally and ignore case, so "path=x" replaces "PATH=..."; only the
            // first match is removed.
            if (CompareStringOrdinal(vars[i].c_str(), static_cast<int>(veq), name.c_str(),
                                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                vars.erase(vars.begin() + i);
                break;
            }
        }
        // Only a non-empty value is appended (at the end), so "FOO=" deletes FOO and "FOO=1"
        // replaces it.
        if (eq != std::wstring::npos && eq + 1 < entry.size()) vars.push_back(entry);
    }
    std::wstring out;
    for (const std::wstring& v : vars)
        out += v + L'\0';
    // Each variable keeps its own NUL and one more NUL ends the block, as
    // CREATE_UNICODE_ENVIRONMENT expects; std::wstring holds the embedded NULs.
    return out + L'\0';
}

// A zero-timeout wait: true only while the process handle is not yet signalled.
bool IsRunning(const Started& s) {
    return WaitForSingleObject(s.process, 0) == WAIT_TIMEOUT;
}

void Terminate(Started& s) {
    // A held program stands in a debug event: it ends once let go.
    if (s.hold) ReleaseHold(s.hold);
    // Ending the job takes the program's own children with it; TerminateProcess covers a program
    // without a job or one still running, and the wait of up to 5 s lets it finish before the
    // reply. The handle stays open.
    if (s.job) TerminateJobObject(s.job, 1);
    if (IsRunning(s)) TerminateProcess(s.process, 1);
    WaitForSingleObject(s.process, 5000);
}

} // namespace

// The plain path creates the child suspended so it is in its job before it runs any code or starts
// children; ResumeThread lets it go. The hold path reports its error code through an out
// parameter, and SetLastError lets LastError read that code just as it would after CreateProcess.
std::string CmdStart(const Request& r) {
    std::wstring commandLine = Widen(r.Str("cmdline"));
    if (commandLine.empty()) return Fail("start: no cmdline");
    std::wstring app = Widen(r.Str("app"));
    std::wstring cwd = Widen(r.Str("cwd"));
    std::vector<std::string> env = r.All("env");
    // Without env= the environment pointer is null and the child inherits the driver's
    // environment.
    std::wstring environment = env.empty() ? std::wstring() : BuildEnvironment(env);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = OpenStdHandle(r.Str("stdin"), false);
    si.hStdOutput = OpenStdHandle(r.Str("stdout"), true);
    si.hStdError = OpenStdHandle(r.Str("stderr"), true);
    PROCESS_INFORMATION pi = {};
    DebugHold* hold = nullptr;
    BOOL ok;
    if (r.Has("hold") || r.Has("hold_call")) {
        DWORD code = 0;
        HoldAt at = {Widen(r.Str("hold")), r.Str("hold_call"),
                     static_cast<long>(r.Int("hold_count", 1))};
        hold = StartHeld(app, commandLine, cwd, environment, si, at, &pi, &code);
        ok = hold != nullptr;
        SetLastError(code);
    } else {
        ok = CreateProcessW(app.empty() ? nullptr : app.c_str(), &commandLine[0], nullptr, nullptr,
                            TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                            environment.empty() ? nullptr : &environment[0],
                            cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    }
    // The error text is taken before the CloseHandle calls, which could overwrite the last error.
    std::string error = ok ? std::string() : LastError("CreateProcess");
    // The child holds its own inherited copies, so the driver closes its handles whether or not
    // the start succeeded.
    CloseHandle(si.hStdInput);
    CloseHandle(si.hStdOutput);
    CloseHandle(si.hStdError);
    if (!ok) return Fail(error);

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // KILL_ON_JOB_CLOSE: closing the job handle ends every process still in it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        // If assignment fails, the job is dropped and the program runs without one; Terminate then
        // ends only the process itself.
        if (!AssignProcessToJobObject(job, pi.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    started[pi.dwProcessId] = Started{pi.hProcess, job, hold};
    return Reply(JsonObject().Int("pid", pi.dwProcessId));
}

std::string CmdWait(const Request& r) {
    auto it = started.find(static_cast<DWORD>(r.Int("pid")));
    if (it == started.end()) return Fail("wait: not a process of ours");
    // timeout defaults to 0, so without it this only polls; any result other than WAIT_OBJECT_0, a
    // failure included, reports exited false.
    DWORD waited = WaitForSingleObject(it->second.process, static_cast<DWORD>(r.Int("timeout")));
    if (waited != WAIT_OBJECT_0) return Reply(JsonObject().Bool("exited", false));
    DWORD code = 0;
    GetExitCodeProcess(it->second.process, &code);
    return Reply(JsonObject().Bool("exited", true).Int("code", code));
}

std::string CmdHeld(const Request& r) {
    auto it = started.find(static_cast<DWORD>(r.Int("pid")));
    if (it == started.end() || !it->second.hold) return Fail("held: not a program started to hold");
    std::string name;
    // When no hold is reached within the timeout, "exited" says whether the program ended instead.
    if (!WaitHeld(it->second.hold, static_cast<DWORD>(r.Int("timeout")), &name))
        return Reply(JsonObject().Bool("held", false).Bool("exited", !IsRunning(it->second)));
    return Reply(JsonObject().Bool("held", true).Str("name", name));
}

std::string CmdRelease(const Request& r) {
    auto it = started.find(static_cast<DWORD>(r.Int("pid")));
    if (it == started.end() || !it->second.hold)
        return Fail("release: not a program started to hold");
    ReleaseHold(it->second.hold, Widen(r.Str("hold")));
    return Reply();
}

std::string CmdKill(const Request& r) {
    auto it = started.find(static_cast<DWORD>(r.Int("pid")));
    if (it == started.end()) return Fail("kill: not a process of ours");
    bool wasRunning = IsRunning(it->second);
    // The entry stays in the map, so a later wait can still read the exit code.
    Terminate(it->second);
    return Reply(JsonObject().Bool("was_running", wasRunning));
}

// Ends every program started so far and forgets them all (the end of a test).
std::string CmdKillAll(const Request&) {
    // Ids are gathered before KillAllStarted clears the map, and only programs still running are
    // listed.
    std::vector<std::string> killed;
    for (auto& item : started)
        if (IsRunning(item.second)) killed.push_back(std::to_string(item.first));
    KillAllStarted();
    return Reply(JsonObject().Raw("killed", JsonArray(killed)));
}

// main also calls this when its input ends, so nothing the driver started outlives it.
void KillAllStarted() {
    for (auto& item : started) {
        Terminate(item.second);
        CloseHandle(item.second.process);
        if (item.second.job) CloseHandle(item.second.job);
    }
    started.clear();
}

// Every process of the prefix; with `under=PID`, only PID and its descendants.
std::string CmdProcesses(const Request& r) {
    struct Entry {
        DWORD pid, parent;
        std::wstring exe;
    };
    std::vector<Entry> all;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return Fail(LastError("CreateToolhelp32Snapshot"));
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snapshot, &pe); more; more = Process32NextW(snapshot, &pe))
        all.push_back({pe.th32ProcessID, pe.th32ParentProcessID, pe.szExeFile});
    CloseHandle(snapshot);

    // under= defaults to 0, which means no filter: every process is listed.
    DWORD root = static_cast<DWORD>(r.Int("under"));
    std::vector<DWORD> keep;
    if (root) keep.push_back(root);
    // Passes over the snapshot repeat until one adds nothing; each pass adds processes whose
    // parent is already kept. Example: under=10, 11 a child of 10 and 12 a child of 11: the first
    // pass adds 11 (and 12 too, if it comes later in the list), and a pass that adds nothing ends
    // the loop.
    for (size_t grew = 1; root && grew;) { // the closure of the parent relation
        grew = 0;
        for (const Entry& e : all) {
            bool parentKept = false, kept = false;
            for (DWORD k : keep) {
                parentKept |= k == e.parent;
                kept |= k == e.pid;
            }
            if (parentKept && !kept) {
                keep.push_back(e.pid);
                ++grew;
            }
        }
    }
    std::vector<std::string> items;
    for (const Entry& e : all) {
        bool kept = !root;
        for (DWORD k : keep)
            kept |= k == e.pid;
        if (!kept) continue;
        // "ours" is true when the process is in the map of started programs.
        auto it = started.find(e.pid);
        items.push_back(JsonObject()
                            .Int("pid", e.pid)
                            .Int("parent", e.parent)
                            .Str("exe", Narrow(e.exe))
                            .Bool("ours", it != started.end())
                            .Text());
    }
    return Reply(JsonObject().Raw("processes", JsonArray(items)));
}
