/*
 * Judges entry names by what Windows makes of them. WindowsNameProblem scans the raw bytes for
 * characters Windows refuses, then checks each component for a trailing dot or blank. LandingKey
 * decodes the name into code points, raises case through the range table, turns every separator
 * into a backslash and trims each component, so names that would land on one file get equal keys.
 */
#include "tools/capsel-sfx/sfx/windows_names.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "extract/entry_name.h"
#include "extract/paths.h"
#include "platform/windows_1252.h"

namespace {

// Lower-case letters and the distance to their capitals. With a step of 2
// the range alternates capital, small, and names the small ones.
struct CaseRange {
    uint16_t first, last;
    uint8_t step;
    int16_t toUpper;
};
const CaseRange kCaseRanges[] = {
    {0x0061, 0x007A, 1, -32}, {0x00E0, 0x00F6, 1, -32}, {0x00F8, 0x00FE, 1, -32},
    {0x00FF, 0x00FF, 1, 121}, {0x0101, 0x012F, 2, -1},  {0x0133, 0x0137, 2, -1},
    {0x013A, 0x0148, 2, -1},  {0x014B, 0x0177, 2, -1},  {0x017A, 0x017E, 2, -1},
    {0x01CE, 0x01DC, 2, -1},  {0x01DF, 0x01EF, 2, -1},  {0x01F9, 0x021F, 2, -1},
    {0x0223, 0x0233, 2, -1},  {0x03AC, 0x03AC, 1, -38}, {0x03AD, 0x03AF, 1, -37},
    {0x03B1, 0x03C1, 1, -32}, {0x03C2, 0x03C2, 1, -31}, {0x03C3, 0x03CB, 1, -32},
    {0x03CC, 0x03CC, 1, -64}, {0x03CD, 0x03CE, 1, -63}, {0x03D9, 0x03EF, 2, -1},
    {0x0430, 0x044F, 1, -32}, {0x0450, 0x045F, 1, -80}, {0x0461, 0x0481, 2, -1},
    {0x048B, 0x04BF, 2, -1},  {0x04C2, 0x04CE, 2, -1},  {0x04CF, 0x04CF, 1, -15},
    {0x04D1, 0x052F, 2, -1},  {0x0561, 0x0586, 1, -48}, {0x1E01, 0x1E95, 2, -1},
    {0x1EA1, 0x1EFF, 2, -1},  {0x2170, 0x217F, 1, -16}, {0x24D0, 0x24E9, 1, -26},
    {0xFF41, 0xFF5A, 1, -32},
};

// Maps c with the first range whose start, stepped by its step, reaches it: U+0101 gives U+0100,
// while U+0102 fails the step test and comes back unchanged.
char32_t Upper(char32_t c) {
    for (const CaseRange& r : kCaseRanges)
        if (c >= r.first && c <= r.last && (c - r.first) % r.step == 0)
            return (char32_t)((int32_t)c + r.toUpper);
    return c;
}

// The characters of a name: UTF-8 decoded, or bytes in Windows-1252.
std::u32string Characters(const std::string& name, bool utf8) {
    std::u32string out;
    const uint8_t* p = (const uint8_t*)name.data();
    for (size_t i = 0; i < name.size();) {
        // Without UTF-8 every byte is one character; a length of 0 or 1 also falls back to reading
        // a single byte.
        uint32_t n = utf8 ? Utf8SequenceLength(p + i, (uint32_t)(name.size() - i)) : 0;
        if (n <= 1) {
            uint8_t b = p[i++];
            // Bytes 0x80 to 0x9F go through the Windows-1252 table where it has an entry; any
            // other byte keeps its own value.
            out += b >= 0x80 && b <= 0x9F && kWindows1252High[b - 0x80]
                       ? (char32_t)kWindows1252High[b - 0x80]
                       : (char32_t)b;
            continue;
        }
        // The lead byte keeps its low 7 - n bits and each continuation byte adds six: C3 A9 gives
        // 0x03 << 6 | 0x29 = U+00E9.
        char32_t c = p[i] & (0xFF >> (n + 1));
        for (uint32_t k = 1; k < n; k++)
            c = c << 6 | (p[i + k] & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

bool EndsInDotOrBlank(const char* begin, const char* end) {
    bool onlyDots = true; // "." and ".." are folders, not names
    for (const char* p = begin; p < end; p++)
        onlyDots = onlyDots && *p == '.';
    // "a." and "b " are true; ".", ".." and an empty component are false.
    return end > begin && !onlyDots && (end[-1] == '.' || end[-1] == ' ');
}

} // namespace

std::string WindowsNameProblem(const std::string& name, bool backslashIsName) {
    for (unsigned char c : name) {
        // Control bytes are tested before strchr, so a NUL never reaches it, where it would match
        // the string's terminator.
        if (c < 0x20) {
            char text[80];
            snprintf(text, sizeof text, "holds the control byte \\x%02X%s", c,
                     c == '\n' || c == '\r' ? " (a line break)" : "");
            return std::string(text) + ", which Windows does not allow in names; the "
                                       "self-extractor cannot create it and stops there";
        }
        if (strchr("?*<>|\"", c))
            return std::string("holds '") + (char)c +
                   "', which Windows does not allow in names; the self-extractor cannot create "
                   "it and stops there";
        if (c == '\\' && backslashIsName)
            return "holds a backslash, which the self-extractor takes for a folder separator: "
                   "the file lands in a folder of the name's first part";
    }
    const char* begin = name.data();
    const char* end = begin + name.size();
    // Running p up to and including end checks the last component, which has no separator after
    // it: "a./b" stops at "a.", and "a/b " at "b ".
    for (const char *component = begin, *p = begin; p <= end; p++) {
        if (p < end && !IsSeparator(*p)) continue;
        if (EndsInDotOrBlank(component, p))
            return "has a component that ends in a dot or a blank, which Windows drops: the "
                   "entry lands under another name, or the self-extractor stops there";
        component = p + 1;
    }
    return "";
}

std::u32string LandingKey(const std::string& name, bool utf8) {
    std::u32string key;
    size_t componentStart = 0;
    auto endComponent = [&] {
        // Trailing dots and blanks go, unless nothing else is left.
        size_t end = key.size();
        // "Foo. /bar" gives the key FOO\BAR; a component of only dots or blanks, such as "..", is
        // kept whole.
        while (end > componentStart && (key[end - 1] == '.' || key[end - 1] == ' '))
            end--;
        if (end > componentStart) key.resize(end);
    };
    for (char32_t c : Characters(name, utf8)) {
        if (c == '/' || c == '\\') {
            endComponent();
            key += U'\\';
            componentStart = key.size();
        } else {
            key += Upper(c);
        }
    }
    endComponent();
    // Dropping trailing backslashes gives "dir/" and "dir" the same key, DIR; repeated separators
    // inside a name each stay as one backslash.
    while (!key.empty() && key.back() == U'\\')
        key.pop_back();
    return key;
}
