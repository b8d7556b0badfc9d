// What already sits in the destination: links are never gone through (real
// links on this system, and reparse points as Windows reports them, through
// the memory platform), and a file that an entry replaces stays as it was
// when the entry fails.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "extract/run_state.h"
#include "image/sfx_config.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"

namespace {

// Format of the one box a run shows when a folder on the way to an entry is a link; %s takes the
// engine's backslash path.
const char kLinkedFolder[] = "Folder is a link: %s\nFiles are never unzipped through a symbolic "
                             "link or junction - unzip operation cancelled.";

// Fills the format into a 600-byte buffer; snprintf cuts anything longer, so the paths used here
// are kept short.
std::string LinkedFolderMessage(const std::string& path) {
    char text[600];
    snprintf(text, sizeof text, kLinkedFolder, path.c_str());
    return text;
}

// Takes the path by value and turns each '/' into '\\', the separator of the engine's messages;
// for example "/r/out/sub" becomes "\\r\\out\\sub".
std::string EnginePath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Names directly inside the folder, sorted so that comparisons do not depend on directory order; a
// pending file left beside a kept one would show up here as an extra name.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using WindowsRun = MemoryEngineRun;

// ---------------------------------------------------------------------------
// Links

TEST(DestinationLinks, ReparsePointsAreNeverGoneThrough) {
    // Links are keyed by Windows path on the memory platform; filesAfter lists every file the run
    // leaves besides the image, in map order.
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        std::map<std::string, bool> links; // true: leads to a folder
        std::string message;               // the one box; empty for a clean run
        std::vector<std::string> filesAfter;
    } cases[] = {
        {"a linked folder on the way",
         {{"sub/b.txt", BytesOf("b")}},
         {{"C:\\OUT\\sub", true}},
         LinkedFolderMessage("C:\\OUT\\sub"),
         {}},
        {"a linked folder deeper down",
         {{"d/e/sub/b.txt", BytesOf("b")}},
         {{"C:\\OUT\\d\\e", true}},
         LinkedFolderMessage("C:\\OUT\\d\\e"),
         {}},
        {"a folder entry that is a link",
         {{"sub/", {}}},
         {{"C:\\OUT\\sub", true}},
         LinkedFolderMessage("C:\\OUT\\sub"),
         {}},
        {"a link to a file where a file goes: replaced",
         {{"a.txt", BytesOf("new")}},
         {{"C:\\OUT\\a.txt", false}},
         "",
         {"C:\\OUT\\a.txt"}},
        {"a link to a folder where a file goes: not replaceable",
         {{"a.txt", BytesOf("new")}},
         {{"C:\\OUT\\a.txt", true}},
         "Can't create output file: C:\\OUT\\a.txt",
         {}},
        {"a link where the pending file would go: the next name",
         {{"a.txt", BytesOf("new")}},
         {{"C:\\OUT\\a.txt", false}, {"C:\\OUT\\~capsel0.tmp", false}},
         "",
         {"C:\\OUT\\a.txt"}},
    };
    // Each case gets a fresh memory run; overwriteWithoutPrompt keeps an existing name from
    // raising the overwrite question, so the link box is the only message a case can produce.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowsRun run(MakeZip(c.entries));
        run.fs.links = c.links;
        overwriteWithoutPrompt = true;
        RunOutcome r = run.Run();
        EXPECT_EQ(r.messages,
                  c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
        EXPECT_EQ(r.result, c.message.empty() ? 0 : 2);
        // The memory platform records each path it was made to pass through a link; this must stay
        // empty even in the cases that end cleanly.
        EXPECT_EQ(run.fs.throughLinks, std::vector<std::string>{});
        std::vector<std::string> files;
        // The image itself is left out, so the files compared are only what the run wrote.
        for (const auto& f : run.fs.files)
            if (f.first != "C:\\image.exe") files.push_back(f.first);
        EXPECT_EQ(files, c.filesAfter);
        for (const std::string& f : files)
            EXPECT_EQ(run.fs.files[f], BytesOf("new"));
        // A link that was not replaced is still there.
        for (const auto& link : c.links) {
            // A link whose path is not among the files left was neither removed nor replaced by
            // the run.
            if (std::find(files.begin(), files.end(), link.first) == files.end()) {
                EXPECT_EQ(run.fs.links.count(link.first), 1u) << link.first;
            }
        }
    }
}

// Without overwriteWithoutPrompt, a link to a file counts as an existing file: the question is
// asked, No keeps the link, and the run still ends with 0.
TEST(DestinationLinks, ALinkWhereAFileGoesIsAskedAboutAsAFile) {
    WindowsRun run(MakeZip({{"a.txt", BytesOf("new")}}));
    run.fs.links = {{"C:\\OUT\\a.txt", false}};
    run.harness.answers = {kAnswerNo};
    RunOutcome r = run.Run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.messages[0], "File C:\\OUT\\a.txt already exists.  Overwrite file?");
    EXPECT_EQ(run.fs.links.count("C:\\OUT\\a.txt"), 1u);
    EXPECT_EQ(run.fs.throughLinks, std::vector<std::string>{});
}

// Real symlinks: a.txt leads to a missing file inside keep, and sub leads to keep itself. The
// entry a.txt comes first and replaces its link with a plain file; sub/b.txt then stops the run
// with the link box. keep staying empty shows nothing was created through either link.
TEST(DestinationLinks, LinksOnThisSystemAreNeverGoneThrough) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"a.txt", BytesOf("new")}, {"sub/b.txt", BytesOf("b")}}));
    std::string out = h.Destination(), keep = h.Root() + "/keep";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(keep);
    ASSERT_EQ(symlink("../keep/created", (out + "/a.txt").c_str()), 0);
    ASSERT_EQ(symlink("../keep", (out + "/sub").c_str()), 0);
    overwriteWithoutPrompt = true;
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector{LinkedFolderMessage(EnginePath(out + "/sub"))});
    EXPECT_EQ(Listing(keep), std::vector<std::string>{});
    // The link that led nowhere was replaced by the file.
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/a.txt"));
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("new"));
}

// Only links inside the destination are refused: a destination named through the link "named" is
// used, and the file lands under "real".
TEST(DestinationLinks, TheDestinationFolderItselfMayBeALink) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"sub/b.txt", BytesOf("b")}}));
    std::filesystem::create_directories(h.Root() + "/real");
    ASSERT_EQ(symlink("real", (h.Root() + "/named").c_str()), 0);
    RunOutcome r = h.Run(h.Root() + "/named/");
    EXPECT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("real/sub/b.txt"), BytesOf("b"));
}

// ---------------------------------------------------------------------------
// Replaced files

uint32_t FailingWrite(FileHandle, const void*, uint32_t) {
    // Writes nothing and reports kFileError on every call, like a disk that takes no byte at all.
    return kFileError;
}

// Three ways the entry replacing keep.txt can fail: a bad CRC, a write that fails, and an abort.
// In each, the old content must survive, and the listing shows only keep.txt, so no pending file
// is left behind.
TEST(ReplacedFiles, AFailedEntryLeavesTheFileItWouldReplace) {
    TestEntry damaged{"keep.txt", BytesOf("garbage")};
    damaged.crcFromPlain = false;
    damaged.crc32 = 0x12345678;
    struct Case {
        const char* what;
        TestEntry entry;
        bool failWrites;
        bool abortAtFirstPoll;
    } cases[] = {
        {"bad CRC", damaged, false, false},
        {"failed write", {"keep.txt", BytesOf("new")}, true, false},
        {"abort", {"keep.txt", BytesOf("new")}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.Write("out/keep.txt", BytesOf("precious"));
        h.UseArchive(MakeZip({c.entry}));
        // Only this case swaps in FailingWrite, so every write of the entry fails.
        if (c.failWrites) platform.Write = FailingWrite;
        // The first poll confirms the abort; polls come after writes, so the entry has started
        // writing when the run ends.
        if (c.abortAtFirstPoll) h.pollAbort = [](bool) { return true; };
        overwriteWithoutPrompt = true;
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(h.Read("out/keep.txt"), BytesOf("precious"));
        EXPECT_EQ(Listing(h.Destination()), std::vector<std::string>{"keep.txt"});
    }
}

// keep.txt is replaced after a Yes, while new.txt, which had no file to replace, keeps the bytes
// written before its bad CRC was reported.
TEST(ReplacedFiles, AnAnsweredQuestionReplacesInOneStepAndNewFilesStayAsWritten) {
    EngineHarness h;
    h.Write("out/keep.txt", BytesOf("old"));
    TestEntry damagedNew{"new.txt", BytesOf("partly")};
    damagedNew.crcFromPlain = false;
    damagedNew.crc32 = 1;
    h.UseArchive(MakeZip({{"keep.txt", BytesOf("replaced")}, damagedNew}));
    h.answers = {kAnswerYes};
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(h.Read("out/keep.txt"), BytesOf("replaced"));
    EXPECT_EQ(h.Read("out/new.txt"), BytesOf("partly")); // as the design keeps it
    EXPECT_EQ(Listing(h.Destination()), (std::vector<std::string>{"keep.txt", "new.txt"}));
}

// ~capsel0.tmp is already taken by someone else's file, so the run must skip it rather than
// overwrite it.
TEST(ReplacedFiles, ThePendingFileIsCreatedExclusivelyBesideTheOldOne) {
    WindowsRun run(MakeZip({{"d/keep.txt", BytesOf("new")}}));
    run.fs.folders.insert("C:\\OUT\\d");
    run.fs.files["C:\\OUT\\d\\keep.txt"] = BytesOf("old");
    run.fs.files["C:\\OUT\\d\\~capsel0.tmp"] = BytesOf("someone's");
    std::vector<std::string> created;
    // Statics let a lambda without captures reach the log and the wrapped function, since only
    // such a lambda converts to platform.CreateNew's function-pointer type.
    static std::vector<std::string>* log;
    log = &created;
    static FileHandle (*create)(const char*, TextCoding);
    create = platform.CreateNew;
    platform.CreateNew = [](const char* path, TextCoding coding) {
        log->push_back(path);
        return create(path, coding);
    };
    overwriteWithoutPrompt = true;
    RunOutcome r = run.Run();
    EXPECT_EQ(r.result, 0);
    // The entry's own name is tried first and refused, being taken; then the
    // pending names, the first free one taken.
    EXPECT_EQ(created, (std::vector<std::string>{"C:\\OUT\\d\\keep.txt", "C:\\OUT\\d\\~capsel0.tmp",
                                                 "C:\\OUT\\d\\~capsel1.tmp"}));
    // After the run, keep.txt holds the new bytes, the foreign ~capsel0.tmp is untouched, and
    // ~capsel1.tmp no longer exists under its own name.
    EXPECT_EQ(run.fs.files["C:\\OUT\\d\\keep.txt"], BytesOf("new"));
    EXPECT_EQ(run.fs.files["C:\\OUT\\d\\~capsel0.tmp"], BytesOf("someone's"));
    EXPECT_EQ(run.fs.files.count("C:\\OUT\\d\\~capsel1.tmp"), 0u);
}

// The folder path "C:\\OUT\\" plus 190 x's is 197 characters, and with "\\a" it is 199, which fits
// under 200. The pending name "\\~capsel0.tmp" adds 13 to the folder, giving 210, which does not.
TEST(ReplacedFiles, APendingNameBeyondThePathLimitIsRefused) {
    // The entry's path fits the limit; the pending name, longer than its own, does not.
    std::string name(200, 'x');
    WindowsRun run(MakeZip({{name.substr(0, 190) + "/a", BytesOf("new")}}));
    platform.pathLimit = 200;
    std::string folder = "C:\\OUT\\" + name.substr(0, 190);
    run.fs.folders.insert(folder);
    run.fs.files[folder + "\\a"] = BytesOf("old");
    overwriteWithoutPrompt = true;
    RunOutcome r = run.Run();
    EXPECT_EQ(r.result, 2);
    ASSERT_EQ(r.messages.size(), 1u);
    // rfind starting at position 0 can only match at the start, so this checks that the message
    // begins with the prefix.
    EXPECT_EQ(r.messages[0].rfind("Path too long for ZIP entry: ", 0), 0u) << r.messages[0];
    // The refusal comes before the old file is touched, so its content stays "old".
    EXPECT_EQ(run.fs.files[folder + "\\a"], BytesOf("old"));
}

} // namespace
