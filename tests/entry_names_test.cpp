// Entry names in UTF-8: which names are taken as UTF-8 (flag bit 11, or a
// Unicode path field whose CRC matches), that such a path reaches the
// platform in UTF-8 as a whole, and that names which do not decode, or decode
// to something unsafe, are refused before anything of them exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/format.h"
#include "extract/entry_name.h"
#include "extract/run_state.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"

namespace {

const uint16_t kUtf8 = 0x800;

// The coding each created file and folder reached the platform in, by path.
std::map<std::string, TextCoding> createdCodings;
Platform* forward;

void Record(const char* path, TextCoding coding) {
    std::string key = path;
    for (char& c : key)
        if (c == '\\') c = '/';
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    createdCodings[key] = coding;
}
FileHandle RecordCreate(const char* path, TextCoding coding) {
    Record(path, coding);
    return forward->CreateNew(path, coding);
}
bool RecordCreateFolder(const char* path, TextCoding coding) {
    Record(path, coding);
    return forward->CreateFolder(path, coding);
}

// The harness's platform, with creations recorded.
struct RecordingHarness {
    EngineHarness h;
    RecordingHarness() {
        createdCodings.clear();
        forward = &h.saved;
        platform.CreateNew = RecordCreate;
        platform.CreateFolder = RecordCreateFolder;
    }
    TextCoding CodingOf(const std::string& relative) {
        auto it = createdCodings.find(h.Root() + "/" + relative);
        return it == createdCodings.end() ? (TextCoding)-1 : it->second;
    }
};

TestEntry Named(const std::string& name, uint16_t flags = 0, Bytes extra = {}) {
    // A folder entry has no data.
    TestEntry e{name, name.back() == '/' ? Bytes() : BytesOf("data of " + name)};
    e.flags = flags;
    e.extra = std::move(extra);
    return e;
}

TestEntry Holding(TestEntry e, Bytes data) {
    e.data = std::move(data);
    return e;
}

// Another extra field before the Unicode path field: an extended timestamp.
Bytes TimestampField() {
    return {0x55, 0x54, 5, 0, 1, 0x10, 0x20, 0x30, 0x40};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Utf8Names, MarkedNamesAreCreatedInUtf8AndOthersAsTheyStand) {
    struct Case {
        const char* what;
        TestEntry entry;
        std::string created; // relative to the destination, "/" separated
        TextCoding coding;
    } cases[] = {
        {"Latin, bit 11", Named("café/naïve.txt", kUtf8), "café/naïve.txt", kUtf8Text},
        {"Cyrillic, bit 11", Named("Привет/мир.txt", kUtf8), "Привет/мир.txt", kUtf8Text},
        {"Japanese, bit 11", Named("日本/テスト.txt", kUtf8), "日本/テスト.txt", kUtf8Text},
        {"beyond the BMP, bit 11", Named("🎵/𝄞 clef.txt", kUtf8), "🎵/𝄞 clef.txt", kUtf8Text},
        {"ASCII, bit 11", Named("plain.txt", kUtf8), "plain.txt", kUtf8Text},
        {"unmarked code-page bytes", Named("caf\xE9.txt"), "caf\xE9.txt", kAnsiText},
        {"unmarked UTF-8 bytes", Named("naïve.txt"), "naïve.txt", kAnsiText},
        {"Unicode path field", Named("caf\x82.txt", 0, UnicodePathField("caf\x82.txt", "café.txt")),
         "café.txt", kUtf8Text},
        {"Unicode path field after another field",
         Named("\x93\xfa.txt", 0,
               Concat(TimestampField(), UnicodePathField("\x93\xfa.txt", "日.txt"))),
         "日.txt", kUtf8Text},
        {"Unicode path field for a folder",
         Named("d\x82j\x85/", 0, UnicodePathField("d\x82j\x85/", "déjà/")), "déjà", kUtf8Text},
        {"Unicode path field whose CRC does not match",
         Named("caf\x82.txt", 0, UnicodePathField("cafe.txt", "café.txt")), "caf\x82.txt",
         kAnsiText},
        {"Unicode path field of another version",
         Named("caf\x82.txt", 0, UnicodePathField("caf\x82.txt", "café.txt", std::nullopt, 2)),
         "caf\x82.txt", kAnsiText},
        {"Unicode path field too short to hold its header",
         Named("short.txt", 0, {0x75, 0x70, 3, 0, 1, 0, 0}), "short.txt", kAnsiText},
        {"bit 11 wins over a Unicode path field",
         Named("marked.txt", kUtf8, UnicodePathField("marked.txt", "other.txt")), "marked.txt",
         kUtf8Text},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHarness r;
        Bytes data = c.entry.data;
        r.h.UseArchive(MakeZip({c.entry, {"after.txt", BytesOf("next")}}));
        RunOutcome out = r.h.Run();
        ASSERT_EQ(out.result, 0) << (out.messages.empty() ? "" : out.messages[0]);
        EXPECT_EQ(r.CodingOf("out/" + c.created), c.coding);
        if (c.entry.name.back() == '/')
            EXPECT_TRUE(r.h.Exists("out/" + c.created));
        else
            EXPECT_EQ(r.h.Read("out/" + c.created), data);
        // The walk goes on at the next record, whatever the extra field held.
        EXPECT_EQ(r.h.Read("out/after.txt"), BytesOf("next"));
    }
}

// The destination folder is in the system's code page; a UTF-8 entry's path
// is UTF-8 as a whole, so the folder is converted for it (here as Latin-1).
TEST(Utf8Names, DestinationFolderIsConvertedForUtf8EntriesOnly) {
    RecordingHarness r;
    platform.AnsiToUtf8 = Latin1ToUtf8;
    r.h.UseArchive(MakeZip({Named("naïve.txt", kUtf8), Named("caf\xE9.txt")}));
    RunOutcome out = r.h.Run(r.h.Root() + "/D\xE9st");
    ASSERT_EQ(out.result, 0) << (out.messages.empty() ? "" : out.messages[0]);
    EXPECT_EQ(r.CodingOf("Dést/naïve.txt"), kUtf8Text);
    EXPECT_EQ(r.h.Read("Dést/naïve.txt"), BytesOf("data of naïve.txt"));
    EXPECT_EQ(r.CodingOf("D\xE9st/caf\xE9.txt"), kAnsiText);
}

// A folder whose UTF-8 form does not fit the path buffer stops the UTF-8
// entries only: about 150 bytes in the code page, nearly 300 in UTF-8.
TEST(Utf8Names, DestinationFolderTooLongInUtf8StopsUtf8EntriesOnly) {
    RecordingHarness t;
    platform.AnsiToUtf8 = Latin1ToUtf8;
    std::string folder = t.h.Root() + "/" + std::string(150 - t.h.Root().size() - 1, '\xE9');
    t.h.UseArchive(MakeZip({Named("caf\xE9.txt"), Named("naïve.txt", kUtf8)}));
    RunOutcome out = t.h.Run(folder);
    EXPECT_EQ(out.result, 2);
    EXPECT_EQ(out.messages,
              std::vector<std::string>{"Path too long for ZIP entry: naïve.txt\nChoose "
                                       "a shorter folder - unzip operation "
                                       "cancelled."});
    EXPECT_EQ(t.CodingOf(folder.substr(t.h.Root().size() + 1) + "/caf\xE9.txt"), kAnsiText);
}

// Messages that name a UTF-8 entry come in UTF-8, and say which entry it is.
TEST(Utf8Names, OverwriteQuestionNamesTheEntryInUtf8) {
    RecordingHarness r;
    r.h.Write("out/日本/テスト.txt", BytesOf("kept"));
    r.h.answers = {kAnswerNo};
    r.h.UseArchive(MakeZip({Named("日本/テスト.txt", kUtf8), Named("caf\xE9.txt")}));
    RunOutcome out = r.h.Run();
    ASSERT_EQ(out.result, 0);
    ASSERT_EQ(out.messages.size(), 1u);
    std::string path = r.h.Destination() + "/日本/テスト.txt";
    std::replace(path.begin(), path.end(), '/', '\\');
    EXPECT_EQ(out.messages[0], "File " + path + " already exists.  Overwrite file?");
    EXPECT_EQ(out.codings[0], kUtf8Text);
    EXPECT_EQ(r.h.Read("out/日本/テスト.txt"), BytesOf("kept"));
}

std::string InvalidUtf8Text(const std::string& shown) {
    return "File name in ZIP is not valid UTF-8: " + shown +
           "\nThe name is marked as UTF-8 text, but its bytes are not - unzip operation "
           "cancelled.";
}
std::string UnsafeText(const std::string& shown) {
    return "Unsafe file name in ZIP: " + shown +
           "\nNames with \"..\", a drive, \":\", a NUL byte or a device name such as CON could "
           "write outside the folder or to a device - unzip operation cancelled.";
}

// Names marked as UTF-8 that do not decode, and decoded names that are unsafe,
// end the run before anything of their entry exists; the message shows the
// bytes that do not decode as "?".
TEST(Utf8Names, UndecodableAndUnsafeNamesAreRefusedBeforeAnythingIsCreated) {
    struct Case {
        const char* what;
        TestEntry entry;
        std::string message;
    } cases[] = {
        {"a code-page byte", Named("caf\xE9/x.txt", kUtf8), InvalidUtf8Text("caf?/x.txt")},
        {"an overlong dot-dot", Named("\xC0\xAE\xC0\xAE/evil.txt", kUtf8),
         InvalidUtf8Text("????"
                         "/evil.txt")},
        {"an overlong three-byte form", Named("\xE0\x80\xAE.txt", kUtf8),
         InvalidUtf8Text("???.txt")},
        {"a surrogate", Named("\xED\xA0\x80.txt", kUtf8), InvalidUtf8Text("???.txt")},
        {"beyond U+10FFFF", Named("\xF4\x90\x80\x80.txt", kUtf8), InvalidUtf8Text("????.txt")},
        {"a cut sequence", Named("abc\xE6\x97", kUtf8), InvalidUtf8Text("abc??")},
        {"a stray continuation byte", Named("\x80x", kUtf8), InvalidUtf8Text("?x")},
        {"a bad byte between good characters", Named("日\xFF本", kUtf8), InvalidUtf8Text("日?本")},
        {"a Unicode path field that does not decode",
         Named("bad.txt", 0, UnicodePathField("bad.txt", "b\xC3(d.txt")),
         InvalidUtf8Text("b?(d.txt")},
        {"a Unicode path field that climbs out",
         Named("evil.txt", 0, UnicodePathField("evil.txt", "../évil.txt")),
         UnsafeText("../évil.txt")},
        {"a Unicode path field with a drive",
         Named("evil.txt", 0, UnicodePathField("evil.txt", "C:\\évil.txt")),
         UnsafeText("C:\\évil.txt")},
        {"a Unicode path field naming a device",
         Named("con.txt_", 0, UnicodePathField("con.txt_", "con.txt")), UnsafeText("con.txt")},
        {"a device with a superscript digit", Named("COM¹.txt", kUtf8), UnsafeText("COM¹.txt")},
        {"a marked parent folder", Named("日本/../../x.txt", kUtf8),
         UnsafeText("日本/../../x.txt")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHarness r;
        r.h.UseArchive(MakeZip({{"before.txt", BytesOf("ok")}, c.entry}));
        RunOutcome out = r.h.Run(r.h.Root() + "/deep/out");
        EXPECT_EQ(out.result, 2);
        EXPECT_EQ(out.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(out.codings, std::vector<TextCoding>{kUtf8Text});
        EXPECT_EQ(r.h.Read("deep/out/before.txt"), BytesOf("ok"));
        // Only before.txt and its folders were made.
        const std::string before = r.h.Root() + "/deep/out/before.txt";
        for (const auto& [path, coding] : createdCodings)
            EXPECT_EQ(before.rfind(path, 0), 0u) << path;
    }
}

TEST(Utf8Names, UnicodePathFieldLongerThanANameMayBeIsRefused) {
    RecordingHarness r;
    std::string longName(201, 'n');
    r.h.UseArchive(MakeZip({Named("short.txt", 0, UnicodePathField("short.txt", longName))}));
    RunOutcome out = r.h.Run();
    EXPECT_EQ(out.result, 2);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].rfind("Zip contains filenames longer than are allowed", 0), 0u);
    EXPECT_TRUE(createdCodings.empty());
}

std::string DisagreeingText(const std::string& stored) {
    return "File name in ZIP disagrees with its Unicode name: " + stored +
           "\nThe Unicode name is empty, or one of the two names is a folder and the other a "
           "file - unzip operation cancelled.";
}

// A Unicode path field names the entry that other tools list under its stored
// name: one that drops the name, or makes a folder of a file (whose data the
// walk would then read as records nobody lists) or a file of a folder, ends
// the run before anything of the entry exists; the message shows the stored
// name.
TEST(Utf8Names, UnicodeNameThatDisagreesWithTheStoredOneIsRefused) {
    const Bytes hidden = HiddenRecord();
    struct Case {
        const char* what;
        TestEntry entry;
    } cases[] = {
        {"a file that decodes to a folder",
         Holding(Named("d.bin", 0, UnicodePathField("d.bin", "d/")), hidden)},
        {"a file that decodes to a folder with a backslash",
         Holding(Named("d.bin", 0, UnicodePathField("d.bin", "d\\")), hidden)},
        {"a folder that decodes to a file", Named("d/", 0, UnicodePathField("d/", "d.txt"))},
        {"an empty decoded name", Named("important.txt", 0, UnicodePathField("important.txt", ""))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHarness r;
        r.h.UseArchive(MakeZip({{"before.txt", BytesOf("ok")}, c.entry}));
        RunOutcome out = r.h.Run();
        EXPECT_EQ(out.result, 2);
        EXPECT_EQ(out.messages, std::vector<std::string>{DisagreeingText(c.entry.name)});
        EXPECT_EQ(out.codings, std::vector<TextCoding>{kAnsiText});
        EXPECT_EQ(out.filesUnzipped, 1u);
        EXPECT_EQ(r.h.Read("out/before.txt"), BytesOf("ok"));
        const std::string before = r.h.Root() + "/out/before.txt";
        for (const auto& [path, coding] : createdCodings)
            EXPECT_EQ(before.rfind(path, 0), 0u) << path;
    }
}

TEST(Utf8Names, ValidatorAcceptsExactlyWellFormedUtf8) {
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"ascii", true},
        {"\xC2\x80", true},          // U+0080, the first two-byte character
        {"\xDF\xBF", true},          // U+07FF
        {"\xE0\xA0\x80", true},      // U+0800
        {"\xED\x9F\xBF", true},      // U+D7FF, below the surrogates
        {"\xEE\x80\x80", true},      // U+E000, above them
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x90\x80\x80", true},  // U+10000
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC1\xBF", false},         // overlong U+007F
        {"\xE0\x9F\xBF", false},     // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false}, // overlong U+FFFF
        {"\xED\xA0\x80", false},     // U+D800
        {"\xED\xBF\xBF", false},     // U+DFFF
        {"\xF4\x90\x80\x80", false}, // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFE", false},
        {"\xC2", false},
        {"\xE0\xA0", false},
        {"\xC2\x41", false},
        {"\xE0\xA0\xC0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes, (uint32_t)strlen(c.bytes)), c.valid) << c.bytes;
}

} // namespace
