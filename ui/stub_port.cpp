// The user-interface port of the stub: message boxes owned by the main dialog
// once it exists, the abort poll that serves the message queue during a run,
// the meter feed, the status line and the cursor.
#include "base/abort.h"
#include "base/silent_mode.h"
#include "extract/entry_name.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "platform/ui_port.h"
#include "platform/win32_text.h"
#include "ui/dialog_ids.h"
#include "ui/stub_ui.h"

HINSTANCE instance;
HWND mainDialog;
bool meterVisible;
bool useDialogFont;
HFONT dialogFont;
HCURSOR waitCursor;
HCURSOR arrowCursor;
bool newShell;
ShellFunctions shell;
bool abortRequested;

namespace {

// Wide text for the boxes and the status line, in zero-filled storage.
WCHAR wideText[kWideTextSize];

// A text that names a UTF-8 entry goes to the wide call; the rest as always.
int StubShowMessage(const char* text, unsigned type, TextCoding coding, TextSpan) {
    if (coding == kAnsiText) return MessageBoxA(mainDialog, text, kMessageCaption, type);
    WCHAR caption[32];
    WidenText(kMessageCaption, kAnsiText, caption, 32);
    WidenText(text, coding, wideText, kWideTextSize);
    return MessageBoxW(mainDialog, wideText, caption, type);
}

} // namespace

// Through the port in force, so that silent mode answers it too.
bool AskAbortQuestion() {
    return ui.ShowMessage(StringTableEntry(kMsgAbortQuestion),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, kAnsiText, kNoSpan) == IDYES;
}

namespace {

// Serving the queue costs a round trip to the window server under Wine, and a
// poll comes after every 2 KiB written: the queue is served at most every
// kPollPeriod ms, which no one clicking can tell from every write.
const DWORD kPollPeriod = 10;
// The meter repaints when its percentage changes, and at least every
// kMeterPaintPeriod ms in between, so that the entry's name moves on.
const DWORD kMeterPaintPeriod = 100;

DWORD queueServedAt;
DWORD meterPaintedAt;

bool AimsAtTheDialog(HWND window) {
    return window == mainDialog || GetParent(window) == mainDialog;
}

// Serves the queue without waiting. Pointer moves keep the hourglass; clicks
// and keys never reach the dialog's controls during a run: aimed at the
// dialog they ask whether to abort, elsewhere they are dropped. Everything
// else (paint, the meter timer) is dispatched as usual; a close request that
// reaches the dialog that way asks the same question (the dialog's Close).
bool StubPollAbort(bool lastPoll) {
    // A confirmed close request is acted on at once, served or not. The tick
    // count wraps after 49 days: the unsigned difference stays right.
    DWORD now = GetTickCount();
    if (!lastPoll && now - queueServedAt < kPollPeriod) return abortRequested;
    queueServedAt = now;
    MSG msg;
    while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
        switch (msg.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            SetCursor(waitCursor);
            break;
        case WM_CHAR:
            if (!(msg.lParam & 0x80000000)) break; // dropped
            // fall through
        case WM_VKEYTOITEM:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (AimsAtTheDialog(msg.hwnd)) return AskAbortQuestion();
            break;
        default:
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return abortRequested;
}

// The meter repaints itself on MTM_SETPOS; the status line is painted as the
// queue is served. Without the dialog (silent mode) or the meter in view there
// is nothing to move. The refresh before an overwrite question always paints,
// so that the question's entry shows behind it.
void StubProgress(unsigned percent, bool onlyWhenShown) {
    if (!mainDialog || !meterVisible) return;
    HWND meter = GetDlgItem(mainDialog, kIdMeter);
    bool moved = percent != (unsigned)SendMessageA(meter, MTM_GETPOS, 0, 0);
    DWORD now = GetTickCount();
    if (!moved && !onlyWhenShown && now - meterPaintedAt < kMeterPaintPeriod) return;
    meterPaintedAt = now;
    SendMessageA(meter, MTM_SETPOS, percent, 0);
}

// The meter paints the same text itself; the status line shows it otherwise.
void StubEntryStatus(const char* path, TextCoding coding) {
    if (meterVisible || !mainDialog) return;
    char text[kEntryStatusSize];
    FormatEntryStatus(text, path);
    if (coding == kAnsiText) {
        SetDlgItemTextA(mainDialog, kIdStatus, text);
    } else {
        WidenText(text, coding, wideText, kWideTextSize);
        SetDlgItemTextW(mainDialog, kIdStatus, wideText);
    }
    InvalidateRect(GetDlgItem(mainDialog, kIdStatus), 0, FALSE);
}

// Silent mode loads no cursors: it has none to set.
void StubSetWaitCursor(bool wait) {
    if (waitCursor) SetCursor(wait ? waitCursor : arrowCursor);
}

// Silent mode: every box becomes a line of the log and takes its safe answer
// (AnswerSilently); the queue is served as in the dialog; with no window there
// is no meter or status line to move, and no cursor was loaded to set.
int SilentShowMessage(const char* text, unsigned type, TextCoding, TextSpan) {
    return AnswerSilently(text, type);
}

void NoProgress(unsigned, bool) {}
void NoEntryStatus(const char*, TextCoding) {}

} // namespace

UiPort ui = {
    .ShowMessage = StubShowMessage,
    .AskForDisk = AskForDiskInABox,
    .AskOverwrite = AskOverwriteInABox,
    .PollAbort = StubPollAbort,
    .Progress = StubProgress,
    .EntryStatus = StubEntryStatus,
    .SetWaitCursor = StubSetWaitCursor,
};

void UseSilentPort() {
    static const UiPort silentPort = {
        .ShowMessage = SilentShowMessage,
        .AskForDisk = AskForDiskInABox,
        .AskOverwrite = AskOverwriteInABox,
        .PollAbort = StubPollAbort,
        .Progress = NoProgress,
        .EntryStatus = NoEntryStatus,
        .SetWaitCursor = StubSetWaitCursor,
    };
    ui = silentPort;
}
