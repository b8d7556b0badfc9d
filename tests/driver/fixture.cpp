// driver-fixture.exe: a tiny GUI program that the driver's own tests drive.
//   driver-fixture box FLAGS TEXT   a message box (MessageBoxA flags, decimal),
//                                   exit code = the button pressed (IDOK ...)
//   driver-fixture dialog           a dialog: edit 10, check box 11, OK (1,
//                                   default), Cancel (2), "&Ask" (12), which
//                                   shows an owned Yes/No box and writes the
//                                   answer into static 13. OK shows "You typed:
//                                   TEXT" in a box and exits with 10 + the
//                                   check box state; Cancel exits with 2.
//   driver-fixture poll             the same dialog, modeless, under a loop of
//                                   its own that takes mouse clicks and keys
//                                   aimed at it and asks "Stop polling?" (Yes
//                                   exits with 1 for a click in the window, 2
//                                   for one on the title bar, 3 for a key).
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

const char kTitle[] = "Fixture";

HWND Control(HWND dialog, const char* cls, const char* text, DWORD style, int id, int x, int y,
             int w, int h) {
    RECT r = {x, y, x + w, y + h};
    MapDialogRect(dialog, &r);
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        Control(dialog, "STATIC", "Type something:", SS_NOPREFIX, 14, 8, 8, 160, 10);
        Control(dialog, "EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 8, 20, 160, 12);
        Control(dialog, "BUTTON", "&Check me", BS_AUTOCHECKBOX | WS_TABSTOP, 11, 8, 36, 100, 10);
        Control(dialog, "STATIC", "", SS_NOPREFIX, 13, 8, 50, 160, 10);
        Control(dialog, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 8, 66, 50, 14);
        Control(dialog, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 62, 66, 50, 14);
        Control(dialog, "BUTTON", "&Ask", BS_PUSHBUTTON | WS_TABSTOP, 12, 116, 66, 50, 14);
        SendMessageA(dialog, DM_SETDEFID, IDOK, 0);
        SetFocus(GetDlgItem(dialog, 10));
        return FALSE;
    case WM_COMMAND:
        switch (wParam) {
        case IDOK: {
            char typed[200], text[240];
            GetDlgItemTextA(dialog, 10, typed, sizeof typed);
            wsprintfA(text, "You typed: %s", typed);
            MessageBoxA(dialog, text, kTitle, MB_OK | MB_ICONINFORMATION);
            EndDialog(dialog, 10 + IsDlgButtonChecked(dialog, 11));
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case 12: {
            int answer = MessageBoxA(dialog, "Do you agree?", kTitle, MB_YESNO | MB_ICONQUESTION);
            SetDlgItemTextA(dialog, 13, answer == IDYES ? "agreed" : "refused");
            return TRUE;
        }
        }
        return FALSE;
    }
    return FALSE;
}

// A template with no controls: they are made in WM_INITDIALOG.
struct Template {
    DLGTEMPLATE head;
    WORD menu, cls;
    wchar_t title[16];
};

} // namespace

// Like a long operation that serves the queue now and then: clicks and keys
// aimed at the dialog do not reach it but ask whether to stop.
int PollLoop(HWND dialog) {
    for (;;) {
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(10);
            continue;
        }
        bool ours = msg.hwnd == dialog || IsChild(dialog, msg.hwnd);
        // A second click soon after the first arrives as a double click (the
        // dialog class has CS_DBLCLKS).
        UINT m = msg.message;
        int kind = m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK       ? 1
                   : m == WM_NCLBUTTONDOWN || m == WM_NCLBUTTONDBLCLK ? 2
                   : m == WM_KEYDOWN                                  ? 3
                                                                      : 0;
        if (ours && kind) {
            if (MessageBoxA(dialog, "Stop polling?", kTitle, MB_YESNO | MB_ICONQUESTION) == IDYES)
                return kind;
            continue;
        }
        if (ours && (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP ||
                     msg.message == WM_KEYUP || msg.message == WM_CHAR))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
    if (std::strncmp(tail, "box ", 4) == 0) {
        char* rest = nullptr;
        UINT flags = static_cast<UINT>(std::strtoul(tail + 4, &rest, 10));
        while (*rest == ' ')
            ++rest;
        size_t length = std::strlen(rest);
        if (length >= 2 && rest[0] == '"' && rest[length - 1] == '"') { // one quoted argument
            rest[length - 1] = '\0';
            ++rest;
        }
        return MessageBoxA(nullptr, rest, kTitle, flags);
    }
    Template t = {};
    t.head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.head.cx = 176;
    t.head.cy = 88;
    lstrcpyW(t.title, L"Fixture dialog");
    if (std::strcmp(tail, "dialog") == 0)
        return static_cast<int>(DialogBoxIndirectParamA(instance, &t.head, nullptr, DialogProc, 0));
    if (std::strcmp(tail, "poll") == 0) {
        HWND dialog = CreateDialogIndirectParamA(instance, &t.head, nullptr, DialogProc, 0);
        ShowWindow(dialog, SW_SHOW);
        return PollLoop(dialog);
    }
    return 100;
}
