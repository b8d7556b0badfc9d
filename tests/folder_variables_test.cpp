// The image's folder with its %NAME% variables expanded: names looked up in a
// scripted environment, the room of the 261-byte folder never overrun, and a
// folder that cannot be expanded refused with a box that names it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/folder_variables.h"
#include "image/sfx_config.h"
#include "tests/support/engine_harness.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/sfx/image_builder.h"

namespace {

std::map<std::string, std::string> environment;

// As GetEnvironmentVariableA: the length copied, 0 when unset, the size needed
// (terminator included) when the buffer is too small.
uint32_t ScriptedGetEnv(const char* name, char* buffer, uint32_t size) {
    auto it = environment.find(name);
    if (it == environment.end()) return 0;
    if (it->second.size() + 1 > size) return (uint32_t)it->second.size() + 1;
    CopyText(buffer, size, it->second.c_str());
    return (uint32_t)it->second.size();
}

struct ExpandCase {
    const char* label;
    std::string text;
    bool expands;
    std::string expected;
};

TEST(FolderVariables, ExpandKnownNamesAndRefuseTheRest) {
    environment = {{"TEMP", "C:\\Users\\me\\Temp"},
                   {"ProgramFiles", "C:\\Program Files"},
                   {"LONG", std::string(250, 'l')},
                   {"EMPTY", ""}};
    const ExpandCase cases[] = {
        {"no variable", "C:\\MyApp", true, "C:\\MyApp"},
        {"one variable", "%ProgramFiles%\\MyApp", true, "C:\\Program Files\\MyApp"},
        {"two variables", "%TEMP%\\%TEMP%", true, "C:\\Users\\me\\Temp\\C:\\Users\\me\\Temp"},
        {"unknown variable", "%NOSUCH%\\MyApp", false, ""},
        {"a set but empty variable", "%EMPTY%\\MyApp", false, ""},
        {"lone percent", "C:\\100%", false, ""},
        {"empty name", "C:\\a%%b", false, ""},
        {"exactly the folder's room", "%LONG%" + std::string(10, 'x'), true,
         std::string(250, 'l') + std::string(10, 'x')},
        {"one byte beyond its room", "%LONG%" + std::string(11, 'x'), false, ""},
        {"a value beyond its room", "xxxxxxxxxxx%LONG%", false, ""},
    };
    EngineHarness harness;
    platform.GetEnv = ScriptedGetEnv;
    environment["PCT"] = "%TEMP%";
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder's 261 bytes with a guard behind them that must stay untouched.
        char out[261 + 8];
        memset(out, 0x55, sizeof out);
        EXPECT_EQ(ExpandVariables(c.text.c_str(), out, 261), c.expands);
        if (c.expands) {
            EXPECT_EQ(std::string(out), c.expected);
        }
        EXPECT_EQ(std::string(out + 261, 8), std::string(8, 0x55));
    }
    char out[261];
    ASSERT_TRUE(ExpandVariables("%PCT%", out, sizeof out));
    EXPECT_STREQ(out, "%TEMP%"); // a value's own "%" stays as it is
}

struct ImageFolderCase {
    const char* label;
    uint32_t flags;
    const char* folder;
    const char* shown; // the folder after start-up; 0 when the run is refused
};

TEST(FolderVariables, OnlyAnImageWithTheBitExpandsItsFolder) {
    environment = {{"TEMP", "C:\\windows\\temp"}};
    const ImageFolderCase cases[] = {
        {"with the bit", FolderHasVariables, "%TEMP%\\Out", "C:\\windows\\temp\\Out"},
        {"without the bit the percent is literal", 0, "%TEMP%\\Out", "%TEMP%\\Out"},
        {"unknown variable", FolderHasVariables, "%NOSUCH%\\Out", nullptr},
    };
    for (const ImageFolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        EngineHarness harness;
        platform.GetEnv = ScriptedGetEnv;
        sfxConfig.flags = c.flags;
        CopyText(defaultFolder, sizeof defaultFolder, c.folder);
        AbortPoint point;
        PushAbortPoint(point);
        int code = setjmp(point.resume);
        if (code == 0) ExpandImageFolder();
        DisarmAbortPoint(point);
        if (c.shown) {
            EXPECT_EQ(code, 0);
            EXPECT_STREQ(defaultFolder, c.shown);
            EXPECT_TRUE(CapturedMessages().empty());
        } else {
            EXPECT_EQ(code, (int)AbortFailed);
            ASSERT_EQ(CapturedMessages().size(), 1u);
            EXPECT_EQ(CapturedMessages()[0],
                      std::string("Cannot use the folder ") + c.folder +
                          ": an environment variable in it is not set, or the folder would be "
                          "too long - unzip operation cancelled.");
        }
    }
}

// The builder takes a folder variable exactly when the stub can expand its
// name: both go by one limit.
TEST(FolderVariables, TheBuilderRefusesTheNamesTheStubCannotExpand) {
    EngineHarness harness;
    platform.GetEnv = ScriptedGetEnv;
    for (size_t length : {1u, 62u, 63u, 64u, 73u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'V');
        environment = {{name, "C:\\Users\\me"}};
        const std::string folder = "%" + name + "%\\x";
        bool built = true;
        try {
            FolderNamesVariables(folder);
        } catch (const ToolError&) {
            built = false;
        }
        char out[261];
        EXPECT_EQ(ExpandVariables(folder.c_str(), out, sizeof out), built);
        EXPECT_EQ(built, length < 64);
    }
}

} // namespace
