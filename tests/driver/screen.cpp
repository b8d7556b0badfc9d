// What is on the screen: system colours, pixels, and which stock icon a
// message box shows.
#include "tests/driver/commands.h"

#include <cstdlib>

namespace {

// A 32-bit top-down bitmap with its own memory DC.
class Canvas {
  public:
    Canvas(int width, int height) : width_(width), height_(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<const DWORD*>(bits);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC Dc() const { return dc_; }
    bool Ok() const { return bits_ != nullptr; }
    DWORD At(int x, int y) const { return bits_[y * width_ + x] & 0xFFFFFF; }
    void Fill(COLORREF colour) {
        HBRUSH brush = CreateSolidBrush(colour);
        RECT all = {0, 0, width_, height_};
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }

  private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    const DWORD* bits_ = nullptr;
};

bool Near(DWORD a, DWORD b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8)
        d +=
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    return d <= 24;
}

struct StockIcon {
    const char* name;
    LPCWSTR id;
};

const StockIcon kStockIcons[] = {
    {"error", IDI_HAND},           {"question", IDI_QUESTION},       {"warning", IDI_EXCLAMATION},
    {"information", IDI_ASTERISK}, {"application", IDI_APPLICATION}, {"winlogo", IDI_WINLOGO},
};

} // namespace

std::string CmdSysColor(const Request& r) {
    return Reply(JsonObject().Raw("rgb", JsonRgb(GetSysColor(static_cast<int>(r.Int("index"))))));
}

std::string CmdPixel(const Request& r) {
    HDC screen = GetDC(nullptr);
    COLORREF colour = GetPixel(screen, static_cast<int>(r.Int("x")), static_cast<int>(r.Int("y")));
    ReleaseDC(nullptr, screen);
    if (colour == CLR_INVALID) return Fail("pixel: outside the screen");
    return Reply(JsonObject().Raw("rgb", JsonRgb(colour)));
}

std::string CmdScreenSize(const Request&) {
    return Reply(JsonObject()
                     .Int("width", GetSystemMetrics(SM_CXSCREEN))
                     .Int("height", GetSystemMetrics(SM_CYSCREEN)));
}

// How large a text is drawn in a font made from face=, height= (the LOGFONT
// height: negative for the character height in pixels) and charset=, as a
// static control draws it: one line, or with width= wrapped at words into that
// width. Also the screen's dots per inch, which a dialog font's height follows.
std::string CmdTextSize(const Request& r) {
    LOGFONTW font = {};
    font.lfHeight = static_cast<LONG>(r.Int("height"));
    font.lfCharSet = static_cast<BYTE>(r.Int("charset", DEFAULT_CHARSET));
    lstrcpynW(font.lfFaceName, Widen(r.Str("face")).c_str(), LF_FACESIZE);
    HFONT made = CreateFontIndirectW(&font);
    if (!made) return Fail(LastError("textsize: CreateFontIndirect"));
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, made);
    std::wstring text = Widen(r.Str("text"));
    int width = static_cast<int>(r.Int("width"));
    RECT box = {0, 0, width, 0};
    UINT format = DT_CALCRECT | DT_EXPANDTABS | (width ? DT_WORDBREAK : DT_SINGLELINE);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(made);
    return Reply(JsonObject().Int("cx", box.right).Int("cy", box.bottom).Int("dpi", dpi));
}

// Which stock icon an icon static shows. The static's client area is copied
// from the screen and compared with each IDI_* icon drawn at the same size;
// only the icon's opaque pixels (the same on black and on white) count.
// "icon" is null when the static holds no icon or nothing matches well.
std::string CmdIcon(const Request& r) {
    HWND control = r.Window();
    if (!IsWindow(control)) return Fail("icon: no such window");
    DWORD_PTR held = 0;
    if (!Ask(control, STM_GETICON, 0, 0, &held)) return Fail("icon: the program does not answer");
    if (!held) return Reply(JsonObject().Null("icon"));

    RECT client = {};
    GetClientRect(control, &client);
    POINT origin = {0, 0};
    ClientToScreen(control, &origin);
    int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return Fail("icon: the control has no area");
    Canvas shot(width, height), onBlack(width, height), onWhite(width, height);
    if (!shot.Ok() || !onBlack.Ok() || !onWhite.Ok()) return Fail("icon: no bitmaps");
    HDC screen = GetDC(nullptr);
    BitBlt(shot.Dc(), 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    ReleaseDC(nullptr, screen);

    const char* best = nullptr;
    int bestPerMille = 0;
    JsonObject scores;
    for (const StockIcon& stock : kStockIcons) {
        HICON icon = LoadIconW(nullptr, stock.id);
        onBlack.Fill(RGB(0, 0, 0));
        onWhite.Fill(RGB(255, 255, 255));
        DrawIconEx(onBlack.Dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
        DrawIconEx(onWhite.Dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
        GdiFlush();
        int opaque = 0, same = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (onBlack.At(x, y) != onWhite.At(x, y)) continue;
                ++opaque;
                same += Near(onBlack.At(x, y), shot.At(x, y));
            }
        }
        int perMille = opaque ? same * 1000 / opaque : 0;
        scores.Int(stock.name, perMille);
        if (perMille > bestPerMille) {
            bestPerMille = perMille;
            best = stock.name;
        }
    }
    JsonObject reply;
    if (best && bestPerMille >= 900) {
        reply.Str("icon", best);
    } else {
        reply.Null("icon");
    }
    return Reply(reply.Raw("scores", scores.Text()));
}
