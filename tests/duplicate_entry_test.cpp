// Duplicate entries: with RecreateDuplicates the engine writes each again from
// the earlier entry's data in the archive (stored, Deflate, encrypted), with
// its own name and time; a field that does not hold stops the run before
// anything is written for it; without the flag the entry is the empty file it
// claims to be. The builder's --dedupe makes such entries, which the tool's
// walk accepts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "extract/password.h"
#include "image/sfx_config.h"
#include "image/zip_records.h"
#include "platform/ui_port.h"
#include "tests/support/built_image.h"
#include "tests/support/engine_harness.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/encryption.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";

Bytes FieldBytes(uint32_t sourceOffset, uint32_t size, uint32_t crc) {
    Bytes f;
    PutLe16(f, kDuplicateField);
    PutLe16(f, kDuplicateFieldSize);
    PutLe32(f, sourceOffset);
    PutLe32(f, size);
    PutLe32(f, crc);
    return f;
}

// Where each entry's local header lands in MakeZip's archive.
std::vector<uint32_t> LocalOffsets(const std::vector<TestEntry>& entries) {
    std::vector<uint32_t> at;
    uint32_t offset = 0;
    for (const TestEntry& e : entries) {
        at.push_back(offset);
        offset += (uint32_t)(kLocalHeaderSize + e.name.size() + e.extra.size() + e.data.size() +
                             (e.writeDescriptor ? kDataDescriptorSize : 0));
    }
    return at;
}

Bytes Noise(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
    return b;
}

Bytes Text(size_t n) {
    std::string t;
    while (t.size() < n)
        t += "line " + std::to_string(t.size()) + " of the text\n";
    return BytesOf(t.substr(0, n));
}

// The entry `name` repeating `source` (an entry before it), with its own time.
TestEntry Copy(const std::string& name, const TestEntry& source, uint32_t sourceOffset) {
    TestEntry e{name, {}};
    const Bytes& plain = source.plain ? *source.plain : source.data;
    e.extra = FieldBytes(sourceOffset, (uint32_t)plain.size(), Crc32Of(plain));
    e.dosTime = 0x4000; // 08:00:00
    return e;
}

// A stored file over several chunks, a Deflate one, their copies, and a file after them.
struct Sample {
    std::vector<TestEntry> entries;
    Bytes stored = Noise(5000, 1), text = Text(70000);
    Sample() {
        TestEntry a{"a.bin", stored};
        TestEntry b{"docs/b.txt", RawDeflate(text), 8};
        b.plain = text;
        entries = {a, b};
        std::vector<uint32_t> at = LocalOffsets(entries);
        entries.push_back(Copy("c.bin", a, at[0]));
        entries.push_back(Copy("docs/more/d.txt", b, at[1]));
        entries.push_back({"e.txt", BytesOf("after")});
    }
};

time_t ModifiedTime(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

TEST(DuplicateEntries, AreWrittenAgainFromTheEarlierEntrysDataWithTheirOwnTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    Sample s;
    EngineHarness h;
    h.UseArchive(MakeZip(s.entries));
    sfxConfig.flags = RecreateDuplicates;
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.filesUnzipped, 5u);
    EXPECT_EQ(h.Read("out/c.bin"), s.stored);
    EXPECT_EQ(h.Read("out/docs/more/d.txt"), s.text);
    EXPECT_EQ(h.Read("out/e.txt"), BytesOf("after"));
    // 2002-07-15, each at its own entry's time.
    const time_t kDay = 1026691200;
    EXPECT_EQ(ModifiedTime(h.Root() + "/out/c.bin"), kDay + 8 * 3600);
    EXPECT_EQ(ModifiedTime(h.Root() + "/out/a.bin"), kDay + 13 * 3600 + 26 * 60 + 30);
}

TEST(DuplicateEntries, AreTheEmptyFilesTheyClaimToBeWithoutTheFlag) {
    Sample s;
    // A field that would be refused is not even looked at.
    s.entries[3].extra = FieldBytes(0xFFFFFF, 1, 2);
    EngineHarness h;
    h.UseArchive(MakeZip(s.entries));
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("out/c.bin"), Bytes());
    EXPECT_EQ(h.Read("out/docs/more/d.txt"), Bytes());
    EXPECT_EQ(h.Read("out/e.txt"), BytesOf("after"));
}

// The earlier file is not read: a No to its question leaves it as it was, and
// the copy still gets the archive's bytes; bytes that do not match the field's
// CRC are found like any entry's.
TEST(DuplicateEntries, ComeFromTheArchiveNotFromTheEarlierFile) {
    Sample s;
    {
        EngineHarness h;
        h.UseArchive(MakeZip(s.entries));
        sfxConfig.flags = RecreateDuplicates;
        h.Write("out/a.bin", BytesOf("mine"));
        h.answers = {kAnswerNo};
        RunOutcome r = h.Run();
        ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
        EXPECT_EQ(h.Read("out/a.bin"), BytesOf("mine"));
        EXPECT_EQ(h.Read("out/c.bin"), s.stored);
    }
    {
        // a.bin's data is damaged, its header and the field agree: declined,
        // it is not decoded; its copy is, and fails its CRC.
        Sample bad;
        bad.entries[0].crcFromPlain = false;
        bad.entries[0].crc32 = Crc32Of(bad.stored);
        bad.entries[0].data[100] ^= 1;
        EngineHarness h;
        h.UseArchive(MakeZip(bad.entries));
        sfxConfig.flags = RecreateDuplicates;
        h.Write("out/a.bin", BytesOf("mine"));
        h.answers = {kAnswerNo};
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_NE(r.messages[1].find("out\\c.bin: Bad CRC"), std::string::npos) << r.messages[1];
    }
}

// The earlier entry's header and the field agree on a size that its data
// does not decode to (its CRC is right): the copy is refused once written.
TEST(DuplicateEntries, ThatDecodeToAnotherSizeThanTheFieldsAreRefused) {
    Bytes stored = Noise(5000, 3);
    TestEntry a{"a.bin", stored};
    a.plain = Bytes(stored.begin(), stored.end() - 1);
    a.crcFromPlain = false;
    a.crc32 = Crc32Of(stored);
    TestEntry copy{"c.bin", {}};
    copy.extra = FieldBytes(0, (uint32_t)stored.size() - 1, Crc32Of(stored));
    EngineHarness h;
    h.UseArchive(MakeZip({a, copy, {"e.txt", BytesOf("after")}}));
    sfxConfig.flags = RecreateDuplicates;
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{kInvalidHeader});
    EXPECT_FALSE(h.Exists("out/e.txt"));
}

TEST(DuplicateEntries, OfAnEncryptedEntryAreDecryptedWithTheHeldPassword) {
    Scratch s;
    Bytes plain = Text(3000);
    WriteFile(s.Path("in.zip"), MakeZip({{"a.txt", plain}}));
    {
        InputFile input(s.Path("in.zip"));
        OutputFile out(s.Path("crypt.zip"));
        EncryptArchive(input, out, "pw");
        out.Close();
    }
    InputFile crypt(s.Path("crypt.zip"));
    ZipEntry c = ReadZipArchive(crypt).entries.at(0);
    TestEntry a{"a.txt", crypt.ReadUpTo(c.dataOffset, c.compressedSize), 0, c.flags};
    a.plain = plain;
    a.crcFromPlain = false;
    a.crc32 = c.crc32;
    std::vector<TestEntry> entries = {a, Copy("b.txt", a, 0)};
    EngineHarness h;
    h.UseArchive(MakeZip(entries));
    sfxConfig.flags = RecreateDuplicates | PasswordProtected;
    HoldPassword("pw");
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("out/a.txt"), plain);
    EXPECT_EQ(h.Read("out/b.txt"), plain);
}

// Every field that does not hold is refused at its entry, before the entry's
// file is made, by the engine and by the tool's walk alike.
TEST(DuplicateEntries, FieldsThatDoNotHoldAreRefused) {
    Sample s;
    std::vector<uint32_t> at = LocalOffsets(s.entries);
    uint32_t size = (uint32_t)s.stored.size(), crc = Crc32Of(s.stored);
    struct Case {
        const char* what;
        Bytes extra;
        Bytes data; // the duplicate's own data
        uint16_t flags;
        const char* reason; // as the tool's walk gives it
    } cases[] = {
        {"its own offset", FieldBytes(at[2], size, crc), {}, 0, "names no entry before its own"},
        {"an offset after it",
         FieldBytes(at[4], size, crc),
         {},
         0,
         "names no entry before its own"},
        {"no local header there",
         FieldBytes(at[0] + 1, size, crc),
         {},
         0,
         "no local header where it points"},
        {"another size", FieldBytes(at[0], size + 1, crc), {}, 0, "size or CRC differs"},
        {"another CRC", FieldBytes(at[0], size, crc ^ 1), {}, 0, "size or CRC differs"},
        {"a field of 11 bytes",
         [&] {
             Bytes f = FieldBytes(at[0], size, crc);
             f[2] = 11;
             f.pop_back();
             return f;
         }(),
         {},
         0,
         "a duplicate field not of 12 bytes"},
        {"two fields",
         [&] {
             Bytes f = FieldBytes(at[0], size, crc);
             Bytes two = f;
             two.insert(two.end(), f.begin(), f.end());
             return two;
         }(),
         {},
         0,
         "more than one duplicate field"},
        {"data of its own", FieldBytes(at[0], size, crc), BytesOf("x"), 0,
         "not an empty, unencrypted file"},
        {"encrypted itself",
         FieldBytes(at[0], size, crc),
         {},
         kFlagEncrypted,
         "not an empty, unencrypted file"},
        // Entry 3 becomes a copy of a.bin, which e.txt then names.
        {"a copy of a copy", FieldBytes(at[3], 0, 0), {}, 0, "is a duplicate itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestEntry> entries = s.entries;
        // Entry 2 (c.bin) carries the case's field.
        bool chain = std::string(c.what) == "a copy of a copy";
        TestEntry& victim = entries[chain ? 4 : 2];
        if (chain) entries[3] = Copy("docs/more/d.txt", s.entries[0], at[0]);
        victim.extra = c.extra;
        victim.data = c.data;
        victim.flags = c.flags;
        victim.plain = Bytes();
        victim.crcFromPlain = false;
        victim.crc32 = 0;
        Bytes zip = MakeZip(entries);
        EngineHarness h;
        h.UseArchive(zip);
        sfxConfig.flags = RecreateDuplicates;
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.messages, std::vector<std::string>{kInvalidHeader});
        EXPECT_FALSE(h.Exists("out/" + victim.name));

        // The tool's walk stops at the same entry.
        Scratch scratch;
        Bytes image(64, 0);
        image.insert(image.end(), zip.begin(), zip.end());
        WriteFile(scratch.Path("i.exe"), image);
        InputFile file(scratch.Path("i.exe"));
        SfxConfig config{};
        config.zipStart = 64;
        config.flags = RecreateDuplicates;
        OneFileSource source(file, 64);
        std::string walk = WalkAsTheStub(source, 0, nullptr, &config);
        EXPECT_NE(walk.find("a duplicate entry that the self-extractor refuses"), std::string::npos)
            << walk;
        EXPECT_NE(walk.find(c.reason), std::string::npos) << walk;
        OneFileSource again(file, 64);
        config.flags = 0;
        EXPECT_EQ(WalkAsTheStub(again, 0, nullptr, &config), "");
    }
}

// --dedupe: the later of two files with the same stored bytes becomes an empty
// entry naming the earlier one, in an image whose meter counts both; the image
// passes the tool's walk and extracts whole through the engine.
TEST(DuplicateEntries, TheBuilderWritesLaterCopiesOnce) {
    Bytes text = Text(20000);
    TestEntry a{"a.txt", RawDeflate(text), 8};
    a.plain = text;
    TestEntry b = a, c = a;
    b.name = "b/a.txt";
    c.name = "c.txt";
    c.dosTime = 0x4000;
    std::vector<TestEntry> entries = {a, b, {"other.txt", BytesOf("other")}, c};
    BuildOptions o;
    o.dedupe = true;
    Scratch s;
    BuiltImage plain = BuildImage(MakeStub(), MakeZip(entries), BuildOptions());
    BuiltImage image = BuildImage(MakeStub(), MakeZip(entries), o);
    EXPECT_EQ(image.config.flags & RecreateDuplicates, (uint32_t)RecreateDuplicates);
    EXPECT_EQ(image.config.totalUncompressed, plain.config.totalUncompressed);
    EXPECT_EQ(plain.bytes.size() - image.bytes.size(), 2 * (a.data.size() - 32));
    WriteFile(s.Path("i.exe"), image.bytes);
    InputFile file(s.Path("i.exe"));
    ImageArchiveCheck check = CheckImageArchive(file, image.config, file.Size());
    ASSERT_TRUE(check.Passes()) << check.unreadable << check.walkProblem;
    const std::vector<ZipEntry>& got = check.archive.entries;
    ASSERT_EQ(got.size(), 4u);
    for (size_t i : {1, 3}) {
        SCOPED_TRACE(got[i].name);
        EXPECT_EQ(got[i].method, 0);
        EXPECT_EQ(got[i].compressedSize, 0u);
        EXPECT_EQ(got[i].uncompressedSize, 0u);
        EXPECT_EQ(got[i].crc32, 0u);
        DuplicateField f = FindDuplicateField(got[i].localExtra);
        EXPECT_EQ(f.count, 1u);
        EXPECT_EQ(f.sourceOffset + image.config.zipStart, got[0].localHeaderOffset);
        EXPECT_EQ(f.size, text.size());
        EXPECT_EQ(f.crc32, Crc32Of(text));
        EXPECT_EQ(FindDuplicateField(got[i].centralExtra).sourceOffset, f.sourceOffset);
    }

    EngineHarness h;
    Bytes archive(image.bytes.begin() + image.config.zipStart, image.bytes.end());
    h.UseArchive(archive, image.config.zipStart);
    sfxConfig.flags = image.config.flags;
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    for (const char* name : {"a.txt", "b/a.txt", "c.txt"})
        EXPECT_EQ(h.Read(std::string("out/") + name), text) << name;
}

TEST(DuplicateEntries, TheBuilderRefusesThemInASet) {
    BuildOptions o;
    o.dedupe = true;
    o.span = 1457664;
    try {
        BuildImage(MakeStub(), MakeZip({{"a.txt", BytesOf("a")}}), o);
        FAIL() << "built";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("--dedupe does not combine with --span"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
