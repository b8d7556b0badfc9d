// The small port through which the engine reaches the user.
//
// The stub fills it with its dialog, message boxes and meter; capsel-sfx with a
// console; tests with scripted answers. The engine never talks to a window.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// Message box types and answers, with the values the system gives them.
enum : unsigned {
    kBoxOk = 0x0,
    kBoxOkCancel = 0x1,
    kBoxAbortRetryIgnore = 0x2,
    kBoxYesNoCancel = 0x3,
    kBoxYesNo = 0x4,
    kBoxRetryCancel = 0x5,
    kBoxIconError = 0x10,
    kBoxIconQuestion = 0x20,
    kBoxDefaultSecond = 0x100,
};
enum : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerAbort = 3,
    kAnswerRetry = 4,
    kAnswerIgnore = 5,
    kAnswerYes = 6,
    kAnswerNo = 7,
};

// Where a text shows something it was given rather than its own wording (an
// entry's name, a path, a reason from the system): bytes [from, to) of the
// text. Empty (from == to) when every byte is the message's own.
struct TextSpan {
    uint32_t from, to;
};
const TextSpan kNoSpan = {0, 0};

// Each entry says what the engine means; a port is filled by name, as the
// platform table is. The engine words every text it passes (from the string
// table), so that a port which shows boxes needs nothing more.
struct UiPort {
    // Shows a box titled "Capsel Self-Extractor" (owned by the main dialog when
    // there is one) and answers the button pressed. A text that names an entry
    // comes in the entry's coding. `given` marks what the text was given (see
    // TextSpan): a port that must not let a name break its lines escapes
    // that part and keeps the line breaks of the rest.
    int (*ShowMessage)(const char* text, unsigned type, TextCoding coding, TextSpan given);
    // A set wants disk `disk` in the drive (0: its last disk); `text` asks for
    // it. `unlabelled`: the disk in the drive carries no set label, and the
    // answer is kAnswerRetry (read the label again), kAnswerIgnore (take that
    // disk as disk `disk`) or kAnswerAbort. Otherwise another disk of the set
    // is in it, and the answer is kAnswerOk (changed: look again) or
    // kAnswerCancel. Abort and Cancel end the run as failed.
    int (*AskForDisk)(unsigned disk, bool unlabelled, const char* text);
    // The entry's destination `path` exists (both in `coding`); `text` asks
    // whether to replace it. kAnswerYes replaces it, kAnswerNo keeps it and
    // passes the entry over, anything else cancels the run.
    int (*AskOverwrite)(const char* path, const char* text, TextCoding coding);
    // Serves the message queue; true when the user asked to abort and confirmed
    // it. A port may skip the queue when it served it a moment ago, unless
    // `lastPoll` is set: the run's last poll, after its last write, so that
    // nothing the user did during the run goes unanswered.
    bool (*PollAbort)(bool lastPoll);
    // The run passed another 64 KiB: move the meter to percent when it is shown
    // (always true for flushes) and repaint. `onlyWhenShown` is set for the
    // refresh before an overwrite prompt, which repaints only a shown meter.
    void (*Progress)(unsigned percent, bool onlyWhenShown);
    // The entry named `path` (as messages name it, in `coding`) is being
    // unzipped: the status line says so (kMsgUnzipping).
    void (*EntryStatus)(const char* path, TextCoding coding);
    // Hourglass during a run, arrow after it.
    void (*SetWaitCursor)(bool wait);
};

extern UiPort ui;

// The disk and overwrite questions as the boxes that ask them, through the
// port in force (ShowMessage): for a port that shows every question as a box.
// Their texts go unmarked: a disk question is given only a disk number and a
// drive, and a port that escapes names asks the overwrite question itself.
inline int AskForDiskInABox(unsigned, bool unlabelled, const char* text) {
    return ui.ShowMessage(text, unlabelled ? kBoxAbortRetryIgnore | kBoxIconQuestion : kBoxOkCancel,
                          kAnsiText, kNoSpan);
}
inline int AskOverwriteInABox(const char*, const char* text, TextCoding coding) {
    return ui.ShowMessage(text, kBoxYesNoCancel, coding, kNoSpan);
}
