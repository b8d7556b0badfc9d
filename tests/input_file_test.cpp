// The tool's reads by position: small reads come from blocks of the file read
// at once, and must give the file's bytes wherever they fall (across a
// block's end, at the file's end, from blocks read in turn far apart); reads
// past the end and a file that shrank are refused by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch_files.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

TEST(InputFile, ReadsGiveTheFilesBytesWhereverTheyFall) {
    Scratch s;
    Bytes bytes(300000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 31 + i / 977);
    WriteFile(s.Path("f"), bytes);
    InputFile file(s.Path("f"));
    // Offsets that walk two places in turn (as a central directory and the
    // local records are read), across block ends, at the very end, and
    // sizes from one byte to more than a block.
    uint64_t x = 12345;
    for (int i = 0; i < 4000; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        size_t count = i % 97 == 0 ? (size_t)(x >> 40) % 80000 + 1 : (size_t)(x >> 33) % 300 + 1;
        uint64_t offset = (i % 2 ? 250000 : 0) + (uint64_t)i * 37 + (x >> 50) % 65536;
        if (i % 13 == 0) offset = bytes.size() - count; // reads that end at the end
        if (offset + count > bytes.size()) offset = bytes.size() - count;
        Bytes got(count);
        file.ReadAt(offset, got.data(), count);
        ASSERT_EQ(got, Bytes(bytes.begin() + offset, bytes.begin() + offset + count))
            << offset << " " << count;
    }
    Bytes past(2);
    EXPECT_THROW(file.ReadAt(bytes.size() - 1, past.data(), 2), ToolError);
}

TEST(InputFile, AFileThatShrankIsRefused) {
    Scratch s;
    WriteFile(s.Path("f"), Bytes(100000, 'a'));
    InputFile file(s.Path("f"));
    ASSERT_EQ(truncate(s.Path("f").c_str(), 1000), 0);
    Bytes got(10);
    try {
        file.ReadAt(5000, got.data(), got.size());
        FAIL() << "read past the new end";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("became shorter"), std::string::npos) << e.what();
    }
}

} // namespace
