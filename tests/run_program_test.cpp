// The program an image starts after a completed run: which path and
// arguments reach the platform, and the box and exit code when it cannot start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/entry_name.h"
#include "extract/run_program.h"
#include "extract/run_state.h"
#include "image/sfx_config.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"

namespace {

struct StartCase {
    const char* command;
    uint32_t flags;
    int exitCode;
    const char* started; // "" when nothing is started
    const char* box;     // "" when no box
};

const StartCase kStartCases[] = {
    {"setup.exe", RunAfterExtract, 0, "C:\\OUT\\setup.exe||C:\\OUT|go", ""},
    {"setup.exe /q  \"a b\"", RunAfterExtract, 0, "C:\\OUT\\setup.exe|/q  \"a b\"|C:\\OUT|go", ""},
    {"bin/tool.exe -x", RunAfterExtract, 0, "C:\\OUT\\bin\\tool.exe|-x|C:\\OUT|go", ""},
    {"\"my app.exe\" one", RunAfterExtract, 0, "C:\\OUT\\my app.exe|one|C:\\OUT|go", ""},
    {"setup.exe", RunAfterExtract | RunWaits, 7, "C:\\OUT\\setup.exe||C:\\OUT|wait", ""},
    {"missing.exe", RunAfterExtract, 2, "C:\\OUT\\missing.exe||C:\\OUT|go",
     "Cannot start C:\\OUT\\missing.exe\nThe system cannot find the file specified."},
    {"..\\setup.exe", RunAfterExtract, 2, "",
     "Unsafe program name: ..\\setup.exe\nThe program to run must lie inside the folder - not "
     "started."},
    {"C:setup.exe", RunAfterExtract, 2, "", "Unsafe program name: C:setup.exe"},
    {"con.exe", RunAfterExtract, 2, "", "Unsafe program name: con.exe"},
    {"bin\\..\\..\\setup.exe", RunAfterExtract, 2, "",
     "Unsafe program name: bin\\..\\..\\setup.exe"},
};

TEST(RunProgram, StartsTheProgramInsideTheDestinationOrRefuses) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.command);
        EngineHarness harness;
        MemoryFileSystem fs;
        UseMemoryPlatform(&fs); // the harness puts the table in force back
        fs.folders = {"C:", "C:\\OUT", "C:\\OUT\\bin"};
        for (const char* file : {"C:\\OUT\\setup.exe", "C:\\OUT\\bin\\tool.exe",
                                 "C:\\OUT\\my app.exe", "C:\\setup.exe"})
            fs.files[file] = {};
        fs.programExitCode = 7;
        sfxConfig.flags = c.flags;
        CopyText(defaultFolder, sizeof defaultFolder, "C:\\OUT");
        CopyText(runCommand, sizeof runCommand, c.command);
        runProgramWritten = true;
        CapturedMessages().clear();

        EXPECT_EQ(StartRunProgram(), c.exitCode);
        EXPECT_EQ(fs.started,
                  c.started[0] ? std::vector<std::string>{c.started} : std::vector<std::string>{});
        if (c.box[0]) {
            ASSERT_EQ(CapturedMessages().size(), 1u);
            EXPECT_EQ(CapturedMessages()[0].rfind(c.box, 0), 0u) << CapturedMessages()[0];
        } else {
            EXPECT_TRUE(CapturedMessages().empty());
        }
    }
}

// A file the run did not write (kept at the overwrite question, or no entry of
// the archive) is never started, whatever it is.
TEST(RunProgram, StartsOnlyAFileTheRunWrote) {
    EngineHarness harness;
    MemoryFileSystem fs;
    UseMemoryPlatform(&fs);
    fs.folders = {"C:", "C:\\OUT"};
    fs.files["C:\\OUT\\setup.exe"] = {};
    sfxConfig.flags = RunAfterExtract | RunWaits;
    CopyText(defaultFolder, sizeof defaultFolder, "C:\\OUT");
    CopyText(runCommand, sizeof runCommand, "setup.exe /q");
    runProgramWritten = false;
    CapturedMessages().clear();

    EXPECT_EQ(StartRunProgram(), 2);
    EXPECT_TRUE(fs.started.empty());
    ASSERT_EQ(CapturedMessages().size(), 1u);
    EXPECT_EQ(CapturedMessages()[0],
              "Cannot start C:\\OUT\\setup.exe\nThis run did not unzip it: a "
              "file that was already in the folder is never started.");
}

struct NameCase {
    const char* command;
    const char* entry;
    TextCoding coding;
    bool names;
};

// Compared as the builder compares them when it warns that the program is no entry.
const NameCase kNameCases[] = {
    {"bin/tool.exe -x", "bin/tool.exe", kAnsiText, true},
    {"BIN\\Tool.EXE", "bin/tool.exe", kAnsiText, true},
    {"\"my app.exe\" one", "my app.exe", kAnsiText, true},
    {"tool.exe", "/tool.exe", kAnsiText, true}, // the join drops one leading separator
    {"tool.exe", "bin/tool.exe", kAnsiText, false},
    {"bin/tool.exe", "tool.exe", kAnsiText, false},
    {"tool.exe", "tool.exe.bak", kAnsiText, false},
    {"tool.ex", "tool.exe", kAnsiText, false},
    {"caf\xe9.exe", "caf\xc3\xa9.exe", kUtf8Text, true}, // the ANSI name in UTF-8
    {"caf\xe9.exe", "caf\xe9.exe", kAnsiText, true},
    {"caf\xe9.exe", "CAF\xc3\x89.exe", kUtf8Text, false}, // only ASCII letters fold
};

TEST(RunProgram, NamesTheProgramAsTheBuilderDoes) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(std::string(c.command) + " / " + c.entry);
        EngineHarness harness;
        MemoryFileSystem fs;
        UseMemoryPlatform(&fs); // its code page is Latin-1
        CopyText(runCommand, sizeof runCommand, c.command);
        CopyText(entryPath, sizeof entryPath, c.entry);
        entryCoding = c.coding;
        EXPECT_EQ(NamesRunProgram(TextLength(c.entry)), c.names);
    }
}

struct WrittenCase {
    const char* what;
    const char* command;
    bool existing;  // the folder holds bin/tool.exe before the run
    int answer;     // at the overwrite question, when it comes
    bool overwrite; // overwriteWithoutPrompt
    bool written;   // runProgramWritten after the run
};

const WrittenCase kWrittenCases[] = {
    {"fresh folder", "bin/tool.exe -x", false, kAnswerNo, false, true},
    {"replaced at the question", "bin/tool.exe -x", true, kAnswerYes, false, true},
    {"kept at the question", "bin/tool.exe -x", true, kAnswerNo, false, false},
    {"replaced without a question", "BIN\\Tool.exe", true, kAnswerNo, true, true},
    {"no entry of the archive", "bin/other.exe", false, kAnswerNo, false, false},
};

TEST(RunProgram, ARunNotesWhetherItWroteTheProgram) {
    for (const WrittenCase& c : kWrittenCases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.UseArchive(MakeZip({{"a.txt", BytesOf("a")}, {"bin/tool.exe", BytesOf("new")}}));
        if (c.existing) h.Write("out/bin/tool.exe", BytesOf("old"));
        h.answers = {c.answer};
        overwriteWithoutPrompt = c.overwrite;
        sfxConfig.flags = RunAfterExtract;
        CopyText(runCommand, sizeof runCommand, c.command);
        runProgramWritten = !c.written; // each run starts afresh
        EXPECT_EQ(h.Run().result, 0);
        EXPECT_EQ(runProgramWritten, c.written);
        EXPECT_EQ(h.Read("out/bin/tool.exe"), BytesOf(c.written || !c.existing ? "new" : "old"));
    }
}

} // namespace
