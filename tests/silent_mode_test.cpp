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
#include "tools/capsel-sfx/host/terminal_text.h"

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
        bool info = false;  // the info text is shown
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
        {" /SILENT bare /AUTO C:\\x", true, false, nullptr, "", false, "Block"},
        // Behind SILENT a path is a path: only "-info" as a word of its own
        // among the silent words asks for the info text.
        {" /SILENT /LOG=C:\\logs\\setup-info.log", true, false, nullptr, "C:\\logs\\setup-info.log",
         false, "Block"},
        {" /SILENT /AUTO C:\\my-info", true, false, nullptr, "", true, "C:\\my-info"},
        {" /SILENT /LOG=\"C:\\a -info b.log\" /PASSWORD=x-info", true, false, "x-info",
         "C:\\a -info b.log", false, "Block"},
        {" /SILENT -information", true, false, nullptr, "", false, "Block"},
        {" /SILENT -INFO", true, false, nullptr, "", false, "Block"},
        {" /SILENT -info", true, false, nullptr, "", false, "Block", true},
        {" /SILENT /LOG=x -info /OVERWRITE", true, true, nullptr, "x", false, "Block", true},
        // Without SILENT first, "-info" anywhere, as ever.
        {" -auto C:\\my-info", false, false, nullptr, "", true, "C:\\my-info", true},
        {" /LOG=C:\\setup-info.log /SILENT", false, false, nullptr, "", false, "Block", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EngineHarness h; // the switch words come from the string table
        CopyText(defaultFolder, sizeof defaultFolder, "Block");
        autoMode = silentMode = false;
        silentLogPath[0] = 0;
        std::string tail = c.tail;
        char* rest = ParseSilentSwitches(&tail[0]);
        // The silent words change nothing of the tail: "-info" reads it as typed.
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(HasInfoSwitch(tail.c_str()), c.info);
        ParseSwitches(rest);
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
int SilentMessage(const char* text, unsigned type, TextCoding, TextSpan) {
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

// An entry name reaches the log inside a message: its control characters are
// escaped by the rule the tool's terminal output uses, line breaks aside,
// which become blanks so that a box stays one line.
TEST(SilentRun, TheLogShowsControlCharactersAsTheToolDoes) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"Can't create output file: a\x1b]0;owned\x07"
         "b.txt",
         "Can't create output file: a\\x1B]0;owned\\x07b.txt"},
        {"raw C1 \x9b"
         "31m and DEL \x7f",
         "raw C1 \\x9B31m and DEL \\x7F"},
        {"UTF-8 C1 \xc2\x9b and a separator \xe2\x80\xa8",
         "UTF-8 C1 \\u009B and a separator \\u2028"},
        {"tab\there", "tab\\there"},
        {"gr\xc3\xbcn caf\xe9", "gr\xc3\xbcn caf\xe9"},
        {"two\nlines\r\n", "two lines  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EngineHarness h;
        std::string logPath = h.Root() + "/run.log";
        silentLog = platform.CreateNew(logPath.c_str(), kAnsiText);
        EXPECT_EQ(AnswerSilently(c.text, kBoxOk | kBoxIconError), kAnswerOk);
        platform.Close(silentLog);
        silentLog = 0;
        Bytes written = h.Read("run.log");
        EXPECT_EQ(std::string(written.begin(), written.end()), std::string(c.line) + "\r\n");
        std::string text = c.text;
        if (text.find_first_of("\r\n") == std::string::npos) {
            EXPECT_EQ(c.line, EscapeControls(text));
        }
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
