#include "base/silent_mode.h"

#include "platform/ui_port.h"

bool silentMode;
FileHandle silentLog;

int AnswerSilently(const char* text, unsigned type) {
    if (silentLog) {
        char line[2];
        line[1] = 0;
        for (const char* p = text; *p; p++) {
            line[0] = *p == '\n' || *p == '\r' ? ' ' : *p;
            platform.Write(silentLog, line, 1);
        }
        platform.Write(silentLog, "\r\n", 2);
    }
    switch (type & 0xF) {
    case kBoxYesNo:
    case kBoxYesNoCancel:
        return kAnswerNo;
    case kBoxOkCancel:
        return kAnswerCancel;
    case kBoxAbortRetryIgnore:
        return kAnswerAbort;
    default:
        return kAnswerOk;
    }
}
