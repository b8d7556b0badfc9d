// Destination paths and folders: joining, folder creation (drives, UNC),
// hostile entry names, the overwrite question and the default folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"

namespace {

// Each row gives an input and what AddTrailingSlash, StripTrailingSlash and FileNamePart should
// make of it. The buffer is refilled from the input before each call because the first two edit it
// in place. "C:\\" shows that stripping keeps a drive root's separator. "a/b" and "dir/" show that
// a final forward slash counts as a separator for adding but is not removed by stripping.
TEST(PathHelpers, SlashEditsAndFileNamePart) {
    struct Case {
        const char* in;
        const char* withSlash;
        const char* stripped;
        const char* fileName;
    } cases[] = {
        {"", "\\", "", ""},
        {"C:\\TEMP\\", "C:\\TEMP\\", "C:\\TEMP", ""},
        {"C:\\TEMP", "C:\\TEMP\\", "C:\\TEMP", "TEMP"},
        {"C:\\", "C:\\", "C:\\", ""},
        {"\\\\", "\\\\", "\\\\", ""},
        {"a/b", "a/b\\", "a/b", "b"},
        {"dir/", "dir/", "dir/", ""},
        {"\\a", "\\a\\", "\\a", "\\a"}, // a separator in the first position does not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // 64 bytes holds every input in the table with room for an added separator.
        char buffer[64];
        CopyText(buffer, sizeof buffer, c.in);
        AddTrailingSlash(buffer);
        EXPECT_STREQ(buffer, c.withSlash);
        CopyText(buffer, sizeof buffer, c.in);
        StripTrailingSlash(buffer);
        EXPECT_STREQ(buffer, c.stripped);
        CopyText(buffer, sizeof buffer, c.in);
        EXPECT_STREQ(FileNamePart(buffer), c.fileName);
    }
}

// The fake FindFirst reports the same 19-character long name for any path. The buffer takes 19
// characters plus a terminator, so the 5-character "C:\\X\\" plus the 19-character name (24 in
// all) is cut to the first 14 characters of the name.
TEST(PathHelpers, LongFileNameReplacesOnlyTheLastComponentWithinTheBuffer) {
    EngineHarness h;
    platform.FindFirst = [](const char*, TextCoding, FindResult* out) {
        CopyText(out->name, sizeof out->name, "Long Name Setup.exe");
        return true;
    };
    char path[20] = "C:\\X\\SETUP~1.EXE";
    UseLongFileName(path, sizeof path);
    EXPECT_STREQ(path, "C:\\X\\Long Name Setu"); // cut to the buffer
    // When FindFirst finds nothing, the short name is left exactly as it was.
    platform.FindFirst = [](const char*, TextCoding, FindResult*) { return false; };
    char missing[20] = "C:\\X\\SETUP~1.EXE";
    UseLongFileName(missing, sizeof missing);
    EXPECT_STREQ(missing, "C:\\X\\SETUP~1.EXE");
}

// JoinDestination reads the globals defaultFolder and entryPath and writes the joined path back
// into entryPath. Forward slashes become backslashes, and one separator joins the parts whether
// the folder ends in one or the name starts with one. An empty folder leaves only the converted
// name.
TEST(PathHelpers, JoinDestination) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"C:\\Out", "docs/a.txt", "C:\\Out\\docs\\a.txt"},
        {"C:\\Out\\", "docs/a.txt", "C:\\Out\\docs\\a.txt"},
        {"C:\\Out\\", "/a.txt", "C:\\Out\\a.txt"},
        {"C:/Out", "\\a.txt", "C:\\Out\\a.txt"},
        {"", "a/b.txt", "a\\b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyText(defaultFolder, sizeof defaultFolder, c.folder);
        CopyText(entryPath, sizeof entryPath, c.name);
        JoinDestination();
        EXPECT_STREQ(entryPath, c.joined);
    }
}

// A system of drives and folders in memory, for the folder walk.
std::set<std::string> folders;
// Every successful CreateFolder call is recorded here in order, and the folder tests compare this
// list.
std::vector<std::string> created;
// Maps a root text to its drive kind. A root that is not listed reports kDriveNoRoot.
std::map<std::string, unsigned> drives;
std::map<std::string, std::string> environment;
std::string windowsFolder;

bool FakeFindFirst(const char* path, TextCoding, FindResult* out) {
    if (!folders.count(path)) return false;
    out->attributes = kAttrFolder;
    out->name[0] = 0;
    return true;
}
// Refuses a UNC path with fewer than four backslashes. "\\\\server\\share" has three and fails,
// while "\\\\server\\share\\out" has four and is created.
bool FakeCreateFolder(const char* path, TextCoding) {
    std::string p = path;
    if (p.rfind("\\\\", 0) == 0 && std::count(p.begin(), p.end(), '\\') < 4) return false;
    created.push_back(p);
    folders.insert(p);
    return true;
}
unsigned FakeDriveType(const char* root) {
    auto it = drives.find(root);
    return it == drives.end() ? (unsigned)kDriveNoRoot : it->second;
}
// An unknown name returns 0. A value that does not fit returns the size it needs, counting the
// terminator, and writes nothing. Otherwise it copies the value and returns its length without the
// terminator. For example, "C:\\TEMP\\" (8 characters) with size 8 returns 9.
uint32_t FakeGetEnv(const char* name, char* buffer, uint32_t size) {
    auto it = environment.find(name);
    if (it == environment.end()) return 0;
    if (it->second.size() + 1 > size) return (uint32_t)it->second.size() + 1;
    CopyText(buffer, size, it->second.c_str());
    return (uint32_t)it->second.size();
}
// Copies windowsFolder whatever the size and returns its length, so callers see success whenever
// the text fits.
uint32_t FakeWindowsFolder(char* buffer, uint32_t size) {
    CopyText(buffer, size, windowsFolder.c_str());
    return (uint32_t)windowsFolder.size();
}

// The harness member is built before the constructor body runs, so the fakes installed here
// replace whatever the harness put in platform. The shared state is reset so each case starts with
// only a fixed C: drive and no folders.
struct FakeSystem {
    EngineHarness harness;
    FakeSystem() {
        folders.clear();
        created.clear();
        environment.clear();
        drives = {{"C:\\", kDriveFixed}};
        windowsFolder = "C:\\WINDOWS";
        platform.FindFirst = FakeFindFirst;
        platform.CreateFolder = FakeCreateFolder;
        platform.DriveKind = FakeDriveType;
        platform.GetEnv = FakeGetEnv;
        platform.GetWindowsFolder = FakeWindowsFolder;
    }
};

struct FolderCase {
    const char* what;
    const char* destination;
    const char* entry; // a folder entry ends in a separator and makes the folder itself
    std::vector<std::string> expectCreated;
};

// expectCreated lists successful creations in order, outermost first. The UNC cases show that the
// server and share levels never appear, and "\\\\server" alone yields none at all.
TEST(MakeFolders, CreatesEveryMissingLevelOnly) {
    const FolderCase cases[] = {
        {"file entry", "C:\\Out", "docs/a.txt", {"C:\\Out", "C:\\Out\\docs"}},
        {"folder entry", "C:\\Out", "docs/", {"C:\\Out", "C:\\Out\\docs"}},
        {"folder entry with a leading slash", "C:\\Out\\", "/docs/", {"C:\\Out", "C:\\Out\\docs"}},
        {"UNC: server and share are never created",
         "\\\\server\\share\\out",
         "x/a.txt",
         {"\\\\server\\share\\out", "\\\\server\\share\\out\\x"}},
        {"UNC without a share", "\\\\server", "a.txt", {}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        CopyText(defaultFolder, sizeof defaultFolder, c.destination);
        CopyText(entryPath, sizeof entryPath, c.entry);
        JoinDestination();
        MakeFolders();
        EXPECT_EQ(created, c.expectCreated);
    }
}

// FakeFindFirst finds C:\\Out, so it is not created again. c.txt is a file entry, so its own
// component is never made a folder.
TEST(MakeFolders, ExistingLevelsAreLeftAlone) {
    FakeSystem sys;
    folders = {"C:\\Out"};
    CopyText(defaultFolder, sizeof defaultFolder, "C:\\Out");
    CopyText(entryPath, sizeof entryPath, "a/b/c.txt");
    JoinDestination();
    MakeFolders();
    EXPECT_EQ(created, (std::vector<std::string>{"C:\\Out\\a", "C:\\Out\\a\\b"}));
}

// "Q:\\" is not in drives, so FakeDriveType reports kDriveNoRoot and the run ends with result 2
// and a single message.
TEST(MakeFolders, InvalidDriveEndsTheRunNamingTheLetter) {
    FakeSystem sys;
    sys.harness.UseArchive(MakeZip({{"a.txt", BytesOf("x")}}));
    RunOutcome r = sys.harness.Run("Q:\\Out");
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{"Drive Q is not a valid drive, unzip operation cancelled."});
}

// Every creation fails, so the first level tried, the destination itself, is the one named.
TEST(MakeFolders, LevelThatCannotBeCreatedIsNamed) {
    FakeSystem sys;
    platform.CreateFolder = [](const char*, TextCoding) { return false; };
    sys.harness.UseArchive(MakeZip({{"sub/a.txt", BytesOf("x")}}));
    RunOutcome r = sys.harness.Run("C:\\Out");
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{
                              "Could not create \"C:\\Out\" - unzip operation cancelled."});
}

// Builds the expected refusal text around the name as the message shows it.
std::string UnsafeNameText(const std::string& shown) {
    return "Unsafe file name in ZIP: " + shown +
           "\nNames with \"..\", a drive, \":\", a NUL byte or a device name such as CON could "
           "write outside the folder or to a device - unzip operation cancelled.";
}

// Entry names that could reach outside the destination are refused before
// anything of the entry exists; harmless ones pass.
TEST(HostileNames, AreRefusedBeforeAnythingIsCreated) {
    // Covers parent components with either separator, a trailing "..", drive-relative and absolute
    // drive prefixes, a colon inside a name, and components of three dots or of dots followed by a
    // space.
    const char* hostile[] = {
        "../evil.txt",   "a/../../evil.txt", "..\\evil.txt", "sub/..",      "../",
        "x/../../y/",    "C:evil.txt",       "C:\\evil.txt", "c:/evil.txt", "file.txt:stream",
        "...\\evil.txt", ".. /evil.txt",     "a/.../b.txt",
    };
    for (const char* name : hostile) {
        SCOPED_TRACE(name);
        EngineHarness h;
        // before.txt comes first, so the test also shows that earlier entries stay written when a
        // later entry is refused.
        h.UseArchive(MakeZip({{"before.txt", BytesOf("ok")}, {name, BytesOf("evil")}}));
        RunOutcome r = h.Run(h.Root() + "/deep/out");
        EXPECT_EQ(r.result, 2);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], UnsafeNameText(name));
        EXPECT_EQ(h.Read("deep/out/before.txt"), BytesOf("ok"));
        EXPECT_FALSE(h.Exists("deep/evil.txt"));
        EXPECT_FALSE(h.Exists("evil.txt"));
        // "x/../../y/" would resolve two levels up from out, to deep/y.
        EXPECT_FALSE(h.Exists("deep/y"));
    }
}

// "." components and names that merely contain ".." must still extract with result 0.
TEST(HostileNames, DotComponentsAndDottedNamesStayAllowed) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"./a.txt", BytesOf("a")},
                          {"x/./b.txt", BytesOf("b")},
                          {"..hidden", BytesOf("c")},
                          {"v1..2.txt", BytesOf("d")}}));
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("a"));
    EXPECT_EQ(h.Read("out/x/b.txt"), BytesOf("b"));
    EXPECT_EQ(h.Read("out/..hidden"), BytesOf("c"));
    EXPECT_EQ(h.Read("out/v1..2.txt"), BytesOf("d"));
}

TEST(HostileNames, JoinedPathThatDoesNotFitIsRefused) {
    EngineHarness h;
    // The folder is padded to 200 characters. fits is then 263 - 200 - 1 = 62 characters, so the
    // folder plus "/" plus fits comes to 263 and passes, while tooLong makes 264 and is refused.
    std::string folder = h.Root() + "/" + std::string(200 - h.Root().size(), 'f');
    std::string fits(263 - folder.size() - 1, 'n');
    std::string tooLong = fits + "x";
    h.UseArchive(MakeZip({{fits, BytesOf("fits")}, {tooLong, BytesOf("no")}}));
    RunOutcome r = h.Run(folder);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{"Path too long for ZIP entry: " + tooLong +
                                       "\nChoose a shorter folder - unzip operation cancelled."});
    // The path is taken relative to the root, and it shows that the entry that fits was written
    // before the refusal.
    EXPECT_EQ(h.Read(folder.substr(h.Root().size() + 1) + "/" + fits), BytesOf("fits"));
}

// A stored name is all of its bytes: a NUL inside must not let the text before
// it pass for the name (a folder entry whose text is an absolute path).
TEST(HostileNames, NameWithANulByteIsRefusedBeforeAnythingIsCreated) {
    // A one-character string holding a NUL, so it can be spliced into std::string names. The shown
    // form replaces it with '?'.
    const std::string nul(1, '\0');
    struct Case {
        std::string name; // "ROOT" stands for the scratch folder
        std::string shown;
        std::string mustNotExist;
    } cases[] = {
        {"ROOT/elsewhere/d" + nul + "/", "ROOT/elsewhere/d?/", "ROOT/elsewhere"},
        {"nul-escape/y" + nul + "/", "nul-escape/y?/", "nul-escape"},
        {"a.txt" + nul + "../../evil", "a.txt?../../evil", "ROOT/out/a.txt"},
        {"ok/" + nul, "ok/?", "ROOT/out/ok"},
    };
    for (Case& c : cases) {
        EngineHarness h;
        // place swaps the first "ROOT" for the harness's scratch folder, so a name can carry an
        // absolute path.
        auto place = [&](std::string text) {
            size_t at = text.find("ROOT");
            return at == std::string::npos ? text : text.replace(at, 4, h.Root());
        };
        SCOPED_TRACE(place(c.shown));
        h.UseArchive(MakeZip({{"before.txt", BytesOf("ok")}, {place(c.name), {}}}));
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.messages, std::vector<std::string>{UnsafeNameText(place(c.shown))});
        EXPECT_EQ(h.Read("out/before.txt"), BytesOf("ok"));
        // mustNotExist is what the text before the NUL alone would have created.
        EXPECT_FALSE(std::filesystem::exists(place(c.mustNotExist)));
    }
}

// Windows takes paths of at most 259 characters and a terminator: a longer
// joined path is refused before any folder of its entry is made, although the
// entry path buffer would hold it.
TEST(HostileNames, JoinedPathBeyondTheSystemLimitIsRefusedBeforeItsFolders) {
    struct Case {
        // "C:\\" (3) + the o's + "\\sub\\" (5) + leaf (100) + "\\" (1) comes to 109 plus the o
        // count, which is why the folder gets joinedLength - 109 o's.
        size_t joinedLength; // "C:\" + folder + "\sub\" + leaf + "\"
        int result;
        const char* folderEnd; // the destination as typed may end in a separator
    } cases[] = {{259, 0, ""},   {259, 0, "\\"}, {260, 2, ""},
                 {260, 2, "\\"}, {261, 2, ""},   {263, 2, ""}};
    const std::string leaf(100, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.joinedLength) + c.folderEnd);
        FakeSystem sys;
        // A limit of 260 counts the terminator, so 259 passes and 260 and above are refused.
        platform.pathLimit = 260;
        std::string folder = "C:\\" + std::string(c.joinedLength - 109, 'o');
        sys.harness.UseArchive(MakeZip({{"sub/" + leaf + "/", {}}}));
        RunOutcome r = sys.harness.Run(folder + c.folderEnd);
        EXPECT_EQ(r.result, c.result);
        // The destination, sub and the leaf folder are created in that order, and a separator
        // typed at the end of the destination changes nothing.
        if (c.result == 0) {
            EXPECT_EQ(created, (std::vector<std::string>{folder, folder + "\\sub",
                                                         folder + "\\sub\\" + leaf}));
        } else {
            // The refusal comes before even the destination folder is made.
            EXPECT_TRUE(created.empty());
            EXPECT_EQ(r.messages,
                      std::vector<std::string>{"Path too long for ZIP entry: sub/" + leaf +
                                               "/\nChoose a shorter folder - unzip "
                                               "operation cancelled."});
        }
    }
}

// Reserved device names open a device in any folder on Windows. They are
// refused as unsafe, before the question about an existing file of that name.
TEST(HostileNames, DeviceNamesAreRefusedBeforeTheOverwriteQuestion) {
    // Superscript digits: "\xB9" is one in the ANSI code page, "\xC2\xB3" three in UTF-8.
    const char* devices[] = {"CON",      "con.txt",     "sub/Aux.c", "NUL",
                             "com1.log", "LPT9",        "prn .txt",  "nul/x.txt",
                             "CON/",     "Lpt1.tar.gz", "COM\xB9",   "lpt\xC2\xB3.txt"};
    for (const char* name : devices) {
        SCOPED_TRACE(name);
        EngineHarness h;
        std::string existing = std::string("out/") + name;
        // Names under "nul/" or ending in '/' make a folder, so no file is placed in advance. For
        // the others, an existing file that keeps "kept", together with a refusal as the only
        // message, shows that no overwrite question was asked.
        bool isFile = existing.find("nul/") == std::string::npos && existing.back() != '/';
        if (isFile) h.Write(existing, BytesOf("kept"));
        h.UseArchive(MakeZip({{name, BytesOf("device")}}));
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.messages, std::vector<std::string>{UnsafeNameText(name)});
        if (isFile) {
            EXPECT_EQ(h.Read(existing), BytesOf("kept"));
        }
    }
    // Near misses must extract normally: a digit outside the refused range, a longer number,
    // longer names starting with a device word, and a final byte pair unlike the refused UTF-8
    // case.
    EngineHarness h;
    h.UseArchive(MakeZip({{"COM0", BytesOf("a")},
                          {"console.txt", BytesOf("b")},
                          {"LPT10", BytesOf("c")},
                          {"nul-file", BytesOf("d")},
                          {"auxiliary/x", BytesOf("e")},
                          {"COM\xC2\xB4", BytesOf("f")}}));
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("out/auxiliary/x"), BytesOf("e"));
}

TEST(Overwrite, AnswersDecideAndCancelEndsTheRun) {
    struct Case {
        const char* what;
        bool withoutPrompt;
        int answer;
        int result;
        const char* content;
        size_t questions;
    } cases[] = {
        {"yes replaces", false, kAnswerYes, 0, "new", 1},
        {"no skips", false, kAnswerNo, 0, "old", 1},
        {"cancel ends with 1", false, kAnswerCancel, 1, "old", 1},
        {"without prompt replaces", true, kAnswerCancel, 0, "new", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.Write("out/f.txt", BytesOf("old"));
        h.UseArchive(MakeZip({{"f.txt", BytesOf("new")}, {"g.txt", BytesOf("g")}}));
        overwriteWithoutPrompt = c.withoutPrompt;
        h.answers = {c.answer};
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.messages.size(), c.questions);
        EXPECT_EQ(h.Read("out/f.txt"), BytesOf(c.content));
        EXPECT_EQ(h.Exists("out/g.txt"), c.result == 0);
    }
}

// TMP is tried first, then TEMP, then the Windows folder with "\\TEMP" added. A final separator is
// removed except at a drive root. An empty value, or one of 300 characters that does not fit the
// 261-byte buffer, falls through to the next source.
TEST(DefaultFolder, ComesFromTmpTempOrTheWindowsFolder) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        bool tempIsFile;
        bool found;
        const char* folder;
    } cases[] = {
        {"TMP with a final separator", {{"TMP", "C:\\TEMP\\"}}, false, true, "C:\\TEMP"},
        {"TMP at a drive root", {{"TMP", "C:\\"}}, false, true, "C:\\"},
        {"empty TMP falls to TEMP", {{"TMP", ""}, {"TEMP", "D:\\T"}}, false, true, "D:\\T"},
        {"TMP too long falls to TEMP",
         {{"TMP", std::string(300, 'x')}, {"TEMP", "D:\\T"}},
         false,
         true,
         "D:\\T"},
        {"neither: the Windows TEMP", {}, false, true, "C:\\WINDOWS\\TEMP"},
        {"a file named TEMP there", {}, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        environment = c.env;
        // FindFirst now reports attributes 0, so what it finds is not a folder, and
        // FindDefaultFolder fails with the buffer left empty.
        if (c.tempIsFile)
            platform.FindFirst = [](const char*, TextCoding, FindResult* out) {
                out->attributes = 0;
                return true;
            };
        char folder[261] = "";
        EXPECT_EQ(FindDefaultFolder(folder), c.found);
        EXPECT_STREQ(folder, c.folder);
    }
}

// Code page 932 in miniature: a lead byte 0x81..0x9F takes the next byte with it.
const char* DoubleByteCharNext(const char* p) {
    // A terminator stays put, and a lead byte followed by the terminator advances only one byte,
    // so a walk never passes the end of the string.
    if (!*p) return p;
    unsigned char c = (unsigned char)*p;
    return (c >= 0x81 && c <= 0x9F && p[1]) ? p + 2 : p + 1;
}

// With CharNext set to the double-byte walk, a path ending in lead byte 0x83 with trail byte 0x5C,
// the backslash byte, counts as unsupported, but an ordinary letter as the trail byte does not.
// Empty and null inputs are both false. A TMP holding such a character is passed over, so TEMP is
// used.
TEST(DefaultFolder, DoubleByteCharacterWithABackslashTrailByteIsPassedOver) {
    FakeSystem sys;
    platform.CharNext = DoubleByteCharNext;
    EXPECT_TRUE(HasUnsupportedChars("C:\\\x83\x5C"));
    EXPECT_FALSE(HasUnsupportedChars("C:\\\x83\x41\\x"));
    EXPECT_FALSE(HasUnsupportedChars(""));
    EXPECT_FALSE(HasUnsupportedChars(nullptr));
    environment = {{"TMP", "C:\\\x83\x5C"}, {"TEMP", "C:\\T"}};
    char folder[261] = "";
    EXPECT_TRUE(FindDefaultFolder(folder));
    EXPECT_STREQ(folder, "C:\\T");
}

} // namespace
