// Volumes beside the image (build --split): sizes, the volume table, what info
// and extract make of the set, the engine's question for a missing volume,
// and the refusal of an image too large for Windows' loader.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "image/sfx_config.h"
#include "image/text_block.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"
#include "tests/support/mixed_archive.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/sfx/image_builder.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

namespace {

namespace fs = std::filesystem;

// Checks the build tool's --split option from end to end. Each test writes a synthetic stub and a
// ZIP of mixed records into a scratch folder and builds through RunBuildCommand. It then checks
// the volume file sizes against the table ReadImageInfo finds, and what the info and extract
// commands report for whole and spoilt sets. Further tests drive the engine directly through the
// global ui, sfxConfig, imagePath and imageFile, exercise ImageBuilder's loader-limit refusal, and
// feed ReadVolumeTable hand-made text blocks. Payload pairs the ZIP bytes with the files that
// extracting it must produce.
struct Payload {
    std::vector<std::pair<std::string, Bytes>> files; // as they extract
    Bytes zip;
};

// Every kind of record a volume's end can cut, larger than a few volumes of
// the smallest size: stored noise, Deflate text, an entry with a descriptor,
// a folder and an empty file.
Payload MakePayload() {
    Payload p;
    // The two noise files alone come to 220001 bytes, more than the largest split size tried
    // (131072), so every build in the first test gives at least two volumes.
    Bytes noise = Noise(150000, 7), tail = Noise(70001, 8);
    std::string text;
    // The number varies from line to line (i=1 gives 919, i=2 gives 838), so the text is not one
    // line repeated.
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    Bytes plain = BytesOf(text);
    TestEntry a{"noise.bin", noise};
    // 8 is the ZIP method number for Deflate. The entry stores the deflated bytes, and plain is
    // what extraction must give back.
    TestEntry b{"text.txt", RawDeflate(plain), 8};
    b.plain = plain;
    TestEntry c{"sub/tail.bin", tail};
    // Bit 3 of the general purpose flags marks sizes and CRC as following the data in a
    // descriptor, which writeDescriptor writes.
    c.flags = 0x8;
    c.writeDescriptor = true;
    TestEntry d{"sub/empty/", {}};
    TestEntry e{"empty.txt", {}};
    p.zip = MakeZip({a, b, c, d, e});
    // The expected files leave out the folder entry, which is checked separately with
    // is_directory. text.txt is compared against its plain text, not the deflated bytes.
    p.files = {
        {"noise.bin", noise}, {"text.txt", plain}, {"sub/tail.bin", tail}, {"empty.txt", {}}};
    return p;
}

struct Said {
    int code;
    std::string text;
};

// Stdout is put before stderr in one string, so a test can look for a message without knowing
// which stream carries it.
Said Call(int (*command)(int, char**), const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(command, args);
    std::string out = testing::internal::GetCapturedStdout();
    return {code, out + testing::internal::GetCapturedStderr()};
}

// The payload and a stub in a scratch folder: stub.exe and in.zip.
Payload WriteInput(const Scratch& s) {
    Payload p = MakePayload();
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), p.zip);
    return p;
}

// The size goes through as a string, so tests can pass suffixed, fractional or empty values to the
// option's own parser.
Said BuildSplit(const Scratch& s, const std::string& out, const std::string& size) {
    return Call(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
                                  s.Path(out), "--split", size});
}

// Names the n-th volume beside the image, three digits wide: folder "set" and n=2 give
// set/setup.002.
std::string Volume(const Scratch& s, const std::string& folder, unsigned n) {
    char name[32];
    snprintf(name, sizeof name, "/setup.%03u", n);
    return s.Path(folder + name);
}

// The image counts as volume 1, and counting stops at the first name that does not exist. If
// setup.003 is missing, the result is 2 even when setup.004 exists.
unsigned CountVolumes(const Scratch& s, const std::string& folder) {
    unsigned n = 1;
    while (fs::exists(Volume(s, folder, n + 1)))
        n++;
    return n;
}

TEST(SplitVolumes, NoFileLargerThanTheSizeAndTheSetExtractsAsTheInput) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    Payload in = WriteInput(s);
    // The minimum size, one byte over, an odd offset, a round decimal and 128K, so volume ends
    // fall at different places within the records.
    for (uint64_t size : {65536ull, 65537ull, 65536ull + 517, 100000ull, 131072ull}) {
        SCOPED_TRACE(size);
        std::string folder = "v" + std::to_string(size);
        // One folder per size keeps CountVolumes from seeing another build's volumes.
        fs::create_directories(s.Path(folder));
        Said built = BuildSplit(s, folder + "/setup.exe", std::to_string(size));
        ASSERT_EQ(built.code, 0) << built.text;
        unsigned count = CountVolumes(s, folder);
        ASSERT_GE(count, 2u);
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(ReadImageInfo(s.Path(folder + "/setup.exe"), &info, &error)) << error;
        ASSERT_TRUE(info.hasVolumeTable);
        EXPECT_TRUE(info.VolumesBeside());
        EXPECT_EQ(info.volumes.count, count);
        EXPECT_EQ(info.volumes.volumeSize, size);
        // Every file but the last has the size exactly; the last no more.
        EXPECT_EQ(fs::file_size(s.Path(folder + "/setup.exe")), size);
        for (unsigned n = 2; n < count; n++)
            EXPECT_EQ(fs::file_size(Volume(s, folder, n)), size) << n;
        EXPECT_EQ(fs::file_size(Volume(s, folder, count)), info.volumes.lastSize);
        EXPECT_LE(info.volumes.lastSize, size);

        // Info must find every volume and be able to walk the records across them up to the
        // central directory.
        Said listed = Call(RunInfoCommand, {s.Path(folder + "/setup.exe")});
        EXPECT_EQ(listed.code, 0) << listed.text;
        EXPECT_NE(listed.text.find("set: complete"), std::string::npos) << listed.text;
        EXPECT_NE(listed.text.find("record walk from the image: reaches the central directory"),
                  std::string::npos)
            << listed.text;
        std::string dest = s.Path(folder + "-out");
        Said extracted =
            Call(RunExtractCommand, {s.Path(folder + "/setup.exe"), "-d", dest, "--quiet"});
        ASSERT_EQ(extracted.code, 0) << extracted.text;
        for (const auto& [name, data] : in.files)
            EXPECT_EQ(ReadFile(dest + "/" + name), data) << name;
        // The folder entry has no data, so only its presence as a directory is checked.
        EXPECT_TRUE(fs::is_directory(dest + "/sub/empty"));
    }
}

TEST(SplitVolumes, AnArchiveThatFitsMakesOneImageWithoutTheBit) {
    Scratch s;
    WriteInput(s);
    fs::create_directories(s.Path("one"));
    // 4M is far above the payload and stub, so no second volume is written and neither set flag
    // nor the table appears in the image.
    Said built = BuildSplit(s, "one/setup.exe", "4M");
    ASSERT_EQ(built.code, 0) << built.text;
    EXPECT_FALSE(fs::exists(Volume(s, "one", 2)));
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadImageInfo(s.Path("one/setup.exe"), &info, &error)) << error;
    EXPECT_EQ(info.config.flags & (MultiDiskSet | VolumesBesideImage), 0u);
    EXPECT_FALSE(info.hasVolumeTable);
}

TEST(SplitVolumes, SizesTheOptionRefuses) {
    Scratch s;
    WriteInput(s);
    // (value, what the refusal says)
    const std::pair<const char*, const char*> cases[] = {
        {"65535", "--split takes a size from 64K"}, {"63K", "--split takes a size from 64K"},
        {"4G", "--split takes a size from 64K"},    {"1T", "--split takes a size from 64K"},
        {"1.5G", "--split takes a size from 64K"},  {"M", "--split takes a size from 64K"},
        {"10KB", "--split takes a size from 64K"},  {"", "--split"},
    };
    for (const auto& [value, said] : cases) {
        SCOPED_TRACE(value);
        Said r = BuildSplit(s, "x.exe", value);
        EXPECT_EQ(r.code, 2) << r.text;
        EXPECT_NE(r.text.find(said), std::string::npos) << r.text;
        // The refusal exits with 2 before any output file is created.
        EXPECT_FALSE(fs::exists(s.Path("x.exe")));
    }
    // Both options together are refused with the same exit code.
    Said both = Call(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                       "-o", s.Path("x.exe"), "--split", "1M", "--span", "100000"});
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.text.find("--split and --span exclude each other"), std::string::npos)
        << both.text;
    // The smallest and the largest sizes pass.
    for (const char* value : {"64K", "65536", "4095M", "4194303k"}) {
        Said r = BuildSplit(s, "ok.exe", value);
        EXPECT_EQ(r.code, 0) << value << ": " << r.text;
    }
}

// What info and extract say of a set with one volume taken away, replaced
// by a link, a FIFO or a shorter file, and that extract writes nothing then.
TEST(SplitVolumes, AMissingOrWrongVolumeIsNamedAndNothingIsExtracted) {
    EngineHarness texts;
    Scratch s;
    WriteInput(s);
    fs::create_directories(s.Path("set"));
    Said built = BuildSplit(s, "set/setup.exe", "64K");
    ASSERT_EQ(built.code, 0) << built.text;
    // At 64K the payload needs at least three volumes, so setup.003 exists to be spoilt.
    ASSERT_GE(CountVolumes(s, "set"), 3u);
    const std::string victim = Volume(s, "set", 3);
    // The volume's bytes are kept so that each case can restore them before the next one.
    const Bytes original = ReadFile(victim);
    // (what, how the volume is spoilt, what the tools say of it)
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string said;
    };
    const Case cases[] = {
        {"missing", [&] { fs::remove(victim); }, "missing"},
        {"link",
         [&] {
             WriteFile(s.Path("elsewhere.003"), original);
             fs::remove(victim);
             fs::create_symlink(s.Path("elsewhere.003"), victim);
         },
         "a symbolic link, not a regular file"},
        {"fifo",
         [&] {
             fs::remove(victim);
             // An ASSERT inside the lambda returns only from the lambda, and the loop goes on with
             // the next case.
             ASSERT_EQ(mkfifo(victim.c_str(), 0600), 0);
         },
         "a FIFO (named pipe), not a regular file"},
        {"short",
         [&] {
             // One byte short, so the message must give both the actual size and the size from the
             // table.
             Bytes cut(original.begin(), original.end() - 1);
             WriteFile(victim, cut);
         },
         std::to_string(original.size() - 1) + " bytes, where the set's table says " +
             std::to_string(original.size())},
        {"folder",
         [&] {
             fs::remove(victim);
             fs::create_directories(victim);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        Said listed = Call(RunInfoCommand, {s.Path("set/setup.exe")});
        EXPECT_EQ(listed.code, 1) << listed.text;
        // Info names the volume's path, then two spaces, then the reason.
        EXPECT_NE(listed.text.find(victim + "  " + c.said), std::string::npos) << listed.text;
        EXPECT_NE(listed.text.find("set: incomplete, 1 of"), std::string::npos) << listed.text;
        std::string dest = s.Path(std::string("out-") + c.what);
        Said extracted = Call(RunExtractCommand, {s.Path("set/setup.exe"), "-d", dest, "--quiet"});
        EXPECT_EQ(extracted.code, 2) << extracted.text;
        EXPECT_NE(extracted.text.find("capsel-sfx extract: " + victim + ": " + c.said),
                  std::string::npos)
            << extracted.text;
        // Extract fails with 2 and leaves no destination folder behind.
        EXPECT_FALSE(fs::exists(dest));
        // remove_all also clears the folder case. For the link case it removes the link, not the
        // file it points to.
        fs::remove_all(victim);
        WriteFile(victim, original);
    }
}

// The engine itself, as the stub runs it: a volume that goes missing is
// asked for by name with Retry and Cancel; Retry looks again, Cancel fails
// the run before anything is written.
TEST(SplitVolumes, TheEngineAsksForAMissingVolumeByName) {
    EngineHarness harness;
    Scratch s;
    Payload in = WriteInput(s);
    fs::create_directories(s.Path("set"));
    ASSERT_EQ(BuildSplit(s, "set/setup.exe", "64K").code, 0);
    const std::string image = s.Path("set/setup.exe"), victim = Volume(s, "set", 2);
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadImageInfo(image, &info, &error)) << error;
    const Bytes original = ReadFile(victim);

    struct Box {
        std::string text;
        unsigned type;
    };
    // Static so that the captureless lambda assigned to ui.ShowMessage can reach them.
    static std::vector<Box> boxes;
    static std::function<int()> answer;
    UiPort saved = ui;
    // Records every message the engine shows and returns whatever answer the current iteration
    // chose.
    ui.ShowMessage = [](const char* text, unsigned type, TextCoding, TextSpan) {
        boxes.push_back({text, type});
        return answer();
    };
    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retry" : "cancel");
        boxes.clear();
        fs::remove(victim);
        // On Retry, the volume is written back before the answer is returned, so the engine's
        // second look finds it. retry is captured by reference from the loop.
        answer = [&] {
            if (!retry) return (int)kAnswerCancel;
            WriteFile(victim, original); // put back before Retry
            return (int)kAnswerRetry;
        };
        // Sets up the globals as the stub would: the image's config, the image path, an open
        // handle (closing the previous iteration's handle) and the text block from volume one.
        sfxConfig = info.config;
        ApplyImageConfig();
        CopyText(imagePath, sizeof imagePath, image.c_str());
        if (imageFile) platform.Close(imageFile);
        imageFile = platform.OpenImage(imagePath);
        ASSERT_NE(imageFile, 0);
        LoadTextBlockFromDiskOne();
        std::string dest = s.Path(retry ? "out-retry" : "out-cancel");
        fs::create_directories(dest);
        RunOutcome outcome = harness.Run(dest);
        // Exactly one box in both cases: Cancel ends the run, and Retry succeeds after the single
        // question.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.substr(0, victim.size() + 1), victim + ":") << boxes[0].text;
        EXPECT_NE(boxes[0].text.find("is missing or is not the right file"), std::string::npos);
        // The box type combines the Retry/Cancel buttons with the error icon.
        EXPECT_EQ(boxes[0].type, kBoxRetryCancel | kBoxIconError);
        if (retry) {
            EXPECT_EQ(outcome.result, 0);
            for (const auto& [name, data] : in.files)
                EXPECT_EQ(ReadFile(dest + "/" + name), data) << name;
        } else {
            EXPECT_EQ(outcome.result, 2);
            // A cancelled run has written nothing, not even the first entry.
            EXPECT_FALSE(fs::exists(dest + "/noise.bin"));
        }
        // Each iteration ends with ForgetDiskSet before the globals are set up again for the next
        // run.
        ForgetDiskSet();
    }
    ui = saved;
}

// The image's own part of the set ends at the volume size: what follows it
// (a signature appended by a signing tool) is not read as archive data.
TEST(SplitVolumes, BytesAfterTheImagesPartAreNotTheSets) {
    EngineHarness texts;
    Scratch s;
    Payload in = WriteInput(s);
    fs::create_directories(s.Path("set"));
    ASSERT_EQ(BuildSplit(s, "set/setup.exe", "64K").code, 0);
    Bytes image = ReadFile(s.Path("set/setup.exe"));
    Bytes appended(4096, 0x50); // "PPPP...", nothing the walk could take for a record
    image.insert(image.end(), appended.begin(), appended.end());
    // The appended bytes lie beyond the first volume size, in the image's file only.
    WriteFile(s.Path("set/setup.exe"), image);
    Said listed = Call(RunInfoCommand, {s.Path("set/setup.exe")});
    EXPECT_NE(listed.text.find("record walk from the image: reaches the central directory"),
              std::string::npos)
        << listed.text;
    Said extracted =
        Call(RunExtractCommand, {s.Path("set/setup.exe"), "-d", s.Path("out"), "--quiet"});
    ASSERT_EQ(extracted.code, 0) << extracted.text;
    for (const auto& [name, data] : in.files)
        EXPECT_EQ(ReadFile(s.Path("out/" + name)), data) << name;
}

// Without --split, an image of 2 GiB or more is refused before anything is
// written; the limit is lowered here to reach it without gigabytes.
TEST(SplitVolumes, AnImageForWindowsLoaderLimitIsRefusedNamingSplit) {
    Scratch s;
    Payload in = WriteInput(s);
    InputFile zip(s.Path("in.zip"));
    InputFile stub(s.Path("stub.exe"));
    BuildOptions options;
    // A limit of 100000 is below the payload alone (over 220000 bytes), so the constructor throws.
    options.loaderLimit = 100000;
    try {
        ImageBuilder builder(stub, zip, options);
        FAIL() << "not refused";
    } catch (const ToolError& e) {
        std::string said = e.what();
        EXPECT_NE(said.find("--split SIZE"), std::string::npos) << said;
        // The refusal is a single line.
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
    // With --split the same archive builds, every file below the limit.
    options.split = 65536;
    ImageBuilder builder(stub, zip, options);
    EXPECT_TRUE(builder.Split());
    EXPECT_LE(builder.ImageSize(), 65536u);
}

} // namespace

namespace {

// A text block of five empty strings and the table's fields.
std::string BlockWithTable(uint16_t count, uint32_t volumeSize, uint32_t lastSize,
                           size_t extra = 0) {
    // Five NUL bytes end five empty strings. The table follows: a 2-byte count, a 4-byte volume
    // size and a 4-byte last size, 15 bytes in all before any extra.
    std::string b(5, '\0');
    // Writes v low byte first: count 2 becomes 0x02 0x00.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            b.push_back((char)(v >> (8 * i)));
    };
    put(count, 2);
    put(volumeSize, 4);
    put(lastSize, 4);
    // Extra bytes after the table make the block longer than a table exactly at its end.
    b.append(extra, 'x');
    return b;
}

TEST(SplitVolumes, TheVolumeTableIsTakenOnlyWhenItCanBeRight) {
    // Volumes must be larger than this offset to leave room for archive data in the image.
    const uint32_t zipStart = 0x1000;
    // (what, block, taken)
    const struct {
        const char* what;
        std::string block;
        bool taken;
    } cases[] = {
        {"two volumes", BlockWithTable(2, 0x10000, 1), true},
        {"the most names", BlockWithTable(999, 0x10000, 0x10000), true},
        {"more volumes than names", BlockWithTable(1000, 0x10000, 0x10000), false},
        {"one volume", BlockWithTable(1, 0x10000, 0x100), false},
        {"no room after zipStart", BlockWithTable(3, zipStart, 0x100), false},
        {"an empty last volume", BlockWithTable(3, 0x10000, 0), false},
        {"a last volume larger", BlockWithTable(3, 0x10000, 0x10001), false},
        {"a byte too many", BlockWithTable(3, 0x10000, 0x100, 1), false},
        {"no table", std::string(5, '\0'), false},
    };
    for (const auto& c : cases) {
        // Zeroed for each case, so no case sees fields from the one before.
        VolumeTable table{};
        EXPECT_EQ(ReadVolumeTable(c.block.data(), (uint32_t)c.block.size(), zipStart, &table),
                  c.taken)
            << c.what;
    }
}

} // namespace
