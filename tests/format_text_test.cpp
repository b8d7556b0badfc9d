// Message formatting: the directives the texts use, and output that never runs
// past its buffer.
#include <gtest/gtest.h>
#include <string.h>

#include "base/format.h"

namespace {

TEST(FormatText, DirectivesOfTheMessageTexts) {
    char out[200];
    FormatText(out, sizeof out, "Bad CRC %08lx (should be %08lx)", 0xABCu, 0xDEADBEEFu);
    EXPECT_STREQ(out, "Bad CRC 00000abc (should be deadbeef)");
    FormatText(out, sizeof out, "%d file(s), disk %d, %s <%d> 100%%", 0, -7, "x", 14);
    EXPECT_STREQ(out, "0 file(s), disk -7, x <14> 100%");
    FormatText(out, sizeof out, "%u %d", 4294967295u, (int)0x80000000u);
    EXPECT_STREQ(out, "4294967295 -2147483648");
}

TEST(FormatText, OutputIsCutToItsBuffer) {
    char out[8];
    memset(out, 'z', sizeof out);
    FormatText(out, 6, "File %s exists", "abcdef");
    EXPECT_STREQ(out, "File ");
    EXPECT_EQ(out[6], 'z');
    CopyText(out, 4, "abcdef");
    EXPECT_STREQ(out, "abc");
}

// The span of a text that its directives wrote: what a port escapes. The
// message's own words around it, line breaks included, lie outside it, also
// when a name looks like them and when the text was cut.
TEST(FormatText, GivenSpanCoversWhatTheDirectivesWrote) {
    struct Case {
        const char* what;
        const char* format;
        const char* name;
        uint32_t size;
        uint32_t from, to;
    } cases[] = {
        {"one name between words", "Path: %s\nChoose", "a\nChoose", 64, 6, 14},
        {"a name at the end", "Can't create %s", "x\nSetup", 64, 13, 20},
        {"from the first directive to the last", "Start %s\n%s", "p", 64, 6, 11},
        {"a padded number", "CRC %08lx (ok)", nullptr, 64, 4, 12},
        {"no directive", "Setup", nullptr, 64, 0, 0},
        {"a text cut inside the name", "File %s exists", "abcdef", 8, 5, 7},
        {"a text cut before the name", "File %s exists", "abcdef", 4, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        if (c.name)
            FormatText(out, c.size, c.format, c.name, "why");
        else
            FormatText(out, c.size, c.format, 0x1234u);
        TextSpan span = GivenSpan(c.format, out);
        EXPECT_EQ(span.from, c.from);
        EXPECT_EQ(span.to, c.to);
    }
}

} // namespace
