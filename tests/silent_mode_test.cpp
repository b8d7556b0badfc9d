// Silent mode: the words of /SILENT on the command line, beside every command
// line that meant something before them; and the engine's run when every box
// takes its silent answer and its text goes to the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "base/silent_mode.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "platform/ui_port.h"
#include "stub/switches.h"
#include "tests/fixtures/zip_crypto_fixtures.h"
#include "tests/support/engine_harness.h"

namespace {

TEST(SilentSwitches, WordsAfterSilentAndEveryOlderLineAsBefore) {
    struct Case {
        const char* tail;
        bool silent;
        bool overwrite;
        const char* password; // nullptr: none held
        const char* log;
        bool autoAfter;
        const char* folder; // the folder from the text block is "Block"
    } cases[] = {
        {" /SILENT", true, false, nullptr, "", false, "Block"},
        {" -silent", true, false, nullptr, "", false, "Block"},
        {" /Silent /overwrite", true, true, nullptr, "", false, "Block"},
        {" /SILENT /PASSWORD=Se cr", true, false, "Se", "", false, "Block"},
        {" /SILENT /password=\"a B c\" /LOG=x.log", true, false, "a B c", "x.log", false, "Block"},
        {" /SILENT /LOG=\"C:\\My Logs\\run.log\" -OVERWRITE", true, true, nullptr,
         "C:\\My Logs\\run.log", false, "Block"},
        {" /SILENT /PASSWORD=", true, false, nullptr, "", false, "Block"},
        {" /SILENT /overwrite /AUTO C:\\Dest", true, true, nullptr, "", true, "C:\\Dest"},
        {" /SILENT /NOAUTO", true, false, nullptr, "", false, "Block"},
        {" /SILENT /OVERWRITEALL", true, false, nullptr, "", false, "Block"},
        // Lines that meant something, or nothing, before silent mode keep it.
        {" /OVERWRITE /SILENT", false, false, nullptr, "", false, "Block"},
        {" /AUTO /SILENT", false, false, nullptr, "", true, "/SILENT"},
        {" /silently", false, false, nullptr, "", false, "Block"},
        {" /SILENTAUTO", false, false, nullptr, "", false, "Block"},
        {"C:/my /silent", false, false, nullptr, "", false, "Block"},
        {" /PASSWORD=x /LOG=y", false, false, nullptr, "", false, "Block"},
        {" -auto C:\\x /SILENT", false, false, nullptr, "", true, "C:\\x /SILENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EngineHarness h; // the switch words come from the string table
        CopyText(defaultFolder, sizeof defaultFolder, "Block");
        autoMode = silentMode = false;
        silentLogPath[0] = 0;
        std::string tail = c.tail;
        ParseSwitches(&tail[0]);
        EXPECT_EQ(silentMode, c.silent);
        EXPECT_EQ(overwriteWithoutPrompt, c.overwrite);
        EXPECT_EQ(passwordHeld ? heldPassword : "(none)",
                  std::string(c.password ? c.password : "(none)"));
        EXPECT_STREQ(silentLogPath, c.log);
        EXPECT_EQ(autoMode, c.autoAfter);
        EXPECT_STREQ(defaultFolder, c.folder);
    }
    silentMode = false;
}

// The stub's port in silent mode: the harness still records each text.
int SilentMessage(const char* text, unsigned type, TextCoding) {
    CapturedMessages().push_back(text);
    return AnswerSilently(text, type);
}

TEST(SilentRun, QuestionsTakeTheSafeAnswerAndMessagesGoToTheLog) {
    struct Case {
        const char* what;
        Bytes archive;
        bool existing; // out/plain.txt holds "old" before the run
        bool overwrite;
        const char* password;
        int result;
        const char* plainAfter; // nullptr: no file
        bool secretWritten;
        bool logged; // the log holds one line per box
    } cases[] = {
        {"an existing file is kept", MakeZip({{"plain.txt", BytesOf("plain")}}), true, false,
         nullptr, 0, "old", false, true},
        {"the image or /OVERWRITE replaces it", MakeZip({{"plain.txt", BytesOf("plain")}}), true,
         true, nullptr, 0, "plain", false, false},
        {"an encrypted entry without a password fails",
         Bytes(std::begin(kPlainThenSecret), std::end(kPlainThenSecret)), false, false, nullptr, 2,
         "plain", false, true},
        {"a wrong password fails", Bytes(std::begin(kPlainThenSecret), std::end(kPlainThenSecret)),
         false, false, "wrong", 2, "plain", false, true},
        {"the right password extracts",
         Bytes(std::begin(kPlainThenSecret), std::end(kPlainThenSecret)), false, false, "pw", 0,
         "plain", true, false},
        {"a damaged archive fails", BytesOf("XXXX not an archive"), false, false, nullptr, 2,
         nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        ui.ShowMessage = SilentMessage;
        h.UseArchive(c.archive);
        if (c.existing) h.Write("out/plain.txt", BytesOf("old"));
        overwriteWithoutPrompt = c.overwrite;
        if (c.password) HoldPassword(c.password);
        std::string logPath = h.Root() + "/run.log";
        silentLog = platform.CreateNew(logPath.c_str(), kAnsiText);
        RunOutcome r = h.Run();
        platform.Close(silentLog);
        silentLog = 0;
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(h.Exists("out/plain.txt") ? h.Read("out/plain.txt") : BytesOf("(none)"),
                  BytesOf(c.plainAfter ? c.plainAfter : "(none)"));
        EXPECT_EQ(h.Exists("out/s.txt"), c.secretWritten);
        std::string log;
        for (const std::string& m : r.messages) {
            std::string line = m;
            for (char& ch : line)
                if (ch == '\n') ch = ' ';
            log += line + "\r\n";
        }
        EXPECT_EQ(!log.empty(), c.logged);
        Bytes written = h.Read("run.log");
        EXPECT_EQ(std::string(written.begin(), written.end()), log);
    }
}

TEST(SilentRun, EveryKindOfBoxGetsTheAnswerNobodyGaveIt) {
    struct Case {
        unsigned type;
        int answer;
    } cases[] = {
        {kBoxOk | kBoxIconError, kAnswerOk},
        {kBoxYesNoCancel | kBoxIconQuestion, kAnswerNo},
        {kBoxYesNo | kBoxIconQuestion | kBoxDefaultSecond, kAnswerNo},
        {kBoxOkCancel, kAnswerCancel},
        {kBoxAbortRetryIgnore | kBoxIconQuestion, kAnswerAbort},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerSilently("text", c.type), c.answer) << c.type;
}

} // namespace
