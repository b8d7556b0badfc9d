#include "tools/capsel-sfx/sfx/console_ui.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/engine.h"
#include "image/string_table.h"
#include "platform/console.h"
#include "tools/capsel-sfx/host/progress_line.h"
#include "tools/capsel-sfx/host/terminal_text.h"

namespace {

ConsoleOptions options;
std::unique_ptr<ProgressLine> progressLine;

// Any other output first takes the progress line away.
void ClearProgress() {
    if (progressLine) progressLine->Clear();
}

// Asks on the terminal until one of the offered letters is typed.
int AskTerminal(const char* prompt, const char* letters, const int* answers) {
    for (;;) {
        fputs(prompt, stderr);
        fflush(stderr);
        char line[64];
        if (!fgets(line, sizeof line, stdin)) return kAnswerCancel;
        char c = line[0] | 0x20;
        for (int i = 0; letters[i]; i++)
            if (c == letters[i]) return answers[i];
    }
}

// Texts from the engine carry entry names: escaped, so that no name drives the
// terminal, and with the system's own separators.
std::string Shown(const std::string& text, bool keepLines) {
    std::string path = SystemPath(text);
    return keepLines ? EscapeControlsKeepLines(path) : EscapeControls(path);
}

// A message keeps its own line breaks, and only those: what it was given (a
// name, the path of a file) shows every line break escaped, so that no name
// can start a line that looks like one of the tool's own.
std::string ShownMessage(const char* text, TextSpan given) {
    std::string t(text);
    size_t from = std::min<size_t>(given.from, t.size());
    size_t to = std::min<size_t>(std::max<size_t>(given.to, from), t.size());
    return Shown(t.substr(0, from), true) + Shown(t.substr(from, to - from), false) +
           Shown(t.substr(to), true);
}

// Names are shown as their bytes are: a UTF-8 name on a UTF-8 terminal as it is.
int ConsoleShowMessage(const char* text, unsigned type, TextCoding, TextSpan given) {
    ClearProgress();
    fprintf(stderr, "%s\n", ShownMessage(text, given).c_str());
    switch (type & 0xF) {
    case kBoxYesNo: {
        if (!StdinIsTerminal()) return kAnswerNo;
        static const int answers[] = {kAnswerYes, kAnswerNo};
        return AskTerminal("[y]es, [n]o? ", "yn", answers);
    }
    case kBoxOkCancel: {
        if (!StdinIsTerminal()) return kAnswerCancel;
        static const int answers[] = {kAnswerOk, kAnswerCancel};
        return AskTerminal("[o]k, [c]ancel? ", "oc", answers);
    }
    case kBoxRetryCancel: {
        if (!StdinIsTerminal()) return kAnswerCancel;
        static const int answers[] = {kAnswerRetry, kAnswerCancel};
        return AskTerminal("[r]etry, [c]ancel? ", "rc", answers);
    }
    default:
        return kAnswerOk;
    }
}

// A set's disk: changed by the disk folders when there are any (a set's
// extraction), else asked as the box would ask it.
int ConsoleAskForDisk(unsigned disk, bool unlabelled, const char* text) {
    if (options.diskPrompt) return options.diskPrompt(disk, unlabelled, text);
    return AskForDiskInABox(disk, unlabelled, text);
}

// Answered by the options without a question, or asked on the terminal. The
// question is one line of the table with the path in it: every line break in
// it is the path's, and shows escaped.
int ConsoleAskOverwrite(const char* path, const char* text, TextCoding) {
    if (options.existing == ExistingFiles::Overwrite) return kAnswerYes;
    ClearProgress();
    if (options.existing == ExistingFiles::Skip) {
        if (!options.quiet) printf("skipped %s\n", Shown(path, false).c_str());
        return kAnswerNo;
    }
    fprintf(stderr, "%s\n", Shown(text, false).c_str());
    if (!StdinIsTerminal()) {
        fputs("capsel-sfx: not overwriting without a terminal to ask; use --overwrite or "
              "--skip-existing\n",
              stderr);
        return kAnswerCancel;
    }
    static const int answers[] = {kAnswerYes, kAnswerNo, kAnswerCancel};
    return AskTerminal("[y]es, [n]o, [c]ancel? ", "ync", answers);
}

bool ConsolePollAbort(bool) {
    return false;
}
// Called every 64 KiB of output; the line counts the bytes written against
// the image's total.
void ConsoleProgress(unsigned, bool onlyWhenShown) {
    if (progressLine && !onlyWhenShown) progressLine->Update(BytesWritten());
}

// The line that the stub's status line shows, with the entry's whole name.
void ConsoleEntryStatus(const char* path, TextCoding) {
    if (options.quiet) return;
    char text[sizeof messageBuffer];
    FormatText(text, sizeof text, StringTableEntry(kMsgUnzipping), path);
    ClearProgress();
    printf("%s\n", Shown(text, false).c_str());
    fflush(stdout);
}

void ConsoleSetWaitCursor(bool) {}

const UiPort kConsolePort = {
    .ShowMessage = ConsoleShowMessage,
    .AskForDisk = ConsoleAskForDisk,
    .AskOverwrite = ConsoleAskOverwrite,
    .PollAbort = ConsolePollAbort,
    .Progress = ConsoleProgress,
    .EntryStatus = ConsoleEntryStatus,
    .SetWaitCursor = ConsoleSetWaitCursor,
};

} // namespace

// What the engine takes from capsel-sfx: the record in force (the one read
// from the image being extracted) and the console as its user.
SfxConfig sfxConfig;
UiPort ui = kConsolePort;

void StartConsoleProgress() {
    progressLine = std::make_unique<ProgressLine>(!options.quiet);
    progressLine->Start(sfxConfig.totalUncompressed);
}

void EndConsoleProgress() {
    progressLine.reset();
}

void UseConsoleUi(const ConsoleOptions& chosen) {
    options = chosen;
    ui = kConsolePort;
}
