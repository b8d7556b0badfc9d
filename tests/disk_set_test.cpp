// Multi-disk sets through the memory platform: drive A: holds one disk at a
// time, its label and its file; a scripted user answers the disk prompts and
// may change the disk before answering.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/string_table.h"
#include "image/text_block.h"
#include "tests/support/memory_platform.h"
#include "tests/support/zip_maker.h"

namespace {

const char kReadError[] = "Error reading A:\\SETUP.EXE.  Possible cause: bad disk or file "
                          "transfer error. <";
const char kWrongDisk[] = "The disk in the drive appears to be\nmissing or has an incorrect "
                          "label.\nInsert disk number ";

struct Box {
    std::string text;
    unsigned type;
};

// One answer of the scripted user, given after the disk in the drive has been
// replaced by disk `insert` (0: left as it is).
struct Step {
    int answer;
    int insert = 0;
};

class DiskSetTest : public ::testing::Test {
  protected:
    MemoryFileSystem fs;
    Platform saved;
    UiPort savedUi;
    std::vector<Bytes> disks; // the file of each disk, disk 1 first
    std::string fileName = "A:\\SETUP.EXE";
    std::vector<Step> steps;
    std::vector<Box> boxes;
    static DiskSetTest* active;

    void SetUp() override {
        saved = UseMemoryPlatform(&fs);
        savedUi = ui;
        active = this;
        ui = {
            .ShowMessage = Show,
            .AskForDisk = AskForDiskInABox,
            .AskOverwrite = AskOverwriteInABox,
            .PollAbort = [](bool) { return false; },
            .Progress = [](unsigned, bool) {},
            .EntryStatus = [](const char*, TextCoding) {},
            .SetWaitCursor = [](bool) {},
        };
        memset(&sfxConfig, 0, sizeof sfxConfig);
        sfxConfig.flags = MultiDiskSet;
        multiDisk = true;
        exeNaming = true;
        currentDisk = 1;
        passwordHeld = false;
        overwriteWithoutPrompt = false;
        outputFile = imageFile = 0;
        CopyText(imagePath, sizeof imagePath, "A:\\SETUP.EXE");
        EXPECT_TRUE(StartEngine());
    }

    void TearDown() override {
        ReleasePackedResources();
        multiDisk = exeNaming = false;
        currentDisk = 1;
        imageFile = outputFile = 0;
        platform = saved;
        ui = savedUi;
        active = nullptr;
    }

    static int Show(const char* text, unsigned type, TextCoding, TextSpan) {
        DiskSetTest& t = *active;
        t.boxes.push_back({text, type});
        if (t.steps.empty()) return kAnswerCancel;
        Step step = t.steps.front();
        t.steps.erase(t.steps.begin());
        if (step.insert) t.Insert(step.insert);
        return step.answer;
    }

    // Puts disk n in the drive: its label and its file under fileName.
    void Insert(int n) {
        char label[16];
        snprintf(label, sizeof label, "PKBACK# %03d", n);
        fs.hasLabel = true;
        fs.volumeLabel = label;
        fs.files[fileName] = disks[n - 1];
    }

    // Runs `body` under an abort point; the code it left with.
    int Guarded(const std::function<void()>& body) {
        AbortPoint point;
        PushAbortPoint(point);
        int code = setjmp(point.resume);
        if (code == 0) body();
        DisarmAbortPoint(point);
        return code;
    }

    int Run() {
        CopyText(defaultFolder, sizeof defaultFolder, "C:\\OUT");
        return RunExtraction();
    }

    Bytes Output(const std::string& name) { return fs.files["C:\\OUT\\" + name]; }

    // Disk files cut from one stream: each piece is [begin, end) of it.
    void Cut(const Bytes& stream, const std::vector<std::pair<size_t, size_t>>& pieces) {
        disks.clear();
        for (auto [begin, end] : pieces)
            disks.emplace_back(stream.begin() + begin, stream.begin() + end);
    }
};

DiskSetTest* DiskSetTest::active = nullptr;

// The spanning signature, then the archive as one stream.
Bytes Spanned(const std::vector<TestEntry>& entries) {
    Bytes stream = {'P', 'K', 7, 8};
    Bytes zip = MakeZip(entries);
    stream.insert(stream.end(), zip.begin(), zip.end());
    return stream;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + seed + (i >> 8));
    return b;
}

// Where the n-th local header begins in a stream (its signature).
size_t LocalAt(const Bytes& stream, int n) {
    for (size_t i = 0; i + 4 <= stream.size(); i++)
        if (!memcmp(stream.data() + i, "PK\3\4", 4) && n-- == 0) return i;
    return stream.size();
}

TEST_F(DiskSetTest, LabelsReadAsDiskNumbers) {
    const struct {
        const char* label; // nullptr: the volume has no label
        int32_t number;
    } cases[] = {
        {"PKBACK# 001", 1},
        {"PKBACK#.1", 1},
        {"PKBACK# 012", 12},
        {"PKBACK# 002 A", 2},
        {"PKBACK#001", -1},
        {nullptr, -1},
        {"", -1},
        {"BACKUP# 001", -1},
        {"pkback# 001", -1},
        {"PKBACK# ", -1},
        {"PKBACK# X", -1},
        {"PKBACK#  X7", 7},
        {"PKBACK# 65537", 1},
        {"PKBACK#.A 3 4", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label ? c.label : "(no label)");
        fs.hasLabel = c.label != nullptr;
        fs.volumeLabel = c.label ? c.label : "";
        EXPECT_EQ(ReadDiskNumber("A:\\"), c.number);
    }
}

TEST_F(DiskSetTest, PromptsAnswerAsTheUserChooses) {
    disks = {BytesOf("one"), BytesOf("two")};
    const Box noLabel{kWrongDisk + std::string("2."), 0x22};
    const Box insert1{"Please insert disk 1 in drive A:.", kBoxOkCancel};
    const Box insert2{"Please insert disk 2 in drive A:.", kBoxOkCancel};
    const Box insertLast{"Please insert last disk of set in drive A:.", kBoxOkCancel};
    const struct {
        const char* what;
        int inDrive;             // the disk in the drive; 0: one without a label
        uint16_t wanted;         // the disk SwitchDisk asks for; 0: the last
        std::vector<Step> steps; // the user's answers, each after putting a disk in
        int code;                // how SwitchDisk ended
        uint16_t disk;           // currentDisk afterwards
        std::string opened;      // first bytes of imageFile when it succeeded; "": unlabelled
        std::vector<Box> boxes;  // the prompts shown
    } cases[] = {
        // clang-format off
        // what                                             inDrive wanted steps                                code disk opened boxes
        {"right disk at once",                                 2,     2,   {},                                   0,   2,  "two", {}},
        {"no label, Abort",                                    0,     2,   {{kAnswerAbort}},                     2,   1,  "",    {noLabel}},
        {"no label, Retry with disk 2",                        0,     2,   {{kAnswerRetry, 2}},                  0,   2,  "two", {noLabel}},
        {"no label, Retry twice",                              0,     2,   {{kAnswerRetry}, {kAnswerRetry, 2}},  0,   2,  "two", {noLabel, noLabel}},
        {"no label, Ignore takes the disk as the wanted one",  0,     2,   {{kAnswerIgnore}},                    0,   2,  "",    {noLabel}},
        {"wrong disk, OK after changing it",                   1,     2,   {{kAnswerOk, 2}},                     0,   2,  "two", {insert2}},
        {"wrong disk, Cancel",                                 1,     2,   {{kAnswerCancel}},                    2,   1,  "",    {insert2}},
        {"wrong disk, OK without changing it asks again",      2,     1,   {{kAnswerOk}, {kAnswerOk, 1}},        0,   1,  "one", {insert1, insert1}},
        {"last disk wanted",                                   1,     0,   {{kAnswerCancel}},                    2,   1,  "",    {insertLast}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        steps = c.steps;
        currentDisk = 1;
        fs.files.erase(fileName);
        fs.hasLabel = false;
        if (c.inDrive)
            Insert(c.inDrive);
        else
            fs.files[fileName] = BytesOf("unlabelled");
        int code = Guarded([&] { SwitchDisk(c.wanted, true); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(currentDisk, c.code ? currentDisk : c.disk);
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); i++) {
            EXPECT_EQ(boxes[i].text, c.boxes[i].text);
            EXPECT_EQ(boxes[i].type, c.boxes[i].type);
        }
        if (code == 0) {
            char first[16] = {};
            ASSERT_NE(imageFile, 0);
            platform.Read(imageFile, first, 10);
            EXPECT_EQ(std::string(first), c.opened.empty() ? "unlabelled" : c.opened);
        } else {
            EXPECT_EQ(imageFile, 0);
        }
        if (imageFile) platform.Close(imageFile);
        imageFile = 0;
    }
    // The volume was asked with the root's backslash.
    ASSERT_FALSE(fs.labelRoots.empty());
    EXPECT_EQ(fs.labelRoots.back(), "A:\\");
}

TEST_F(DiskSetTest, SetFilesAreNamedAfterTheImage) {
    const struct {
        const char* image;
        bool exeNames;
        const char* opened;
    } cases[] = {
        {"A:\\SETUP.EXE", true, "A:\\SETUP.EXE"},
        {"A:\\SETUP.EXE", false, "A:\\SETUP.ZIP"},
        {"A:\\setup.exe", false, "A:\\setup.ZIP"},
        {"A:\\SETUP", false, "A:\\SETUP.ZIP"},
        {"A:\\V1.0\\SETUP", true, "A:\\V1.0\\SETUP.EXE"},
        {"A:\\V1.0\\SETUP.BIN", true, "A:\\V1.0\\SETUP.EXE"},
    };
    fs.hasLabel = true;
    fs.volumeLabel = "PKBACK# 001";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        fs.files.clear();
        fs.files[c.opened] = BytesOf("x");
        CopyText(imagePath, sizeof imagePath, c.image);
        EXPECT_EQ(Guarded([&] { SwitchDisk(1, c.exeNames); }), 0);
        EXPECT_NE(imageFile, 0);
        if (imageFile) platform.Close(imageFile);
        imageFile = 0;
    }
    // A set's file that is not there is a damaged set.
    fs.files.clear();
    boxes.clear();
    CopyText(imagePath, sizeof imagePath, "A:\\SETUP.EXE");
    EXPECT_EQ(Guarded([&] { SwitchDisk(1, false); }), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kHeaderCorruptText);
}

// Entries whose data, headers and skips can be cut anywhere the tests choose.
std::vector<TestEntry> SetEntries() {
    TestEntry big{"big.bin", Pattern(7000, 1)};
    TestEntry small{"small.txt", BytesOf("small file")};
    small.writeDescriptor = true;
    small.flags = 8;
    TestEntry last{"last.bin", Pattern(3000, 9)};
    return {big, small, last};
}

TEST_F(DiskSetTest, ExtractsAcrossDiskBoundaries) {
    Bytes stream = Spanned(SetEntries());
    size_t second = LocalAt(stream, 1), third = LocalAt(stream, 2);
    size_t bigData = LocalAt(stream, 0) + 30 + 7;
    size_t central = third + 30 + 8 + 3000;
    const struct {
        const char* what;
        std::vector<std::pair<size_t, size_t>> pieces;
    } cases[] = {
        {"one disk", {{0, stream.size()}}},
        {"data cut inside a refill", {{0, bigData + 100}, {bigData + 100, stream.size()}}},
        {"data cut at a refill's end", {{0, bigData + 2048}, {bigData + 2048, stream.size()}}},
        {"data cut on three disks",
         {{0, bigData + 1}, {bigData + 1, bigData + 5000}, {bigData + 5000, stream.size()}}},
        {"record starts a disk", {{0, second}, {second, stream.size()}}},
        {"signature cut", {{0, second + 2}, {second, stream.size()}}},
        {"local header cut, read again whole", {{0, second + 4 + 10}, {second + 4, stream.size()}}},
        {"descriptor cut", {{0, third - 7}, {third - 7, stream.size()}}},
        {"central directory starts a disk", {{0, central}, {central, stream.size()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cut(stream, c.pieces);
        fs.files.clear();
        fs.folders.clear();
        boxes.clear();
        steps.clear();
        for (size_t d = 2; d <= disks.size(); d++)
            steps.push_back({kAnswerOk, (int)d});
        // The ".ZIP" naming: disk 1's file begins with the Zip data.
        exeNaming = false;
        fileName = "A:\\SETUP.ZIP";
        Insert(1);
        EXPECT_EQ(Run(), 0) << (boxes.empty() ? "" : boxes.back().text);
        EXPECT_EQ(filesUnzipped, 3u);
        EXPECT_EQ(Output("big.bin"), Pattern(7000, 1));
        EXPECT_EQ(Output("small.txt"), BytesOf("small file"));
        EXPECT_EQ(Output("last.bin"), Pattern(3000, 9));
        EXPECT_EQ(boxes.size(), disks.size() - 1);
        EXPECT_EQ(currentDisk, disks.size());
    }
}

TEST_F(DiskSetTest, SkipsAreCarriedOverToTheNextDisk) {
    // A skipped entry's data, cut by a disk's end.
    TestEntry first{"keep.bin", Pattern(5000, 3)};
    Bytes stream = Spanned({first, {"after.txt", BytesOf("after")}});
    size_t data = LocalAt(stream, 0) + 30 + 8;
    for (size_t cut : {data + 1234, data + 4999, data + 5000}) {
        SCOPED_TRACE(cut);
        Cut(stream, {{0, cut}, {cut, stream.size()}});
        fs.files.clear();
        fs.folders = {"C:\\OUT"};
        fs.files["C:\\OUT\\keep.bin"] = BytesOf("mine");
        boxes.clear();
        // No to the overwrite question: keep.bin's data is skipped.
        steps = {{kAnswerNo}, {kAnswerOk, 2}};
        Insert(1);
        EXPECT_EQ(Run(), 0) << boxes.back().text;
        EXPECT_EQ(Output("keep.bin"), BytesOf("mine"));
        EXPECT_EQ(Output("after.txt"), BytesOf("after"));
    }
}

TEST_F(DiskSetTest, ExtraFieldCutByTheDiskEnd) {
    // A local header's extra field, cut at `cut` bytes into it: bytes that are
    // passed over, and a Unicode path field read on across the disks.
    const struct {
        const char* what;
        Bytes extra;
        size_t cut;
        const char* created;
    } cases[] = {
        {"unknown bytes", Bytes(20, 0xEE), 9, "x.txt"},
        {"Unicode path field, in its header", UnicodePathField("x.txt", "\xC3\xBC.txt"), 2,
         "\xC3\xBC.txt"},
        {"Unicode path field, in its CRC", UnicodePathField("x.txt", "\xC3\xBC.txt"), 6,
         "\xC3\xBC.txt"},
        {"Unicode path field, in its name", UnicodePathField("x.txt", "\xC3\xBC.txt"), 11,
         "\xC3\xBC.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs.files.clear();
        TestEntry e{"x.txt", BytesOf("extra")};
        e.extra = c.extra;
        Bytes stream = Spanned({e});
        size_t cut = LocalAt(stream, 0) + 30 + 5 + c.cut;
        Cut(stream, {{0, cut}, {cut, stream.size()}});
        steps = {{kAnswerOk, 2}};
        Insert(1);
        EXPECT_EQ(Run(), 0) << boxes.back().text;
        EXPECT_EQ(Output(c.created), BytesOf("extra"));
    }
}

TEST_F(DiskSetTest, UnknownBytesArePassedOverAndTheCentralDirectoryEndsTheWalk) {
    Bytes stream = Spanned({{"a.txt", BytesOf("aaa")}});
    size_t central = LocalAt(stream, 0) + 30 + 5 + 3;
    // Eight unknown bytes in front of the central directory, and an end record
    // that is never read (its comment length points far beyond).
    stream.insert(stream.begin() + central, 8, 0x11);
    stream[stream.size() - 2] = 0xFF;
    Cut(stream, {{0, stream.size()}});
    Insert(1);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Output("a.txt"), BytesOf("aaa"));
}

TEST_F(DiskSetTest, ReadErrorsAfterASwitchNameTheImage) {
    Bytes stream = Spanned({{"a.bin", Pattern(3000, 5)}});
    size_t local = LocalAt(stream, 0);
    size_t data = local + 30 + 5;
    static Platform memory;
    memory = platform;
    const struct {
        const char* what;
        std::vector<std::pair<size_t, size_t>> pieces;
        bool failSecondDisk;
        int code;
    } cases[] = {
        {"signature: the next disk is empty", {{0, local}, {local, local}}, false, 8},
        {"local header: the next disk is short",
         {{0, local + 10}, {local + 4, local + 20}},
         false,
         3},
        {"data: the next disk cannot be read",
         {{0, data + 100}, {data + 100, stream.size()}},
         true,
         2},
        {"data: the next disk ends at once",
         {{0, data + 2048}, {data + 2048, data + 2048}},
         true,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cut(stream, c.pieces);
        fs.files.clear();
        fs.folders.clear();
        boxes.clear();
        steps = {{kAnswerOk, 2}};
        Insert(1);
        platform.Read = memory.Read;
        if (c.failSecondDisk)
            platform.Read = [](FileHandle file, void* buffer, uint32_t count) {
                return file == imageFile && currentDisk == 2 ? kFileError
                                                             : memory.Read(file, buffer, count);
            };
        EXPECT_EQ(Run(), 2);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, kReadError + std::to_string(c.code) + ">");
    }
    platform.Read = memory.Read;
}

TEST_F(DiskSetTest, ShortDataAtTheLastDiskEndsTheEntryWithABadCrc) {
    // The first disk ends at a refill's end; the next refill finds the last
    // disk empty.
    Bytes stream = Spanned({{"a.bin", Pattern(kReadSize + 952, 5)}});
    size_t data = LocalAt(stream, 0) + 30 + 5;
    Cut(stream, {{0, data + kReadSize}, {data + kReadSize, data + kReadSize}});
    steps = {{kAnswerOk, 2}};
    Insert(1);
    EXPECT_EQ(Run(), 2);
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().text.find("Bad CRC"), std::string::npos) << boxes.back().text;
    EXPECT_EQ(Output("a.bin").size(), kReadSize);
}

TEST_F(DiskSetTest, EveryRunStartsAtDiskOneAndTheExeSeeksToTheArchive) {
    Bytes stream = Spanned({{"a.bin", Pattern(3000, 5)}, {"b.txt", BytesOf("bee")}});
    size_t data = LocalAt(stream, 0) + 30 + 5;
    Cut(stream, {{0, data + 10}, {data + 10, data + 2000}, {data + 2000, stream.size()}});
    // With ".EXE" naming disk 1 is the self-extractor: stub bytes, then the Zip.
    Bytes stub(300, 0xCC);
    disks[0].insert(disks[0].begin(), stub.begin(), stub.end());
    sfxConfig.zipStart = 300;
    overwriteWithoutPrompt = true;
    steps = {{kAnswerOk, 2}, {kAnswerOk, 3}};
    Insert(1);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(currentDisk, 3);
    // The second run finds disk 3 in the drive and asks for disk 1.
    boxes.clear();
    fs.files.erase("C:\\OUT\\a.bin");
    steps = {{kAnswerOk, 1}, {kAnswerOk, 2}, {kAnswerOk, 3}};
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Please insert disk 1 in drive A:.");
    EXPECT_EQ(boxes[1].text, "Please insert disk 2 in drive A:.");
    EXPECT_EQ(Output("a.bin"), Pattern(3000, 5));
    EXPECT_EQ(Output("b.txt"), BytesOf("bee"));
    // Cancel at the prompt for disk 1 ends the run as failed, nothing more shown.
    boxes.clear();
    steps = {{kAnswerCancel}};
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(DiskSetTest, TextBlockIsReadFromDiskOne) {
    const char block[] = "C:\\Dest\0\0\0Set caption\0Info\0";
    Bytes image(64 + sizeof block - 1, 0xCC);
    memcpy(image.data() + 64, block, sizeof block - 1);
    disks = {image, BytesOf("second")};
    sfxConfig.textBlockOffset = 64;
    sfxConfig.zipStart = (uint32_t)image.size();
    sfxConfig.flags |= CaptionInTextBlock;
    // Disk 2 is in the drive; the set's files are ".ZIP", the text block is in the ".EXE".
    exeNaming = false;
    Insert(2);
    steps = {{kAnswerOk, 1}};
    defaultFolder[0] = caption[0] = 0;
    EXPECT_EQ(Guarded([] { LoadTextBlockFromDiskOne(); }), 0);
    EXPECT_STREQ(defaultFolder, "C:\\Dest");
    EXPECT_STREQ(caption, "Set caption");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please insert disk 1 in drive A:.");
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
}

} // namespace
