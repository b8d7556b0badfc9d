// What each entry asks of the system: folder levels and the drive are looked
// at once per run, a new file is made without a lookup first, and bytes a
// table keeps back are written, or reported, before the file is finished.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The engine on the memory platform, its calls counted.
struct CountedRun : MemoryEngineRun {
    explicit CountedRun(const Bytes& archive) : MemoryEngineRun(archive) {
        memory = platform;
        platform.FindFirst = CountedFindFirst;
        platform.CreateFolder = CountedCreateFolder;
        platform.CreateNew = CountedCreateNew;
        platform.DriveKind = CountedDriveKind;
        calls = Calls();
    }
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

// A folder that another process turns into a link after the run looked at
// it: the file made through the link is found out, removed, and the run ends
// as it ends at a linked folder. Here on the system's own files, the folder
// swapped just before the file is made.
std::string swapRoot;
FileHandle (*realCreateNew)(const char*, TextCoding);
FileHandle SwappingCreateNew(const char* path, TextCoding coding) {
    if (std::string(path).find("b.txt") != std::string::npos && !swapRoot.empty()) {
        std::filesystem::rename(swapRoot + "/out/sub", swapRoot + "/moved");
        std::filesystem::create_directory_symlink(swapRoot + "/outside", swapRoot + "/out/sub");
        swapRoot.clear();
    }
    return realCreateNew(path, coding);
}

TEST(EntryCosts, AFolderTurnedIntoALinkAfterItWasLookedAtIsNotWrittenThrough) {
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "a file that replaces another" : "a new file");
        EngineHarness h;
        h.UseArchive(MakeZip({{"sub/a.txt", BytesOf("a")}, {"sub/b.txt", BytesOf("b")}}));
        std::filesystem::create_directories(h.Root() + "/outside");
        if (replacing) {
            // The same name waits in the folder the link leads to: the
            // pending file is made beside it, and goes.
            std::ofstream(h.Root() + "/outside/b.txt") << "theirs";
            overwriteWithoutPrompt = true;
        }
        swapRoot = h.Root();
        realCreateNew = platform.CreateNew;
        platform.CreateNew = SwappingCreateNew;
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        std::string folder = h.Destination() + "/sub";
        for (char& c : folder)
            if (c == '/') c = '\\';
        EXPECT_EQ(r.messages,
                  std::vector<std::string>{"Folder is a link: " + folder +
                                           "\nFiles are never unzipped through a symbolic link "
                                           "or junction - unzip operation cancelled."});
        std::vector<std::string> outside;
        for (const auto& e : std::filesystem::directory_iterator(h.Root() + "/outside"))
            outside.push_back(e.path().filename().string());
        EXPECT_EQ(outside,
                  replacing ? std::vector<std::string>{"b.txt"} : std::vector<std::string>{});
        if (replacing) {
            EXPECT_EQ(h.Read("outside/b.txt"), BytesOf("theirs"));
        }
        EXPECT_TRUE(std::filesystem::exists(h.Root() + "/moved/a.txt"));
        EXPECT_EQ(outputFile, 0);
    }
}

// The check itself, on paths that are where they should be: the
// destination may be a link, and names come as the engine joins them.
TEST(EntryCosts, AFileWhereItShouldBePassesTheCheck) {
    EngineHarness h;
    std::filesystem::create_directories(h.Root() + "/real/d");
    std::filesystem::create_directory_symlink(h.Root() + "/real", h.Root() + "/dest");
    struct Case {
        const char* folder; // the destination, as the engine has it
        const char* rest;   // the archive's part
        const char* file;   // what is made, below real/
        bool inPlace;
    } cases[] = {
        {"/dest", "\\d\\f1", "d/f1", true},    {"/dest/", "d\\f2", "d/f2", true},
        {"/dest", "\\d\\.\\f3", "d/f3", true}, {"/real", "\\d\\f4", "d/f4", true},
        {"/dest", "\\f5", "d/f5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string folder = h.Root() + c.folder;
        std::string path = folder + c.rest;
        std::string made = h.Root() + "/real/" + c.file;
        FileHandle file = platform.CreateNew(made.c_str(), kAnsiText);
        ASSERT_NE(file, 0);
        EXPECT_EQ(platform.CreatedInPlace(file, path.c_str(), (uint32_t)folder.size(), kAnsiText),
                  c.inPlace);
        platform.Close(file);
    }
}

} // namespace
