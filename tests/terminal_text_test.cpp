// What a name or text from an archive looks like on the terminal: no byte or
// character that a terminal takes as a command, and no line break that could
// start a line of the tool's own.
#include <gtest/gtest.h>

#include <string>

#include "tools/capsel-sfx/host/terminal_text.h"

namespace {

struct EscapeCase {
    const char* label;
    std::string text, shown;
};

const EscapeCase kEscapeCases[] = {
    {"plain ASCII", "a b.txt", "a b.txt"},
    {"C0 controls and DEL", "\x1B[2J\x07\x7F", "\\x1B[2J\\x07\\x7F"},
    {"line breaks and a tab", "x\n3 file(s)\r\t", "x\\n3 file(s)\\r\\t"},
    {"raw C1 bytes, as in a code page name",
     "\x9B"
     "2J\x85\x80",
     "\\x9B2J\\x85\\x80"},
    {"UTF-8 CSI and NEL",
     "\xC2\x9B"
     "2J\xC2\x85",
     "\\u009B2J\\u0085"},
    {"UTF-8 line and paragraph separators",
     "a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     "a\\u2028b\\u2029"},
    {"UTF-8 letters whose second byte is in 0x80 to 0x9F", "\xC3\x84\xC3\x9F\xE2\x82\xAC",
     "\xC3\x84\xC3\x9F\xE2\x82\xAC"},
    {"UTF-8 beside the C1 range", "\xC2\xA0\xC2\xA9\xF0\x9F\x98\x80",
     "\xC2\xA0\xC2\xA9\xF0\x9F\x98\x80"},
    {"code page letters from 0xA0", "caf\xE9 \xC4", "caf\xE9 \xC4"},
    {"a cut UTF-8 sequence before a C1 byte", "\xE2\x80", "\xE2\\x80"},
};

TEST(EscapeControls, ShowsNoControlCharacterRaw) {
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(EscapeControls(c.text), c.shown);
        // Escaping twice changes nothing: a path escaped once may be escaped
        // again by the message that carries it.
        EXPECT_EQ(EscapeControls(c.shown), c.shown);
    }
}

TEST(EscapeControls, KeepLinesKeepsOnlyLineFeeds) {
    EXPECT_EQ(EscapeControlsKeepLines("one\ntwo\r\xC2\x85three"), "one\ntwo\\r\\u0085three");
    EXPECT_EQ(Literal("\"\\\xC2\x9B\n"), "\"\\\"\\\\\\u009B\\n\"");
}

} // namespace
