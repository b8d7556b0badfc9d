// What each entry asks of the system: folder levels and the drive are looked
// at once per run, a new file is made without a lookup first, and bytes a
// table keeps back are written, or reported, before the file is finished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/run_state.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"

namespace {

struct Calls {
    std::vector<std::string> lookups, folders, files;
    int drives = 0;
};
Calls calls;
Platform memory;

bool CountedFindFirst(const char* path, TextCoding coding, FindResult* out) {
    calls.lookups.push_back(path);
    return memory.FindFirst(path, coding, out);
}
bool CountedCreateFolder(const char* path, TextCoding coding) {
    calls.folders.push_back(path);
    return memory.CreateFolder(path, coding);
}
FileHandle CountedCreateNew(const char* path, TextCoding coding) {
    calls.files.push_back(path);
    return memory.CreateNew(path, coding);
}
unsigned CountedDriveKind(const char* root) {
    calls.drives++;
    return memory.DriveKind(root);
}

// The engine on the memory platform, destination C:\OUT, its calls counted.
struct CountedRun {
    EngineHarness harness;
    MemoryFileSystem fs;
    explicit CountedRun(const Bytes& archive) {
        UseMemoryPlatform(&fs); // the harness puts the table in force back
        fs.folders = {"C:", "C:\\OUT"};
        fs.files["C:\\image.exe"] = archive;
        imageFile = platform.OpenRead("C:\\image.exe");
        CopyText(imagePath, sizeof imagePath, "C:\\image.exe");
        memory = platform;
        platform.FindFirst = CountedFindFirst;
        platform.CreateFolder = CountedCreateFolder;
        platform.CreateNew = CountedCreateNew;
        platform.DriveKind = CountedDriveKind;
        calls = Calls();
    }
    ~CountedRun() { imageFile = 0; }
    RunOutcome Run() { return harness.Run("C:\\OUT"); }
};

TEST(EntryCosts, FolderLevelsAndTheDriveAreLookedAtOncePerRun) {
    CountedRun run(MakeZip({{"a/b/1.txt", BytesOf("1")},
                            {"a/b/2.txt", BytesOf("2")},
                            {"a/c/3.txt", BytesOf("3")},
                            {"a/b/4.txt", BytesOf("4")},
                            {"top.txt", BytesOf("5")}}));
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round == 1 ? "first run" : "second run: nothing remembered from the first");
        if (round == 2) {
            run.fs.files.erase("C:\\OUT\\a\\b\\2.txt");
            run.fs.files.erase("C:\\OUT\\a\\c\\3.txt");
            run.fs.folders.erase("C:\\OUT\\a\\c"); // gone between the runs: made again
            overwriteWithoutPrompt = true;
        }
        calls = Calls();
        RunOutcome r = run.Run();
        ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
        EXPECT_EQ(calls.drives, 1);
        // The destination's own level is looked up; the archive's are made
        // first, and looked up only when that fails (a\b after a\c, and all
        // of them in the second run).
        std::vector<std::string> lookups = {"C:\\OUT"}, folders;
        if (round == 1) {
            lookups.push_back("C:\\OUT\\a\\b");
            folders = {"C:\\OUT\\a", "C:\\OUT\\a\\b", "C:\\OUT\\a\\c", "C:\\OUT\\a\\b"};
        } else {
            // The files that stayed are looked up by name once making them fails.
            lookups = {
                "C:\\OUT",       "C:\\OUT\\a",           "C:\\OUT\\a\\b",   "C:\\OUT\\a\\b\\1.txt",
                "C:\\OUT\\a\\b", "C:\\OUT\\a\\b\\4.txt", "C:\\OUT\\top.txt"};
            folders = {"C:\\OUT\\a", "C:\\OUT\\a\\b", "C:\\OUT\\a\\c", "C:\\OUT\\a\\b"};
        }
        EXPECT_EQ(calls.lookups, lookups);
        EXPECT_EQ(calls.folders, folders);
        for (const char* name : {"a\\b\\1.txt", "a\\b\\2.txt", "a\\c\\3.txt", "a\\b\\4.txt"})
            EXPECT_EQ(run.fs.files.count(std::string("C:\\OUT\\") + name), 1u) << name;
    }
}

// Remembering a folder never lets a new level through unlooked-at: a link
// among the archive's levels ends the run where it did.
TEST(EntryCosts, ALinkBesideARememberedFolderIsStillRefused) {
    CountedRun run(MakeZip({{"a/b/1.txt", BytesOf("1")}, {"a/L/2.txt", BytesOf("2")}}));
    run.fs.folders.insert("C:\\OUT\\a");
    run.fs.links["C:\\OUT\\a\\L"] = true;
    RunOutcome r = run.Run();
    EXPECT_EQ(r.result, 2);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].rfind("Folder is a link: C:\\OUT\\a\\L\n", 0), 0u) << r.messages[0];
    EXPECT_EQ(run.fs.files.count("C:\\OUT\\a\\b\\1.txt"), 1u);
    EXPECT_TRUE(run.fs.throughLinks.empty());
}

// A table that gathers writes reports a failure to write the rest when asked
// to flush: a write error naming the file, before its time is set.
TEST(EntryCosts, AFailedFlushIsAWriteErrorNamingTheFile) {
    CountedRun run(MakeZip({{"a.txt", BytesOf("first")}, {"b.txt", BytesOf("second")}}));
    platform.Flush = [](FileHandle) { return false; };
    RunOutcome r = run.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{
                              "Error writing to C:\\OUT\\a.txt.  Possible cause: disk full."});
    EXPECT_EQ(run.fs.files.count("C:\\OUT\\b.txt"), 0u);
}

} // namespace
