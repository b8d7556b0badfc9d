// Finding windows: the top-level windows of a process, waiting for one to
// appear or to go, and the controls inside one.
#include "tests/driver/commands.h"

#include <cstdlib>

namespace {

// pid 0, an empty string and ownerGiven false each mean "any". Window text is read only when a
// title filter is given.
struct Filter {
    DWORD pid = 0;
    std::string cls, title, titleHas;
    HWND owner = nullptr;
    bool ownerGiven = false;
    bool visibleOnly = true;
    std::vector<HWND> exclude;

    bool Matches(HWND window) const {
        DWORD windowPid = 0;
        GetWindowThreadProcessId(window, &windowPid);
        if (pid && windowPid != pid) return false;
        if (visibleOnly && !IsWindowVisible(window)) return false;
        if (!cls.empty() && WindowClass(window) != cls) return false;
        // owner=0 matches only windows that have no owner; without owner= the owner is not
        // checked.
        if (ownerGiven && GetWindow(window, GW_OWNER) != owner) return false;
        for (HWND h : exclude)
            if (h == window) return false;
        if (!title.empty() || !titleHas.empty()) {
            std::string text = WindowText(window);
            // title= must equal the whole text, while title_has= need only appear in it; both may
            // be given together.
            if (!title.empty() && text != title) return false;
            if (!titleHas.empty() && text.find(titleHas) == std::string::npos) return false;
        }
        return true;
    }
};

Filter FilterOf(const Request& r) {
    Filter f;
    f.pid = static_cast<DWORD>(r.Int("pid"));
    f.cls = r.Str("class");
    f.title = r.Str("title");
    f.titleHas = r.Str("title_has");
    f.ownerGiven = r.Has("owner");
    f.owner = r.Window("owner");
    f.visibleOnly = r.Int("visible", 1) != 0;
    std::string list = r.Str("exclude");
    // exclude= is a comma-separated list of handle numbers, read in base 0 like Int (for example
    // "0x1234,5678"); an empty item yields a null handle.
    for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        f.exclude.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(
            std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 0))));
        at = comma + 1;
    }
    return f;
}

// An enumeration callback that appends each handle to the vector passed through LPARAM; returning
// TRUE keeps the enumeration going. Both EnumWindows and EnumChildWindows use it.
BOOL CALLBACK Collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> all;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::vector<HWND> Matching(const Filter& f) {
    std::vector<HWND> out;
    for (HWND window : TopLevelWindows())
        if (f.Matches(window)) out.push_back(window);
    return out;
}

std::string DescribeAll(const std::vector<HWND>& windows) {
    std::vector<std::string> items;
    for (HWND window : windows) {
        std::string text = DescribeWindow(window).Text();
        // A window destroyed while it was described answers with zeros (no
        // id, no style): it is left out rather than half described.
        if (IsWindow(window)) items.push_back(text);
    }
    return JsonArray(items);
}

} // namespace

// Top-level windows, by default visible ones only (`visible=0` lists all).
std::string CmdWindows(const Request& r) {
    return Reply(JsonObject().Raw("windows", DescribeAll(Matching(FilterOf(r)))));
}

std::string CmdWindow(const Request& r) {
    HWND window = r.Window();
    if (!IsWindow(window)) return Fail("no such window");
    return Reply(JsonObject().Raw("window", DescribeWindow(window).Text()));
}

std::string CmdWaitWindow(const Request& r) {
    Filter f = FilterOf(r);
    // Polls every 20 ms until the timeout, which defaults to 10 s; the unsigned difference of
    // GetTickCount values stays correct across its wraparound.
    DWORD timeout = static_cast<DWORD>(r.Int("timeout", 10000));
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<HWND> found = Matching(f);
        if (!found.empty())
            return Reply(JsonObject().Raw("window", DescribeWindow(found[0]).Text()));
        if (GetTickCount() - start >= timeout) break;
        Sleep(20);
    }
    // On timeout the failure lists the visible windows of the same process (of every process when
    // pid is 0), so a test can see what appeared instead.
    Filter visible;
    visible.pid = f.pid;
    return Fail("timeout", JsonObject().Raw("windows", DescribeAll(Matching(visible))));
}

// Waits until the window is destroyed or hidden.
std::string CmdWaitGone(const Request& r) {
    HWND window = r.Window();
    DWORD timeout = static_cast<DWORD>(r.Int("timeout", 10000));
    DWORD start = GetTickCount();
    // A hidden window counts as gone; "destroyed" tells the two cases apart.
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start >= timeout)
            return Fail("timeout", JsonObject().Raw("window", DescribeWindow(window).Text()));
        Sleep(20);
    }
    return Reply(JsonObject().Bool("destroyed", !IsWindow(window)));
}

// The window itself and every control inside it (grandchildren included).
std::string CmdControls(const Request& r) {
    HWND window = r.Window();
    if (!IsWindow(window)) return Fail("no such window");
    std::vector<HWND> children;
    // EnumChildWindows also visits descendants, so grandchildren are included.
    EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&children));
    JsonObject described = DescribeWindow(window);
    std::string controls = DescribeAll(children);
    // This is checked after reading, because the window can close while its children are
    // enumerated and described.
    if (!IsWindow(window)) return Fail("no such window (it closed while it was read)");
    return Reply(JsonObject().Raw("window", described.Text()).Raw("controls", controls));
}
