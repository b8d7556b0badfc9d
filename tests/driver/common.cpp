// Replies and the window facts that several commands share.
#include "tests/driver/commands.h"

std::string Reply(const JsonObject& fields) {
    std::string body = fields.Text();
    return body == "{}" ? "{\"ok\":true}" : "{\"ok\":true," + body.substr(1);
}

std::string Fail(const std::string& why, const JsonObject& fields) {
    std::string body = fields.Text();
    std::string head = "{\"ok\":false,\"error\":" + JsonString(why);
    return body == "{}" ? head + "}" : head + "," + body.substr(1);
}

std::string LastError(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

namespace {

// Threads that did not answer a message during the current request: a thread
// busy with something else is asked once, not once per control.
std::vector<DWORD> silentThreads;

} // namespace

void ForgetSilentThreads() {
    silentThreads.clear();
}

bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* answer) {
    DWORD tid = GetWindowThreadProcessId(window, nullptr);
    for (DWORD silent : silentThreads)
        if (silent == tid) return false;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 1000, answer))
        return true;
    silentThreads.push_back(tid);
    return false;
}

bool WaitRoundTrip(HWND window, DWORD timeoutMs) {
    // The pause lets the target take the posted messages off its queue; the sent
    // WM_NULL is answered only once its thread asks for messages again.
    Sleep(30);
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &result) != 0;
}

std::string WindowClass(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return Narrow(name);
}

// WM_GETTEXT reaches an edit control of another process and gives its current
// text; GetWindowText would give only the text it was created with.
// When the window's thread does not answer, the text it was created with.
std::string WindowText(HWND window) {
    DWORD_PTR length = 0, got = 0;
    std::wstring text;
    if (Ask(window, WM_GETTEXTLENGTH, 0, 0, &length)) {
        text.assign(length + 1, L'\0');
        if (Ask(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), &got)) {
            text.resize(got);
            return Narrow(text);
        }
    }
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    return Narrow(title);
}

namespace {

std::string Rect(const RECT& r) {
    return JsonArray({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right),
                      std::to_string(r.bottom)});
}

long long Handle(HWND window) {
    return static_cast<long long>(reinterpret_cast<uintptr_t>(window));
}

// Wine 8 answers WM_GETFONT from another process with 0, but its static
// control keeps its font in its first window word (font handles of one process
// can be compared with each other). The static of the common controls 6 (a
// program whose manifest asks for them) has room for one pointer only: its
// first window word points to the control's data in the program's memory,
// whose first field is the font.
HANDLE StaticFont(HWND window) {
    LONG_PTR word = GetWindowLongPtrW(window, 0);
    if (GetClassLongPtrW(window, GCL_CBWNDEXTRA) > static_cast<LONG_PTR>(sizeof(void*)))
        return reinterpret_cast<HANDLE>(word);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, pid);
    HANDLE font = nullptr;
    if (process) {
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, reinterpret_cast<const void*>(word), &font, sizeof font,
                               &got))
            font = nullptr;
        CloseHandle(process);
    }
    return font;
}

} // namespace

JsonObject DescribeWindow(HWND window) {
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(window, &pid);
    LONG style = GetWindowLongW(window, GWL_STYLE);
    bool child = (style & WS_CHILD) != 0;
    std::string cls = WindowClass(window);
    RECT rect = {}, client = {};
    GetWindowRect(window, &rect);
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    OffsetRect(&client, origin.x, origin.y);

    JsonObject o;
    o.Int("hwnd", Handle(window))
        .Int("pid", pid)
        .Int("tid", tid)
        .Str("class", cls)
        .Str("text", WindowText(window))
        .Bool("visible", IsWindowVisible(window) != 0)
        .Bool("enabled", IsWindowEnabled(window) != 0)
        .Int("style", static_cast<unsigned long>(style))
        .Int("exstyle", static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)))
        .Raw("rect", Rect(rect))
        .Raw("client", Rect(client));
    if (child) {
        o.Int("id", GetDlgCtrlID(window)).Int("parent", Handle(GetParent(window)));
    } else {
        o.Int("owner", Handle(GetWindow(window, GW_OWNER)));
    }
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    bool focused = GetGUIThreadInfo(tid, &thread) && thread.hwndFocus == window;
    o.Bool("focused", focused);
    DWORD_PTR answer = 0;
    if (cls == "#32770" && Ask(window, DM_GETDEFID, 0, 0, &answer) &&
        HIWORD(answer) == DC_HASDEFID) {
        o.Int("defid", LOWORD(answer));
    }
    // A message box without an icon style still has its (empty) icon static.
    answer = 0;
    if (cls == "Static" && Ask(window, STM_GETICON, 0, 0, &answer)) o.Bool("has_icon", answer != 0);
    answer = 0;
    if (cls == "Button" && Ask(window, BM_GETCHECK, 0, 0, &answer))
        o.Int("check", static_cast<long long>(answer));
    if (cls == "Static")
        o.Int("font", static_cast<long long>(reinterpret_cast<uintptr_t>(StaticFont(window))));
    return o;
}
