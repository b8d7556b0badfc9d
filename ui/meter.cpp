// The progress meter: a bar whose done part has the selection colour and whose
// rest has the selection-text colour, with the entry's name written across
// both in the inverse colour. Range and position live in the window's two
// 16-bit words; its font is made at the first paint and kept while it lives.
#include "base/format.h"
#include "extract/entry_name.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "image/string_table.h"
#include "platform/win32_text.h"
#include "ui/dialog_ids.h"
#include "ui/stub_ui.h"

namespace {

const int kRangeWord = 0;
const int kPositionWord = 2;

// The 6-point meter font, made at the first paint from the paint DC's
// resolution and kept until the meter goes: one font for the meter's life,
// not one (and a display DC) per paint. 0 when it could not be made.
HFONT meterFont;

HFONT MeterFont(HDC dc) {
    if (meterFont) return meterFont;
    LOGFONTA font = {};
    font.lfHeight = GetDeviceCaps(dc, LOGPIXELSY) * -6 / 72;
    font.lfCharSet = SHIFTJIS_CHARSET;
    lstrcpyA(font.lfFaceName, "MS Sans Serif");
    meterFont = CreateFontIndirectA(&font);
    return meterFont;
}

void SwapColours(HDC dc) {
    COLORREF background = GetBkColor(dc);
    SetBkColor(dc, GetTextColor(dc));
    SetTextColor(dc, background);
}

void Paint(HWND meter) {
    int range = (int)SendMessageA(meter, MTM_GETRANGE, 0, 0);
    int position = (int)SendMessageA(meter, MTM_GETPOS, 0, 0);
    if (range == 0) {
        range = 1;
        position = 0;
    }
    // Drawn in wide characters, so that a UTF-8 name shows as it is.
    char text[kEntryStatusSize];
    FormatEntryStatus(text, messagePath);
    WCHAR wide[kEntryStatusSize];
    WidenText(text, entryCoding, wide, kEntryStatusSize);
    int length = lstrlenW(wide);

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(meter, &paint);
    HFONT font = MeterFont(dc);
    HGDIOBJ previous = font ? SelectObject(dc, font) : 0;
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    SwapColours(dc);

    RECT client;
    GetClientRect(meter, &client);
    RECT done = client;
    done.right = client.right * position / range;
    int x = client.right / 2, y = 0;
    SIZE extent;
    if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
        y = (client.bottom - extent.cy) >> 2;
        ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &done, wide, (UINT)length, 0);
    }
    RECT rest = client;
    rest.left = done.right;
    SwapColours(dc);
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, wide, (UINT)length, 0);

    if (previous) SelectObject(dc, previous);
    EndPaint(meter, &paint);
}

void StoreWord(HWND meter, int index, WPARAM value) {
    SetWindowWord(meter, index, (WORD)value);
    InvalidateRect(meter, 0, FALSE);
    UpdateWindow(meter);
}

LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SendMessageA(meter, MTM_SETRANGE, 100, 0);
        SendMessageA(meter, MTM_SETPOS, 50, 0);
        return 0;
    case WM_DESTROY:
        if (meterFont) DeleteObject(meterFont);
        meterFont = 0;
        return 0;
    case WM_PAINT:
        Paint(meter);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case MTM_SETRANGE:
        StoreWord(meter, kRangeWord, wParam);
        return 0;
    case MTM_GETRANGE:
        return (WORD)GetWindowWord(meter, kRangeWord);
    case MTM_SETPOS:
        StoreWord(meter, kPositionWord, wParam);
        return 0;
    case MTM_GETPOS:
        return (WORD)GetWindowWord(meter, kPositionWord);
    }
    return DefWindowProcA(meter, message, wParam, lParam);
}

} // namespace

void FormatEntryStatus(char* text, const char* path) {
    FormatText(text, kEntryStatusSize, StringTableEntry(kMsgUnzipping), FileNamePart(path));
}

void RegisterMeterClass(HINSTANCE module) {
    WNDCLASSA meterClass = {};
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = MeterWndProc;
    meterClass.cbWndExtra = 4;
    meterClass.hInstance = module;
    meterClass.hCursor = arrowCursor;
    meterClass.lpszClassName = "Meter";
    RegisterClassA(&meterClass);
}
