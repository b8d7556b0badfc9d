/*
 * Turns text into the form the tool prints on a terminal. Escape walks the bytes and hands each
 * piece to ShowPiece from base/shown_text.h; the public functions choose whether line breaks are
 * kept and whether quotes and backslashes are escaped as in a C literal.
 */
#include "tools/capsel-sfx/host/terminal_text.h"

#include <stdint.h>
#include <stdio.h>

#include "base/shown_text.h"

namespace {

// One rule for every control character (base/shown_text.h); on top of it a
// multi-line text keeps its line breaks and a literal escapes its quotes.
std::string Escape(const std::string& text, bool keepLines, bool literal) {
    std::string out;
    const uint8_t* bytes = (const uint8_t*)text.data();
    for (size_t i = 0; i < text.size();) {
        uint8_t c = bytes[i];
        // These cases are handled before ShowPiece, which would escape a line break: a quote or
        // backslash gets a backslash in front, and a kept line break goes out raw.
        if ((c == '\n' && keepLines) || (literal && (c == '"' || c == '\\'))) {
            if (c != '\n') out += '\\';
            out += (char)c;
            i++;
            continue;
        }
        char shown[kShownPieceSize];
        // ShowPiece writes the shown form of the bytes at i into shown and returns how many bytes
        // it used, which moves i on.
        i += ShowPiece(bytes + i, (uint32_t)(text.size() - i), shown);
        out += shown;
    }
    return out;
}

} // namespace

std::string EscapeControls(const std::string& text) {
    return Escape(text, false, false);
}

std::string EscapeControlsKeepLines(const std::string& text) {
    return Escape(text, true, false);
}

std::string QuotedName(const std::string& name) {
    return "'" + EscapeControls(name) + "'";
}

std::string Literal(const std::string& text) {
    return "\"" + Escape(text, false, true) + "\"";
}

std::string SystemPath(std::string path) {
#ifndef _WIN32
    // Only POSIX changes the separators; on Windows a backslash is already the system's separator.
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

std::string Hex(uint64_t value) {
    char text[24];
    // Uppercase digits, no padding: 6699 gives "0x1A2B".
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
    return text;
}
