// A signed image: info reads the archive in front of the certificate table.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>

#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/cmd/commands.h"

namespace {

// Signing as a signing tool does it: the security directory names a
// certificate table appended at the file's end. The table ends in bytes that
// look like an end record, so a reader that searched the whole file for the
// archive's end would take them.
Bytes SignLike(Bytes image, uint32_t offset, uint32_t size) {
    uint32_t oh = kStubNt + 24;
    Put32At(image, oh + 96 + 4 * 8, offset);
    Put32At(image, oh + 96 + 4 * 8 + 4, size);
    Bytes table(0x48, 0xA5);
    Put32At(table, 0, (uint32_t)table.size()); // dwLength
    Put16At(table, 4, 0x200);                  // revision 2
    Put16At(table, 6, 2);                      // PKCS#7 signed data
    const Bytes fakeEnd = BytesOf("PK\x05\x06");
    std::copy(fakeEnd.begin(), fakeEnd.end(), table.end() - 22);
    std::fill(table.end() - 18, table.end(), 0);
    image.insert(image.end(), table.begin(), table.end());
    return image;
}

Bytes AppendTo(Bytes image, const Bytes& more) {
    image.insert(image.end(), more.begin(), more.end());
    return image;
}

// info finds the certificate table and reads the archive in front of it; a
// table outside the file, over the archive, followed by more bytes or holding
// no signature is refused in one line (real signatures: tests/e2e), and an
// image whose stub CRC covers the PE headers is broken by signing, with advice.
TEST(InfoCommand, ReadsTheArchiveInFrontOfACertificateTable) {
    BuildOptions covered;
    covered.crcSkipsPeHeaders = false;
    const BuiltImage built = BuildImage(MakeStub(), Craft(TwoFiles()), BuildOptions());
    const uint32_t end = (uint32_t)built.bytes.size(), record = built.config.endRecordOffset;
    auto hex = [](uint64_t v) {
        char text[24];
        snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
        return std::string(text);
    };
    const struct {
        const char* label;
        Bytes image;
        int status;
        std::string shown;
        bool archiveRead = false; // in front of the table: a refused one is not relied on
    } cases[] = {
        // In its place, but no signature inside: the archive is still read.
        {"a table without a signature", SignLike(built.bytes, end, 0x48), 1,
         "signature: refused: the certificate table at " + hex(end) +
             " holds no signature that can be read: its first entry is not PKCS#7 signed data\n",
         true},
        {"bytes after the table", AppendTo(SignLike(built.bytes, end, 0x48), Craft(TwoFiles())), 1,
         "signature: refused: " + std::to_string(Craft(TwoFiles()).size()) +
             " bytes follow the certificate table at " + hex(end) +
             " (72 bytes): the file changed after signing\n"},
        {"table past the file's end", SignLike(built.bytes, end, 0x1000), 1,
         "signature: refused: the certificate table at " + hex(end) +
             " (4096 bytes) lies outside the file (" + std::to_string(end + 0x48) + " bytes)\n"},
        {"table beyond 4 GiB", SignLike(built.bytes, 0xFFFFFFF0u, 0x48), 1,
         "lies outside the file"},
        {"table over the end record", SignLike(built.bytes, record, end + 0x48 - record), 1,
         "signature: refused: the certificate table at " + hex(record) + " (" +
             std::to_string(end + 0x48 - record) + " bytes) overlaps the archive, which ends at " +
             hex(record + 22) + "\n"},
        {"table over the stub", SignLike(built.bytes, 0x200, end + 0x48 - 0x200), 1,
         "overlaps the archive"},
        {"size without a place", SignLike(built.bytes, 0, 0x48), 1,
         "the security directory is half empty"},
        {"stub CRC over the PE headers",
         SignLike(BuildImage(MakeStub(), Craft(TwoFiles()), covered).bytes, end, 0x48), 1,
         "  the stub CRC covers the PE headers, which signing changes: build images that will be "
         "signed without --no-crc-skips-pe-headers\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        WriteFile(s.Path("i.exe"), c.image);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), c.status);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        if (c.archiveRead) {
            EXPECT_NE(out.find("archive: 2 entries"), std::string::npos) << out;
        }
        EXPECT_NE(out.find(c.status == 0 ? "status: complete\n" : "status: NOT complete"),
                  std::string::npos)
            << out;
    }
    Scratch s;
    WriteFile(s.Path("i.exe"), built.bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("signature: none\n"), std::string::npos);
}

} // namespace
