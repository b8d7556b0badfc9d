// The program an image starts after a completed run: which path and
// arguments reach the platform, and the box and exit code when it cannot start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/run_program.h"
#include "image/sfx_config.h"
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

} // namespace
