// The programs inside an archive, known by their headers: crafted PE32 and
// PE32+ headers, stored and deflated, with and without a certificate table,
// and the tables a hostile entry can name. Real signatures are checked with
// osslsigncode's in the end-to-end tests.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/sfx/payload_programs.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

// Describes one image to fabricate: the optional-header form, the file header's machine field,
// where the NT headers start, how many data directories the optional header claims, the
// certificate table's file offset and size, and the total length. The defaults give a 2048-byte
// PE32 i386 image whose table fields are zero.
struct Pe {
    bool wide = false;         // PE32+
    uint16_t machine = 0x014C; // i386
    uint32_t ntOffset = 0x80;
    uint32_t directories = 16; // NumberOfRvaAndSizes
    uint32_t tableOffset = 0, tableSize = 0;
    size_t size = 2048;
};

// Headers as far as the examination reads them, the rest filler; a table
// named at the end is filled with `table`.
Bytes MakePe(const Pe& p, const Bytes& table = {}) {
    // Every byte left unwritten is 0xCC filler rather than zero, so a field the examination reads
    // without it being set here is not mistaken for a valid zero.
    Bytes b(p.size, 0xCC);
    b[0] = 'M', b[1] = 'Z';
    // Offset 60 of the DOS header holds the file offset of the NT headers, which is how the
    // examination finds "PE\0\0".
    Put32At(b, 60, p.ntOffset);
    memcpy(b.data() + p.ntOffset, "PE\0\0", 4);
    Put16At(b, p.ntOffset + 4, p.machine);
    // The optional header starts 24 bytes past the NT headers: the 4-byte signature, then the
    // 20-byte file header whose first field is the machine.
    const uint32_t optional = p.ntOffset + 24;
    Put16At(b, optional, p.wide ? 0x20B : 0x10B);
    // NumberOfRvaAndSizes sits 16 bytes further into a PE32+ optional header than a PE32 one,
    // because PE32+ widens ImageBase and the four stack and heap sizes and drops BaseOfData.
    Put32At(b, optional + (p.wide ? 108 : 92), p.directories);
    // The data directories follow NumberOfRvaAndSizes at 8 bytes each, and the certificate table
    // is directory 4. For the defaults this is 0x80 + 24 + 96 + 32 = 280. The fields are written
    // even when `directories` is below 5, so a short directory count still leaves a table named
    // here that must be ignored.
    const uint32_t entry = optional + (p.wide ? 112 : 96) + 4 * 8;
    Put32At(b, entry, p.tableOffset);
    Put32At(b, entry + 4, p.tableSize);
    // The table bytes are copied only when they fit in the image; otherwise the offset and size
    // fields still name the table, and the area they name holds filler.
    if (!table.empty() && p.tableOffset + table.size() <= b.size())
        std::copy(table.begin(), table.end(), b.begin() + p.tableOffset);
    return b;
}

// The entry `name` of an archive holding `plain`, stored or deflated.
PayloadEntry Examine(const Bytes& plain, bool deflate, uint16_t flags = 0) {
    // The archive is written to a scratch file and read back, so ExamineEntry gets a real
    // InputFile and the entry record exactly as the reader builds it.
    Scratch s;
    TestEntry e;
    e.name = "bin/x.exe";
    e.plain = plain;
    // `plain` stays the decoded content and `data` holds what is stored; method 8 is Deflate and
    // method 0 is stored.
    e.data = deflate ? RawDeflate(plain) : plain;
    e.method = deflate ? 8 : 0;
    e.flags = flags;
    WriteFile(s.Path("a.zip"), MakeZip({e}));
    InputFile file(s.Path("a.zip"));
    ZipArchive a = ReadZipArchive(file);
    return ExamineEntry(file, a.entries.at(0));
}

// Every case runs both stored and deflated, so the verdict may not depend on how the entry is
// compressed.
TEST(PayloadPrograms, KnowsProgramsByTheirHeadersAndTheirTables) {
    Pe pe32;
    Pe pe64;
    pe64.wide = true;
    pe64.machine = 0x8664;
    Pe arm = pe64;
    arm.machine = 0xAA64;
    Pe far = pe32;
    far.ntOffset = 8000; // beyond the first 4096 bytes looked at
    // The file is made 9000 bytes long so that the headers at 8000 still fit and only their
    // distance from the start makes the image no program.
    far.size = 9000;
    Pe large = pe32; // the headers in the first piece, the table in the last
    // 3 << 20 is 3145728 bytes, so the 64-byte table starts at 3145664, far past the headers.
    large.size = 3 << 20;
    large.tableOffset = (3 << 20) - 64;
    large.tableSize = 64;
    Pe inHeaders = pe32;
    // 0x40 is 64, before the NT headers at 0x80.
    inHeaders.tableOffset = 0x40;
    inHeaders.tableSize = 16;
    Pe beyond = pe32;
    // 2000 + 100 = 2100 runs past the 2048-byte file.
    beyond.tableOffset = 2000;
    beyond.tableSize = 100;
    Pe huge = pe32;
    huge.size = (1 << 20) + 4096;
    huge.tableOffset = 1024;
    // 1 << 20 | 8 is 1048584 bytes. At offset 1024 the table ends at 1049608, inside the
    // 1052672-byte file, so only its size can make it refused.
    huge.tableSize = 1 << 20 | 8;
    Pe fewDirectories = pe32;
    // NumberOfRvaAndSizes of 4 leaves out directory 4. MakePe still writes a table there, and the
    // expected verdict is unsigned with no problem.
    fewDirectories.directories = 4; // no security directory
    fewDirectories.tableOffset = 1024;
    fewDirectories.tableSize = 64;
    // A table whose entry is no PKCS#7 signature (revision 1).
    Bytes badEntry = {64, 0, 0, 0, 0x00, 0x01, 0x02, 0x00};
    // The length field says 64, matching tableSize, and the padding brings the table to 64 bytes,
    // so only the revision bytes make this entry fail.
    badEntry.resize(64);
    // The length field claims 200 bytes in a 64-byte table.
    Bytes shortEntry = {200, 0, 0, 0, 0x00, 0x02, 0x02, 0x00};
    shortEntry.resize(64);
    // The header fields match a usable entry, so only the content that follows makes it fail.
    Bytes garbage = {64, 0, 0, 0, 0x00, 0x02, 0x02, 0x00, 0x30, 0x82};
    garbage.resize(64);

    const Bytes whole = MakePe(pe32);
    // The first 0x80 bytes stop exactly where the DOS header says the NT headers begin, so that
    // offset points at the file's end.
    const Bytes dosOnly(whole.begin(), whole.begin() + 0x80); // cut before "PE"
    const struct {
        const char* label;
        Bytes plain;
        PayloadEntry::Kind kind;
        PayloadEntry::Signature signature;
        const char* machine;
        const char* problem;
    } cases[] = {
        {"text", BytesOf("MZ is not enough: this is a letter"), PayloadEntry::NotProgram,
         PayloadEntry::Unsigned, "", ""},
        {"empty", Bytes(), PayloadEntry::NotProgram, PayloadEntry::Unsigned, "", ""},
        {"DOS program", dosOnly, PayloadEntry::NotProgram, PayloadEntry::Unsigned, "", ""},
        {"PE32 i386", MakePe(pe32), PayloadEntry::Program, PayloadEntry::Unsigned, "PE32 i386", ""},
        {"PE32+ x64", MakePe(pe64), PayloadEntry::Program, PayloadEntry::Unsigned, "PE32+ x64", ""},
        {"PE32+ arm64", MakePe(arm), PayloadEntry::Program, PayloadEntry::Unsigned, "PE32+ arm64",
         ""},
        {"headers far in", MakePe(far), PayloadEntry::NotProgram, PayloadEntry::Unsigned, "", ""},
        {"no security directory", MakePe(fewDirectories), PayloadEntry::Program,
         PayloadEntry::Unsigned, "PE32 i386", ""},
        {"table inside the headers", MakePe(inHeaders), PayloadEntry::Program,
         PayloadEntry::Unreadable, "PE32 i386", "inside the headers"},
        {"table beyond the end", MakePe(beyond), PayloadEntry::Program, PayloadEntry::Unreadable,
         "PE32 i386", "beyond the file's end"},
        {"table too large", MakePe(huge), PayloadEntry::Program, PayloadEntry::Unreadable,
         "PE32 i386", "more than a signature takes"},
        {"entry of another kind", MakePe(large, badEntry), PayloadEntry::Program,
         PayloadEntry::Unreadable, "PE32 i386", "not a PKCS#7 signature"},
        {"entry longer than its table", MakePe(large, shortEntry), PayloadEntry::Program,
         PayloadEntry::Unreadable, "PE32 i386", "does not fit the table"},
        {"entry of garbage", MakePe(large, garbage), PayloadEntry::Program,
         PayloadEntry::Unreadable, "PE32 i386", "not PKCS#7 signed data"},
    };
    for (const auto& c : cases)
        for (bool deflate : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (deflate ? ", deflated" : ", stored"));
            PayloadEntry p = Examine(c.plain, deflate);
            EXPECT_EQ(p.kind, c.kind);
            // Only programs carry a signature, a machine and a problem, so the remaining checks
            // are skipped for anything else.
            if (p.kind != PayloadEntry::Program) continue;
            EXPECT_EQ(p.signature, c.signature);
            EXPECT_EQ(p.machine, c.machine);
            // find("") returns 0, so a case with an empty problem accepts any text, while the
            // other cases require their phrase.
            EXPECT_NE(p.problem.find(c.problem), std::string::npos) << p.problem;
        }
}

TEST(PayloadPrograms, NamesWhatItCannotLookAt) {
    Bytes pe = MakePe(Pe());
    // Flag bit 0 marks the entry encrypted. The examination does not decrypt, so it reports the
    // entry as not examined.
    PayloadEntry encrypted = Examine(pe, false, 1);
    EXPECT_EQ(encrypted.kind, PayloadEntry::NotExamined);
    EXPECT_EQ(PayloadVerdict(encrypted), "not looked at: encrypted");

    // A Deflate stream cut short: its data does not decode.
    Scratch s;
    TestEntry e;
    e.name = "x.exe";
    e.plain = pe;
    Bytes stream = RawDeflate(pe);
    // Only the first half of the Deflate stream is stored, so inflating runs out of input before
    // the content ends.
    e.data = Bytes(stream.begin(), stream.begin() + stream.size() / 2);
    e.method = 8;
    WriteFile(s.Path("a.zip"), MakeZip({e}));
    InputFile file(s.Path("a.zip"));
    ZipArchive a = ReadZipArchive(file);
    PayloadEntry cut = ExamineEntry(file, a.entries.at(0));
    EXPECT_EQ(cut.kind, PayloadEntry::Undecodable);
    EXPECT_EQ(PayloadVerdict(cut), "FAILS: its data does not decode");

    // Only the in-memory entry record changes; the file still holds Deflate data, so the entry is
    // refused on its method alone.
    a.entries[0].method = 12; // bzip2, which nothing here decodes
    PayloadEntry bzip2 = ExamineEntry(file, a.entries.at(0));
    EXPECT_EQ(bzip2.kind, PayloadEntry::NotExamined);
    EXPECT_NE(PayloadVerdict(bzip2).find("not looked at: compressed with"), std::string::npos);
}

} // namespace
