// Acting on another program's windows as a user would: buttons, keys, typed
// text, closing, mouse clicks, and real keyboard and mouse input (SendInput).
// Posted input is followed by a round trip (WaitRoundTrip) unless `sync=0`.
#include "tests/driver/commands.h"

namespace {

DWORD TimeoutOf(const Request& r) {
    return static_cast<DWORD>(r.Int("timeout", 5000));
}

// "synced": the window's thread answered; "gone": the window no longer exists
// (the input closed it).
std::string Synced(const Request& r, HWND window) {
    if (r.Int("sync", 1) == 0) return Reply();
    bool synced = WaitRoundTrip(window, TimeoutOf(r));
    return Reply(JsonObject().Bool("synced", synced).Bool("gone", !IsWindow(window)));
}

// Keys go where the user's keys would: to the focus of the window's thread when
// it lies inside the given window.
HWND KeyTarget(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD tid = GetWindowThreadProcessId(window, nullptr);
    if (GetGUIThreadInfo(tid, &info) && info.hwndFocus &&
        (info.hwndFocus == window || IsChild(window, info.hwndFocus)))
        return info.hwndFocus;
    return window;
}

LPARAM KeyData(UINT vk, bool up) {
    UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    LPARAM data = 1 | (static_cast<LPARAM>(scan) << 16);
    if (up) data |= (1u << 30) | (1u << 31);
    return data;
}

bool Usable(HWND window, std::string& why) {
    if (!IsWindow(window)) {
        why = "no such window";
    } else if (!IsWindowVisible(window)) {
        why = "window is hidden: " + WindowText(window);
    } else if (!IsWindowEnabled(window)) {
        why = "window is disabled: " + WindowText(window);
    } else {
        return true;
    }
    return false;
}

} // namespace

// A click on a button as the user makes it (posted BM_CLICK): refused when the
// button is hidden or disabled, since the user could not click it either.
std::string CmdPress(const Request& r) {
    HWND button = r.Window();
    std::string why;
    if (!Usable(button, why)) return Fail("press: " + why);
    PostMessageW(button, BM_CLICK, 0, 0);
    return Synced(r, GetAncestor(button, GA_ROOT));
}

// WM_COMMAND with a control id posted to a dialog, as its keyboard interface
// would send it (Escape gives IDCANCEL whether or not a Cancel button exists).
std::string CmdCommand(const Request& r) {
    HWND dialog = r.Window();
    int id = static_cast<int>(r.Int("id"));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    return Synced(r, dialog);
}

// WM_KEYDOWN alone (or WM_KEYUP with `up=1`): the dialog loop's TranslateMessage
// makes the characters itself, so a posted WM_CHAR as well would type twice.
std::string CmdKey(const Request& r) {
    HWND window = r.Window();
    UINT vk = static_cast<UINT>(r.Int("vk"));
    bool up = r.Int("up") != 0;
    HWND target = KeyTarget(window);
    PostMessageW(target, up ? WM_KEYUP : WM_KEYDOWN, vk, KeyData(vk, up));
    return Synced(r, window);
}

// Text typed as WM_CHAR alone, one message per character.
std::string CmdType(const Request& r) {
    HWND window = r.Window();
    HWND target = KeyTarget(window);
    for (wchar_t c : Widen(r.Str("text")))
        PostMessageW(target, WM_CHAR, c, 1);
    return Synced(r, window);
}

std::string CmdSetText(const Request& r) {
    HWND window = r.Window();
    std::wstring text = Widen(r.Str("text"));
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_NORMAL, TimeoutOf(r), &result))
        return Fail(LastError("WM_SETTEXT"));
    return Reply(JsonObject().Bool("set", result != 0));
}

// A message whose parameters are plain numbers (no pointers), sent; its answer.
std::string CmdSend(const Request& r) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(
            r.Window(), static_cast<UINT>(r.Int("msg")), static_cast<WPARAM>(r.Int("wparam")),
            static_cast<LPARAM>(r.Int("lparam")), SMTO_NORMAL, TimeoutOf(r), &result))
        return Fail(LastError("SendMessageTimeout"));
    return Reply(JsonObject().Int("result", static_cast<long long>(result)));
}

std::string CmdClose(const Request& r) {
    HWND window = r.Window();
    PostMessageW(window, WM_CLOSE, 0, 0);
    return Synced(r, window);
}

// WM_SYSCOMMAND, SC_CLOSE unless `cmd` says otherwise: the close box.
std::string CmdSysCommand(const Request& r) {
    HWND window = r.Window();
    PostMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(r.Int("cmd", SC_CLOSE)), 0);
    return Synced(r, window);
}

// A posted left click at (x, y) in the window's client area; with `nc=1` a
// click on the title bar instead (WM_NCLBUTTONDOWN with HTCAPTION, at screen
// point x, y, or at the middle of the title bar when they are not given). The
// button goes up with WM_LBUTTONUP as with a real click: the window manager's
// move loop, which the press starts when it reaches DefWindowProc, ends only
// on that.
std::string CmdClick(const Request& r) {
    HWND window = r.Window();
    if (r.Int("nc") != 0) {
        RECT rect = {};
        GetWindowRect(window, &rect);
        int x = static_cast<int>(r.Int("x", (rect.left + rect.right) / 2));
        int y = static_cast<int>(r.Int("y", rect.top + GetSystemMetrics(SM_CYFRAME) +
                                                GetSystemMetrics(SM_CYCAPTION) / 2));
        PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(x, y));
        POINT client = {x, y};
        ScreenToClient(window, &client);
        PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
    } else {
        int x = static_cast<int>(r.Int("x")), y = static_cast<int>(r.Int("y"));
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
    return Synced(r, window);
}

// Real mouse input at screen point (x, y): `action` is click (default), down,
// up or move.
std::string CmdMouse(const Request& r) {
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input[3] = {};
    for (INPUT& in : input) {
        in.type = INPUT_MOUSE;
        in.mi.dx = static_cast<LONG>((r.Int("x") * 65535 + width / 2) / (width - 1));
        in.mi.dy = static_cast<LONG>((r.Int("y") * 65535 + height / 2) / (height - 1));
        in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    }
    std::string action = r.Str("action", "click");
    UINT count = 1;
    if (action == "click") {
        input[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
        input[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
        count = 3;
    } else if (action == "down") {
        input[0].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    } else if (action == "up") {
        input[0].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    } else if (action != "move") {
        return Fail("mouse: unknown action " + action);
    }
    if (SendInput(count, input, sizeof(INPUT)) != count) return Fail(LastError("SendInput"));
    HWND window = r.Window();
    return window ? Synced(r, window) : Reply();
}

// A real key press or release (SendInput): the key state the whole desktop
// sees, such as Shift held down while a program starts.
std::string CmdKeyInput(const Request& r) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(r.Int("vk"));
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(input.ki.wVk, MAPVK_VK_TO_VSC));
    if (r.Int("up") != 0) input.ki.dwFlags = KEYEVENTF_KEYUP;
    if (SendInput(1, &input, sizeof input) != 1) return Fail(LastError("SendInput"));
    Sleep(30);
    return Reply(JsonObject().Bool("down", (GetAsyncKeyState(input.ki.wVk) & 0x8000) != 0));
}

std::string CmdSync(const Request& r) {
    return Synced(r, r.Window());
}
