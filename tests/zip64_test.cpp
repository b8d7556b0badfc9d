// Zip64: the writer uses it only where a value does not fit its classic
// field (an archive that fits comes out byte for byte as it went in); the
// reader takes Zip64 archives and refuses Zip64 fields that lie, one line
// each; a Zip64 image carries Zip64Records with its 64-bit total and end
// record offset; the engine reads the local Zip64 field and passes over the
// Zip64 end records, and its meter stays right past 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/little_endian.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/zip_records.h"
#include "tests/support/built_image.h"
#include "tests/support/engine_harness.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/zip_reader.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

// 2^32, the first size or offset that a classic 32-bit field cannot hold.
const uint64_t k4GiB = 1ull << 32;

// Leaves the bytes in in.zip, which later tests open again as the rewrite's input; a ToolError
// from the reader passes out to the caller.
ZipArchive ReadBytes(const Scratch& s, const Bytes& zip) {
    WriteFile(s.Path("in.zip"), zip);
    InputFile file(s.Path("in.zip"));
    return ReadZipArchive(file);
}

// The normal form of `archive` read from `input`, planned at offset 0.
Bytes Rewritten(const ZipArchive& archive, InputFile& input, NormalZip* plan) {
    *plan = PlanNormalZip(archive, 0, UINT64_MAX);
    Bytes out;
    // The writer hands its output in pieces to the callback, which appends each to out in order.
    WriteNormalZip(archive, *plan, input,
                   [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    return out;
}

// Tries every byte position, aligned or not; a buffer under four bytes holds nothing.
bool Holds(const Bytes& b, uint32_t signature) {
    for (size_t i = 0; i + 4 <= b.size(); i++)
        if (Le32(&b[i]) == signature) return true;
    return false;
}

// A file, a directory and an entry with a data descriptor, whose 17 bytes of content later tests
// check by its size.
std::vector<TestEntry> SomeEntries() {
    TestEntry described{"d/described.txt", BytesOf("with a descriptor")};
    described.flags = kFlagDataDescriptor;
    described.writeDescriptor = true;
    return {{"a.txt", BytesOf("hello")}, {"d/", {}}, described};
}

TEST(Zip64Writer, AnArchiveThatFitsIsWrittenBackByteForByte) {
    Scratch s;
    // 65534 is the largest count here that stays classic; the next test shows 65535, the end
    // record's 0xFFFF, bringing in the Zip64 records.
    for (size_t count : {3, 65534}) {
        SCOPED_TRACE(count);
        std::vector<TestEntry> entries = SomeEntries();
        while (entries.size() < count)
            entries.push_back({"f" + std::to_string(entries.size()), {}});
        Bytes zip = MakeZip(entries, "comment");
        ZipArchive archive = ReadBytes(s, zip);
        EXPECT_FALSE(archive.zip64);
        InputFile input(s.Path("in.zip"));
        NormalZip plan;
        EXPECT_TRUE(Rewritten(archive, input, &plan) == zip);
        EXPECT_FALSE(plan.zip64);
    }
}

TEST(Zip64Writer, From65535EntriesTheEndHasItsZip64Records) {
    Scratch s;
    std::vector<TestEntry> entries;
    for (int i = 0; i < 65535; i++)
        entries.push_back({"f" + std::to_string(i), {}});
    ZipArchive archive = ReadBytes(s, MakeZip(entries));
    InputFile input(s.Path("in.zip"));
    NormalZip plan;
    Bytes out = Rewritten(archive, input, &plan);
    EXPECT_TRUE(plan.zip64);
    // Only the counts overflow: the end record keeps the size and offset.
    const uint8_t* end = &out[plan.endRecordOffset];
    EXPECT_EQ(Le16(end + kEndEntries), 0xFFFF);
    EXPECT_EQ(Le32(end + kEndCentralOffset), plan.centralOffset);
    // The Zip64 end record, its locator and the end record lie back to back, so the Zip64 record
    // starts both fixed sizes before the end record.
    const uint8_t* z = end - kZip64LocatorSize - kZip64EndRecordSize;
    EXPECT_EQ(Le32(z), kZip64EndSignature);
    EXPECT_EQ(Le64(z + kZip64EndEntries), 65535u);
    // The locator must give the file offset of that Zip64 end record.
    EXPECT_EQ(Le64(end - kZip64LocatorSize + kZip64LocatorOffset), (uint64_t)(z - out.data()));
    // Written once more from what the reader made of it: the same bytes.
    WriteFile(s.Path("out.zip"), out);
    InputFile again(s.Path("out.zip"));
    ZipArchive reread = ReadZipArchive(again);
    EXPECT_TRUE(reread.zip64);
    EXPECT_EQ(reread.entries.size(), 65535u);
    NormalZip second;
    // A second rewrite of the reread Zip64 archive must reproduce out exactly, so reading and
    // writing Zip64 round-trip.
    EXPECT_TRUE(Rewritten(reread, again, &second) == out);
}

// Sizes and offsets past 4 GiB, planned without data and written into a
// sparse file, where the reader finds every value again.
TEST(Zip64Writer, OnlyTheValuesThatNeedItGoIntoZip64Fields) {
    Scratch s;
    ZipArchive archive;
    // Stored entries with equal sizes and no data: only the planned offsets and the headers matter
    // here.
    auto entry = [](const std::string& name, uint64_t size) {
        ZipEntry e;
        e.name = name;
        e.versionNeeded = e.localVersionNeeded = 10;
        e.compressedSize = e.uncompressedSize = size;
        return e;
    };
    archive.entries = {entry("small", 5), entry("big", k4GiB + 7), entry("after", 3)};
    NormalZip plan = PlanNormalZip(archive, 0, UINT64_MAX);
    EXPECT_TRUE(plan.zip64);
    // big's size needs Zip64: its local sizes become the all-ones marker and its extra field is 20
    // bytes, a 4-byte field head and two 8-byte sizes.
    Bytes local = LocalHeader(archive.entries[1]);
    EXPECT_EQ(Le32(&local[kLocalCompressedSize]), kZip64Marker);
    EXPECT_EQ(Le16(&local[kLocalExtraLength]), 20);
    EXPECT_EQ(Le16(&local[kLocalVersionNeeded]), kZip64VersionNeeded);
    // small fits, so its header is the 30-byte fixed part and its 5-byte name with no extra field.
    EXPECT_EQ(LocalHeader(archive.entries[0]).size(), kLocalHeaderSize + 5);
    Bytes c;
    // The "after" entry is 3 bytes but starts past 4 GiB: only its offset moves, into a 12-byte
    // field of 4 bytes of head and 8 of offset.
    AppendCentralHeader(c, archive.entries[2], 0, plan.localOffsets[2]);
    EXPECT_EQ(Le32(&c[kCentralCompressedSize]), 3u);
    EXPECT_EQ(Le32(&c[kCentralLocalOffset]), kZip64Marker);
    EXPECT_EQ(Le16(&c[kCentralExtraLength]), 12); // the offset alone

    {
        // The inner scope closes the file before it is read back; only headers and the central
        // directory are written at their offsets, leaving the entries' data unwritten.
        OutputFile out(s.Path("big.zip"));
        for (size_t i = 0; i < archive.entries.size(); i++) {
            Bytes h = LocalHeader(archive.entries[i]);
            out.WriteAt(plan.localOffsets[i], h.data(), h.size());
        }
        out.WriteAt(plan.centralOffset, plan.centralAndEnd.data(), plan.centralAndEnd.size());
    }
    InputFile in(s.Path("big.zip"));
    ZipArchive back = ReadZipArchive(in);
    ASSERT_EQ(back.entries.size(), 3u);
    EXPECT_TRUE(back.zip64);
    EXPECT_EQ(back.entries[1].uncompressedSize, k4GiB + 7);
    EXPECT_EQ(back.entries[2].localOffset, plan.localOffsets[2]);
    EXPECT_GT(plan.localOffsets[2], k4GiB);
    // The reader drops the Zip64 field from the entry's local extra, leaving it empty.
    EXPECT_TRUE(back.entries[1].localExtra.empty()); // the field is taken out
    std::filesystem::remove(s.Path("big.zip"));
}

// Each case bends a default Zip64Shape and names a substring the reader's error must contain.
struct LieCase {
    const char* what;
    std::function<void(Zip64Shape&)> bend;
    const char* message; // nullptr: read
};

// Worked counts: SomeEntries gives 3, so a delta of -3 claims 0 entries and -4 wraps the unsigned
// count to 2^64 - 1.
const LieCase kLies[] = {
    {"honest", [](Zip64Shape&) {}, nullptr},
    {"local field cut short", [](Zip64Shape& s) { s.localFieldSize = 8; },
     "no Zip64 field that holds both"},
    {"local sizes disagree", [](Zip64Shape& s) { s.localSizeDelta = 1; },
     "disagree on CRC or sizes"},
    {"central sizes without a field", [](Zip64Shape& s) { s.centralField = false; },
     "no Zip64 field that holds them"},
    {"central field cut short", [](Zip64Shape& s) { s.centralFieldCut = 8; }, "too short"},
    {"count too high", [](Zip64Shape& s) { s.zip64EntriesDelta = 1; }, "missing or damaged"},
    {"count of 0", [](Zip64Shape& s) { s.zip64EntriesDelta = -3; }, "more or fewer bytes"},
    {"count near 2^64", [](Zip64Shape& s) { s.zip64EntriesDelta = -4; }, "missing or damaged"},
    {"central size too large", [](Zip64Shape& s) { s.zip64CentralSizeDelta = 1; },
     "lies beyond the file"},
    {"central size beyond the file", [](Zip64Shape& s) { s.zip64CentralSizeDelta = 1ll << 40; },
     "does not fit"},
    {"central offset off", [](Zip64Shape& s) { s.zip64CentralOffsetDelta = 2; },
     "lies beyond the file"},
    {"central offset short", [](Zip64Shape& s) { s.zip64CentralOffsetDelta = -2; },
     "where the archive begins"},
    {"locator a little further", [](Zip64Shape& s) { s.locatorOffsetDelta = 3; },
     "no Zip64 end record where the Zip64 locator places it"},
    {"locator a little before", [](Zip64Shape& s) { s.locatorOffsetDelta = -3; },
     "where the archive begins"},
    {"locator anywhere", [](Zip64Shape& s) { s.locatorOffsetDelta = 1ll << 50; },
     "no Zip64 end record where"},
    {"locator of several disks", [](Zip64Shape& s) { s.locatorDisks = 2; }, "split"},
    {"Zip64 end record of another size", [](Zip64Shape& s) { s.zip64RestDelta = 4; },
     "no Zip64 end record where"},
    {"end record counts disagree", [](Zip64Shape& s) { s.classicEntries = 2; },
     "disagree on the entries on this disk"},
    {"end record size disagrees", [](Zip64Shape& s) { s.classicCentralSize = 7; },
     "disagree on the central directory's size"},
};

// Every case is a fresh archive read through in.zip; a read must be the honest case and keep all
// three entries, the 17-byte size and the 24-byte signed descriptor, and a refusal must be a
// ToolError of one line holding the expected words.
TEST(Zip64Reader, TakesHonestFieldsAndRefusesEachLieInOneLine) {
    Scratch s;
    for (const LieCase& c : kLies) {
        SCOPED_TRACE(c.what);
        Zip64Shape shape;
        c.bend(shape);
        Bytes zip = MakeZip64(SomeEntries(), shape);
        try {
            ZipArchive a = ReadBytes(s, zip);
            EXPECT_EQ(c.message, nullptr) << "read";
            ASSERT_EQ(a.entries.size(), 3u);
            EXPECT_TRUE(a.zip64);
            EXPECT_EQ(a.entries[2].uncompressedSize, 17u);
            EXPECT_EQ(a.entries[2].descriptor, DescriptorForm::Signed24);
        } catch (const ToolError& e) {
            std::string m = e.what();
            ASSERT_NE(c.message, nullptr) << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
    }
}

// Zip64 input whose values all fit: the image is the classic one.
TEST(Zip64Image, SmallZip64InputMakesAnImageWithoutTheBit) {
    // The same entries built from classic and from Zip64 input; the Zip64 form must leave no Zip64
    // flag, high total or 64-bit offset behind.
    Bytes stub = MakeStub();
    BuiltImage classic = BuildImage(stub, MakeZip(SomeEntries()), BuildOptions());
    BuiltImage fromZip64 = BuildImage(stub, MakeZip64(SomeEntries()), BuildOptions());
    EXPECT_EQ(fromZip64.config.flags & Zip64Records, 0u);
    EXPECT_EQ(uint16_t{fromZip64.config.totalUncompressedHigh}, 0);
    EXPECT_EQ(uint64_t{fromZip64.config.endRecordOffset64}, 0u);
    // The entries differ only in their "version needed" of 45.
    EXPECT_EQ(fromZip64.bytes.size(), classic.bytes.size());
    EXPECT_FALSE(Holds(fromZip64.bytes, kZip64EndSignature));
}

// An entry of 5 GiB (claimed: its data is a few bytes of Deflate) makes a
// Zip64 image: the bit, the total in 64 bits, the end record's offset in
// 64 bits and the decoy; the engine extracts it, and the tools' walk agrees.
TEST(Zip64Image, ALargeEntryMakesAZip64ImageThatTheEngineReads) {
    TestEntry big{"big.txt", Bytes{0x03, 0x00}}; // "" in fixed Huffman codes
    // Method 8 with empty plain content makes the CRC that of nothing, while claimedSize says 5
    // GiB; 5 GiB shifted right 32 bits is 1, the high total checked below.
    big.method = 8;
    big.plain = Bytes();
    Zip64Shape shape;
    shape.claimedSize = 5 * (1ull << 30);
    BuiltImage image = BuildImage(MakeStub(), MakeZip64({big}, shape), BuildOptions());
    const SfxConfig& c = image.config;
    EXPECT_TRUE(c.flags & Zip64Records);
    // The classic end record offset holds the decoy value, and the real offset sits in
    // endRecordOffset64, where an end record signature must be found.
    EXPECT_EQ(uint32_t{c.endRecordOffset}, kZip64EndRecordDecoy);
    EXPECT_EQ(TotalUncompressed(c), shape.claimedSize);
    EXPECT_EQ(uint16_t{c.totalUncompressedHigh}, 1);
    const uint64_t end = c.endRecordOffset64;
    ASSERT_LT(end, image.bytes.size());
    EXPECT_EQ(Le32(&image.bytes[end]), kEndRecordSignature);

    Scratch s;
    WriteFile(s.Path("i.exe"), image.bytes);
    InputFile file(s.Path("i.exe"));
    // The tools' own check over the written image, its walk included, must find nothing wrong.
    ImageArchiveCheck check = CheckImageArchive(file, c, UINT64_MAX);
    EXPECT_TRUE(check.Passes()) << check.unreadable << check.walkProblem;

    EngineHarness h;
    // The engine gets the archive from zipStart on, with the image's flags and both halves of its
    // total copied into the global sfxConfig.
    h.UseArchive(Bytes(image.bytes.begin() + c.zipStart, image.bytes.end()));
    sfxConfig.flags = c.flags;
    sfxConfig.totalUncompressed = c.totalUncompressed;
    sfxConfig.totalUncompressedHigh = c.totalUncompressedHigh;
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.filesUnzipped, 1u);
    EXPECT_TRUE(h.Exists("out/big.txt"));
}

// The engine's message for a bad header, matched as a substring of its last message.
const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";

struct EngineLie {
    const char* what;
    uint32_t flags;
    std::function<Bytes()> archive;
    const char* message; // nullptr: the run completes
};

Bytes Zip64With(std::function<void(Zip64Shape&)> bend) {
    Zip64Shape shape;
    bend(shape);
    return MakeZip64(SomeEntries(), shape);
}

// The first two cases share an honest archive and differ only in the flag: without Zip64Records
// the engine fails to read it. The last case claims 2^40 more compressed bytes than the local data
// holds.
const EngineLie kEngineLies[] = {
    {"honest", Zip64Records, [] { return Zip64With([](Zip64Shape&) {}); }, nullptr},
    {"Zip64 records in an image without the bit", 0, [] { return Zip64With([](Zip64Shape&) {}); },
     "Error reading"},
    {"local field cut short", Zip64Records,
     [] { return Zip64With([](Zip64Shape& s) { s.localFieldSize = 8; }); }, kInvalidHeader},
    {"Zip64 end record shorter than its fields", Zip64Records,
     [] { return Zip64With([](Zip64Shape& s) { s.zip64RestDelta = -1; }); }, kInvalidHeader},
    {"Zip64 end record that says it runs on for ever", Zip64Records,
     [] { return Zip64With([](Zip64Shape& s) { s.zip64RestDelta = 1ll << 62; }); },
     "Error reading"},
    {"local sizes past the data", Zip64Records,
     [] { return Zip64With([](Zip64Shape& s) { s.localSizeDelta = 1ll << 40; }); }, nullptr},
};

TEST(Zip64Engine, ReadsZip64RecordsAndRefusesThoseThatLie) {
    for (const EngineLie& c : kEngineLies) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.UseArchive(c.archive());
        sfxConfig.flags = c.flags;
        RunOutcome r = h.Run();
        if (!c.message) {
            // Completed runs split by label: the honest one extracts the descriptor entry whole,
            // and the oversized local size must end with result 2.
            if (std::string(c.what) == "honest") {
                EXPECT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
                EXPECT_EQ(h.Read("out/d/described.txt"), BytesOf("with a descriptor"));
            } else {
                // A size past the data ends in a read error on the first file;
                // nothing lands outside the destination.
                EXPECT_EQ(r.result, 2);
            }
        } else {
            EXPECT_EQ(r.result, 2);
            ASSERT_FALSE(r.messages.empty());
            EXPECT_NE(r.messages.back().find(c.message), std::string::npos) << r.messages.back();
        }
        // After every case the harness root may hold only the out folder and executables, so no
        // lie writes a file outside the destination.
        for (const auto& p : std::filesystem::directory_iterator(h.Root()))
            EXPECT_TRUE(p.path().filename() == "out" || p.path().filename() == "image.exe" ||
                        p.path().extension() == ".exe")
                << p.path();
    }
    // sfxConfig is global: the flags set by the last case would otherwise reach later tests.
    sfxConfig.flags = 0;
}

TEST(Zip64Engine, TheMeterStaysRightPast4GiBAndNeverWraps) {
    // Saved here and restored at the end along with bytesWritten, since both are globals the meter
    // reads.
    SfxConfig saved = sfxConfig;
    sfxConfig.flags = Zip64Records;
    const uint64_t total = 6 * (1ull << 30) + 12345;
    // 6 GiB + 12345 splits into a low 32-bit part and a high part of 1, 6 GiB being 1.5 times
    // 2^32.
    sfxConfig.totalUncompressed = (uint32_t)total;
    sfxConfig.totalUncompressedHigh = (uint16_t)(total >> 32);
    unsigned last = 0;
    // About 998 samples from 0 up; each percent must not fall and must be the exact floor of
    // written * 100 / total or one less, a product that fits 64 bits at these sizes.
    for (uint64_t written = 0; written <= total; written += total / 997) {
        bytesWritten = written;
        unsigned p = ProgressPercent();
        EXPECT_GE(p, last) << written;
        EXPECT_LE(p, (unsigned)(written * 100 / total)) << written;
        EXPECT_GE(p + 1, (unsigned)(written * 100 / total)) << written;
        last = p;
    }
    bytesWritten = total;
    EXPECT_EQ(ProgressPercent(), 100u);
    bytesWritten = k4GiB + 1; // past the 32-bit wrap: two thirds, not 0
    // (2^32 + 1) * 100 / (6 GiB + 12345) is 66.66..., floored to 66; a count cut to 32 bits would
    // be 1.
    EXPECT_EQ(ProgressPercent(), 66u);
    // Without the bit the high part is not the record's.
    sfxConfig.flags = 0;
    // totalUncompressedHigh is still 1 from above, so 500 out of 1000 giving 50 shows the high
    // part is ignored without the flag.
    sfxConfig.totalUncompressed = 1000;
    bytesWritten = 500;
    EXPECT_EQ(ProgressPercent(), 50u);
    sfxConfig = saved;
    // Reset so later tests start their meter from nothing.
    bytesWritten = 0;
}

} // namespace
