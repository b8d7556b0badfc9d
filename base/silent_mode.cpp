/*
 * Turns every message box into one log line and a fixed answer when no window may be shown.
 */
#include "base/silent_mode.h"

#include "base/format.h"
#include "base/shown_text.h"
#include "platform/ui_port.h"

bool silentMode;
FileHandle silentLog;

int AnswerSilently(const char* text, unsigned type) {
    if (silentLog) {
        const uint8_t* p = (const uint8_t*)text;
        uint32_t left = TextLength(text);
        while (left) {
            char shown[kShownPieceSize] = " ";
            // A line break takes the blank already in shown, one byte each; every other piece goes
            // through ShowPiece.
            uint32_t n = *p == '\n' || *p == '\r' ? 1 : ShowPiece(p, left, shown);
            platform.Write(silentLog, shown, TextLength(shown));
            p += n;
            left -= n;
        }
        platform.Write(silentLog, "\r\n", 2);
    }
    // Only the low four bits, the button set, choose the answer; other flag bits such as the icon
    // do not.
    switch (type & 0xF) {
    case kBoxYesNo:
    case kBoxYesNoCancel:
        return kAnswerNo;
    case kBoxOkCancel:
    case kBoxRetryCancel:
        return kAnswerCancel;
    case kBoxAbortRetryIgnore:
        return kAnswerAbort;
    default:
        return kAnswerOk;
    }
}
