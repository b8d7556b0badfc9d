#include "base/shown_text.h"

namespace {

// "\x" and two hex digits, or "\u" and four.
void WriteEscape(char* out, char kind, uint32_t value, int digits) {
    *out++ = '\\';
    *out++ = kind;
    while (digits--)
        *out++ = "0123456789ABCDEF"[(value >> (4 * digits)) & 0xF];
    *out = 0;
}

} // namespace

uint32_t Utf8SequenceLength(const uint8_t* text, uint32_t length) {
    uint8_t lead = text[0];
    if (lead < 0x80) return 1;
    // The lead byte gives the length and the range of the second byte, which
    // excludes overlong forms (E0, F0), surrogates (ED) and more than U+10FFFF (F4).
    uint32_t n;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (length < n || text[1] < low || text[1] > high) return 0;
    for (uint32_t i = 2; i < n; i++)
        if ((text[i] & 0xC0) != 0x80) return 0;
    return n;
}

uint32_t ShowPiece(const uint8_t* text, uint32_t length, char* out) {
    uint8_t c = text[0];
    uint32_t n = c < 0x80 ? 1 : Utf8SequenceLength(text, length);
    if (n > 1) {
        // C2 80 to C2 9F: C2 9B is CSI to some terminals.
        if (n == 2 && c == 0xC2 && text[1] <= 0x9F) {
            WriteEscape(out, 'u', text[1], 4);
        } else if (n == 3 && c == 0xE2 && text[1] == 0x80 && (text[2] == 0xA8 || text[2] == 0xA9)) {
            WriteEscape(out, 'u', 0x2000u | (text[2] - 0x80u), 4);
        } else {
            for (uint32_t i = 0; i < n; i++)
                out[i] = (char)text[i];
            out[n] = 0;
        }
        return n;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
        out[0] = '\\';
        out[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        out[2] = 0;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
        WriteEscape(out, 'x', c, 2);
    } else {
        out[0] = (char)c;
        out[1] = 0;
    }
    return 1;
}
