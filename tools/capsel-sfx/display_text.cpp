#include "tools/capsel-sfx/display_text.h"

#include <stdint.h>
#include <stdio.h>

#include "extract/entry_name.h"

namespace {

void AppendHex(std::string& out, const char* form, unsigned value) {
    char hex[8];
    snprintf(hex, sizeof hex, form, value);
    out += hex;
}

// A valid UTF-8 sequence is shown as it is, unless it encodes a C1 control
// (U+0080 to U+009F: C2 9B is CSI to some terminals) or a line or paragraph
// separator, each shown as \uNNNN. A byte that starts no valid sequence is
// taken alone: 0x80 to 0x9F are C1 controls to an 8-bit terminal and show as
// \xNN, even where a code page would draw them as letters.
std::string Escape(const std::string& text, bool keepLines, bool literal) {
    std::string out;
    const uint8_t* bytes = (const uint8_t*)text.data();
    for (size_t i = 0; i < text.size();) {
        uint8_t c = bytes[i];
        uint32_t n = c < 0x80 ? 1 : Utf8SequenceLength(bytes + i, (uint32_t)(text.size() - i));
        if (n > 1) {
            bool c1 = n == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F;
            bool separator = n == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                             (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9);
            if (c1)
                AppendHex(out, "\\u%04X", bytes[i + 1]);
            else if (separator)
                AppendHex(out, "\\u%04X", 0x2000u | (bytes[i + 2] - 0x80u));
            else
                out.append(text, i, n);
            i += n;
            continue;
        }
        i++;
        if (c == '\n' && keepLines)
            out += '\n';
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (literal && (c == '"' || c == '\\'))
            out += std::string("\\") + (char)c;
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            AppendHex(out, "\\x%02X", c);
        else
            out += (char)c;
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
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}
