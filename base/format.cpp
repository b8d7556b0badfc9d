/*
 * Bounded string helpers and a small printf-like formatter for messages. FormatText hands its
 * arguments to FormatTextV, which walks the format and pushes every output byte through a Writer
 * that stops storing once only the terminator's room is left. PutNumber renders digits in reverse
 * and pads them to the width. GivenSpan rescans the same format to find which part of a formatted
 * text its directives wrote.
 */
#include "base/format.h"

uint32_t TextLength(const char* text) {
    uint32_t n = 0;
    while (text[n])
        n++;
    return n;
}

void CopyText(char* out, uint32_t size, const char* text) {
    if (size == 0) return;
    uint32_t i = 0;
    // Copies at most size - 1 bytes, so a size of 1 gives an empty string.
    for (; i + 1 < size && text[i]; i++)
        out[i] = text[i];
    out[i] = 0;
}

namespace {

struct Writer {
    char* out;
    uint32_t size;
    uint32_t used;
    void Put(char c) {
        // Keeps one byte back for the terminator, so used never passes size - 1 and the final
        // out[used] = 0 stays in bounds; with size 8, at most 7 characters are stored.
        if (used + 1 < size) out[used++] = c;
    }
};

void PutNumber(Writer& w, uint32_t value, unsigned base, bool negative, int width, char pad) {
    // A 32-bit value has at most 10 decimal or 8 hex digits.
    char digits[12];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    if (negative) w.Put('-');
    // The sign counts toward the width: -5 with "%04d" gives "-005".
    for (int i = n + (negative ? 1 : 0); i < width; i++)
        w.Put(pad);
    while (n)
        w.Put(digits[--n]);
}

} // namespace

void FormatTextV(char* out, uint32_t size, const char* format, va_list args) {
    if (size == 0) return;
    Writer w{out, size, 0};
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            w.Put(*p);
            continue;
        }
        p++;
        char pad = ' ';
        if (*p == '0') {
            pad = '0';
            p++;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        // %lx and %x read the same 32-bit argument.
        if (*p == 'l') p++;
        switch (*p) {
        case 's':
            for (const char* s = va_arg(args, const char*); *s; s++)
                w.Put(*s);
            break;
        case 'd': {
            int32_t v = va_arg(args, int32_t);
            // Negating in unsigned arithmetic turns -2147483648 into 2147483648 without signed
            // overflow.
            PutNumber(w, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, v < 0, width, pad);
            break;
        }
        case 'u':
            PutNumber(w, va_arg(args, uint32_t), 10, false, width, pad);
            break;
        case 'x':
            PutNumber(w, va_arg(args, uint32_t), 16, false, width, pad);
            break;
        case '%':
            w.Put('%');
            break;
        default: // an unknown or cut-off directive is dropped
            // When the format ends right after '%' or its width, stepping back lets the loop's p++
            // land on the terminator.
            if (!*p) p--;
            break;
        }
    }
    out[w.used] = 0;
}

void FormatText(char* out, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatTextV(out, size, format, args);
    va_end(args);
}

TextSpan GivenSpan(const char* format, const char* text) {
    TextSpan span = kNoSpan;
    const char* first = 0;
    const char* rest = format; // what follows the last directive
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        if (!first) first = p;
        p++;
        while ((*p >= '0' && *p <= '9') || *p == 'l')
            p++;
        if (!*p) {
            rest = p;
            break;
        }
        rest = p + 1;
    }
    if (!first) return span;
    uint32_t length = TextLength(text), tail = TextLength(rest);
    span.from = (uint32_t)(first - format);
    if (span.from > length) span.from = length;
    // For "File %s not found" and "File a.txt not found": from 5, tail 10, length 20, so to is 10.
    span.to = length >= span.from + tail ? length - tail : length;
    return span;
}
