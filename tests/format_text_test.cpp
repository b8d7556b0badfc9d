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

} // namespace
