/*
 * Builds the archive and the files it should extract to. Their order matches the archive's file
 * entries, so in.files[2] feeds the described entry.
 */
#include "tests/support/mixed_archive.h"

#include "tests/support/zlib_streams.h"

MixedArchive MakeMixedArchive(const char* lineEnd) {
    MixedArchive in;
    Bytes text;
    for (int i = 0; i < 900; i++) {
        std::string line = "line " + std::to_string(i * 37 % 1000) + lineEnd;
        text.insert(text.end(), line.begin(), line.end());
    }
    in.files = {{"noise.bin", Noise(5000, 7)},
                {"docs/text.txt", text},
                {"docs/described.bin", Noise(700, 9)},
                {"empty.txt", {}}};
    // Method 8 with raw Deflate data; plain supplies the uncompressed size written in the headers.
    TestEntry deflated{"docs/text.txt", RawDeflate(text), 8};
    deflated.plain = text;
    TestEntry described{"docs/described.bin", in.files[2].second};
    described.flags = 8;
    described.writeDescriptor = true;
    in.zip = MakeZip(
        {{"noise.bin", in.files[0].second}, {"docs/", {}}, deflated, described, {"empty.txt", {}}});
    return in;
}
