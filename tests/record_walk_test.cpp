// The record walk over crafted archives: what each record does, and how each
// broken record ends the run.
#include <gtest/gtest.h>

#include <string>

#include "extract/run_state.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"

namespace {

// Builds the exact text of the read-error box: the image path under the harness root and a number
// in angle brackets. The broken-archive cases below pair each cut with the number the engine
// reports for it.
std::string ReadErrorText(const EngineHarness& h, int code) {
    return "Error reading " + h.Root() +
           "/image.exe.  Possible cause: bad disk or file transfer error. <" +
           std::to_string(code) + ">";
}

// These messages are compared whole, including the doubled spaces and the embedded newlines.
const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char kNameTooLong[] = "Zip contains filenames longer than are allowed by\nWindows. Capsel "
                            "Self-Extractor cannot process this\nZip file.";

TEST(RecordWalk, EmptyArchiveCompletesWithNoFiles) {
    EngineHarness h;
    // An archive with no entries still walks to its end record and succeeds, with no files and no
    // messages.
    h.UseArchive(MakeZip({}));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.filesUnzipped, 0u);
    EXPECT_TRUE(r.messages.empty());
}

TEST(RecordWalk, StoredFilesAndFoldersLandUnderTheDestination) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"docs/", {}},
                          {"docs/a.txt", BytesOf("hello")},
                          {"b.txt", {}},
                          {"deep/er/c.txt", BytesOf("c")},
                          {"win\\d.txt", BytesOf("d")}}));
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    // Five entries, of which "docs/" is a folder. The empty b.txt is still a file and is counted.
    EXPECT_EQ(r.filesUnzipped, 4u); // folders are not counted
    EXPECT_EQ(h.Read("out/docs/a.txt"), BytesOf("hello"));
    EXPECT_TRUE(h.Exists("out/b.txt"));
    EXPECT_EQ(h.Read("out/deep/er/c.txt"), BytesOf("c"));
    // The backslash in "win\d.txt" is taken as a folder separator, so the file lands in out/win.
    EXPECT_EQ(h.Read("out/win/d.txt"), BytesOf("d"));
}

TEST(RecordWalk, SecondRunExtractsAgainFromTheFirstEntry) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"a.txt", BytesOf("one")}}));
    ASSERT_EQ(h.Run().result, 0);
    // The second run overwrites without prompting, and it must start again at the first entry: if
    // it resumed where the first run ended, out/a.txt would keep "changed".
    overwriteWithoutPrompt = true;
    h.Write("out/a.txt", BytesOf("changed"));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("one"));
}

TEST(RecordWalk, DescriptorIsSkippedAfterExtractedAndSkippedEntries) {
    EngineHarness h;
    TestEntry a{"a.txt", BytesOf("first")};
    // Flag 8 says the sizes follow the data in a descriptor, and writeDescriptor makes MakeZip
    // write one. The walker must step over it both after extracting a.txt and after declining
    // b.txt, or c.txt's header would be read from the wrong place.
    a.flags = 8;
    a.writeDescriptor = true;
    TestEntry b{"b.txt", BytesOf("second")};
    b.flags = 8;
    b.writeDescriptor = true;
    h.UseArchive(MakeZip({a, b, {"c.txt", BytesOf("third")}}));
    h.Write("out/b.txt", BytesOf("keep"));
    // out/b.txt already exists, so the single No answers the overwrite question for b.txt only.
    h.answers = {kAnswerNo}; // skip b.txt
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages.back());
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("first"));
    EXPECT_EQ(h.Read("out/b.txt"), BytesOf("keep"));
    EXPECT_EQ(h.Read("out/c.txt"), BytesOf("third"));
}

TEST(RecordWalk, FolderEntryStoredBytesAreSkippedOnlyWhenItsSizeIsZero) {
    EngineHarness h;
    // The folder entry carries 2 stored bytes, an empty Deflate stream. Because its size is not
    // zero, the walker must step over those bytes to reach a.txt's header.
    TestEntry folder{"empty/", {0x03, 0x00}}; // an empty Deflate stream
    folder.method = 8;
    folder.plain = Bytes{};
    h.UseArchive(MakeZip({folder, {"a.txt", BytesOf("x")}}));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(h.Exists("out/empty"));
    EXPECT_EQ(r.filesUnzipped, 1u);
}

TEST(RecordWalk, MarkerIsPassedOverAndSpanningSignatureIsRefused) {
    EngineHarness h;
    Bytes zip = MakeZip({{"a.txt", BytesOf("x")}});
    // A leading "PK00" marker is passed over and the archive behind it extracts.
    Bytes marked = {'P', 'K', '0', '0'};
    marked.insert(marked.end(), zip.begin(), zip.end());
    h.UseArchive(marked);
    EXPECT_EQ(h.Run().result, 0);

    // The spanning signature ends the run with result 2 and the invalid-header box, even though a
    // valid archive follows it.
    Bytes spanned = {'P', 'K', 7, 8};
    spanned.insert(spanned.end(), zip.begin(), zip.end());
    h.UseArchive(spanned);
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{kInvalidHeader});
}

// Each broken archive, and the one box that ends its run.
struct BrokenArchive {
    const char* what;
    Bytes (*make)();
    // A nonzero value selects ReadErrorText with that number; zero selects the fixed `message`.
    int readErrorCode; // 0: expect `message`
    const char* message;
};

Bytes Zip1() {
    return MakeZip({{"a.txt", BytesOf("hello, world")}});
}
// Keeps only the first `keep` bytes.
Bytes Cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}
Bytes NamedZip(size_t nameLength) {
    return MakeZip({{std::string(nameLength, 'n'), {}}});
}
// The same archive, with the local header's name cut to 200 but the central one at 201.
Bytes LongCentralName() {
    // The result takes the local header and 200-byte name from one archive, then everything after
    // the 201-byte local name from the other. The local length field therefore reads 200 and
    // passes, and only the central header carries the 201-byte name.
    Bytes zip = NamedZip(201);
    Bytes shortLocal = NamedZip(200);
    Bytes out(shortLocal.begin(), shortLocal.begin() + 30 + 200);
    out.insert(out.end(), zip.begin() + 30 + 201, zip.end());
    return out;
}
// 30 fixed header bytes, the 5-byte name and the 12 bytes of "hello, world" give 47. The central
// header is 46 fixed bytes plus the name, 51. So cutting at 20 lands in the local header, 32 in
// the name, 40 in the data, 94 one byte into the central name, and 108 ten bytes into the end
// record.
const size_t kLocal1 = 30 + 5 + 12; // "a.txt" + data
const size_t kCentral1 = 46 + 5;

const BrokenArchive kBrokenArchives[] = {
    {"no bytes at all", [] { return Bytes{}; }, 9, nullptr},
    {"signature cut short",
     [] {
         return Bytes{'P', 'K', 3};
     },
     9, nullptr},
    {"local header cut short", [] { return Cut(Zip1(), 20); }, 4, nullptr},
    {"name cut short", [] { return Cut(Zip1(), 32); }, 1, nullptr},
    {"data cut short", [] { return Cut(Zip1(), 40); }, 2, nullptr},
    {"archive ends after the entry", [] { return Cut(Zip1(), kLocal1); }, 9, nullptr},
    {"central header cut short", [] { return Cut(Zip1(), kLocal1 + 20); }, 6, nullptr},
    {"central name cut short", [] { return Cut(Zip1(), kLocal1 + 47); }, 1, nullptr},
    {"end record cut short", [] { return Cut(Zip1(), kLocal1 + kCentral1 + 10); }, 7, nullptr},
    {"unknown signature", [] { return Bytes{'P', 'K', 9, 9, 0, 0}; }, 0, kInvalidHeader},
    {"garbage instead of a signature", [] { return BytesOf("MZ not a zip"); }, 0, kInvalidHeader},
    {"local name of 201 bytes", [] { return NamedZip(201); }, 0, kNameTooLong},
    {"central name of 201 bytes", LongCentralName, 0, kNameTooLong},
    {"unsupported method",
     [] {
         TestEntry e{"a.txt", BytesOf("abc")};
         e.method = 12;
         return MakeZip({e});
     },
     0, "Unsupported compression method"},
};

TEST(RecordWalk, BrokenArchivesEndTheRunWithTheirMessage) {
    for (const BrokenArchive& c : kBrokenArchives) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh harness and must end the run with exactly one box.
        EngineHarness h;
        h.UseArchive(c.make());
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        std::string expected = c.readErrorCode ? ReadErrorText(h, c.readErrorCode) : c.message;
        EXPECT_EQ(r.messages, std::vector<std::string>{expected});
    }
}

// Sizes of 2 GiB and more are passed over forwards: a seek by their signed
// value would go back to the header and walk it again forever.
TEST(RecordWalk, HugeSizesAreSkippedForwardsAndTheRunEnds) {
    // Covers an empty name, a folder and a file that is declined, so each path that skips an
    // entry's data meets the huge size.
    for (const char* name : {"", "folder/", "declined.txt"}) {
        SCOPED_TRACE(name);
        EngineHarness h;
        Bytes zip = MakeZip({{name, {}}});
        // 0xFFFFFFE2 is 4294967266 unsigned, or -30 as a signed 32-bit value. With an empty name
        // the data starts 30 bytes in, so a signed seek would land on the header again.
        const uint32_t huge = 0xFFFFFFE2u; // -30 as a signed offset: the header's start
        for (int i = 0; i < 4; i++)
            zip[18 + i] = (uint8_t)(huge >> (8 * i));
        h.UseArchive(zip);
        // The existing file and the No answer make "declined.txt" the entry that is skipped rather
        // than extracted.
        h.Write("out/declined.txt", BytesOf("keep"));
        h.answers = {kAnswerNo};
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        // Skipping forwards 4 GiB passes the archive's end, so the last box is the read error for
        // running out.
        EXPECT_EQ(r.messages.back(), ReadErrorText(h, 9));
    }
}

TEST(RecordWalk, NameOf200BytesIsAccepted) {
    EngineHarness h;
    h.UseArchive(NamedZip(200));
    // The destination is the root itself, so the 200-byte name is checked directly under it.
    RunOutcome r = h.Run(h.Root());
    EXPECT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_TRUE(h.Exists(std::string(200, 'n')));
}

TEST(RecordWalk, UnsupportedMethodLeavesTheEmptyFileAndEarlierFiles) {
    EngineHarness h;
    TestEntry odd{"b.txt", BytesOf("abc")};
    odd.method = 12;
    h.UseArchive(MakeZip({{"a.txt", BytesOf("kept")}, odd}));
    EXPECT_EQ(h.Run().result, 2);
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("kept"));
    // The output file exists but is empty: it is created before the method is refused and is not
    // removed.
    EXPECT_TRUE(h.Exists("out/b.txt"));
    EXPECT_TRUE(h.Read("out/b.txt").empty());
}

TEST(RecordWalk, FailedSeekToTheArchiveIsAnIoError) {
    EngineHarness h;
    h.UseArchive(Zip1());
    // Every seek fails, including the first one into the archive, which gives the generic I/O box
    // rather than a numbered read error.
    platform.Seek = [](FileHandle, int64_t, int) { return kSeekError; };
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{"I/O error on file.  Possible cause: file transfer error."});
}

TEST(RecordWalk, EncryptedEntryWithoutPasswordFailsAfterEarlierEntries) {
    EngineHarness h;
    TestEntry secret{"b.txt", Bytes(20, 0x55)};
    // Flag bit 0 marks b.txt encrypted. With no password the run ends there, after a.txt is
    // written but before b.txt is created.
    secret.flags = 1;
    h.UseArchive(MakeZip({{"a.txt", BytesOf("plain")}, secret}));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{"No password specified"});
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("plain"));
    EXPECT_FALSE(h.Exists("out/b.txt"));
}

} // namespace
