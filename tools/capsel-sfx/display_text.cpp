#include "tools/capsel-sfx/display_text.h"

#include <stdio.h>

namespace {

std::string Escape(const std::string& text, bool keepLines, bool literal) {
    std::string out;
    for (unsigned char c : text) {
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
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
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
