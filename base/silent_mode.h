// Silent mode (the image's Silent bit or the /SILENT word): no window at all.
// Every box goes through AnswerSilently instead: its text becomes one line of
// the log named by /LOG=FILE, and a question takes its safe answer.
#pragma once
#include "platform/platform.h"

extern bool silentMode;
// The log file, opened (created or truncated) by the switches; 0 when none.
extern FileHandle silentLog;

// Writes the text as one line to the log (a failed write is ignored): its line
// breaks as blanks, every other control character escaped as the tool shows
// it on a terminal (ShowPiece), so that an entry name can neither break the
// line nor carry escape sequences to whoever reads the log. Answers the box of `type` as nobody
// can: No to a Yes/No question (an existing file is kept), Cancel to OK/Cancel and Retry/Cancel,
// Abort to Abort/Retry/Ignore, OK to a plain message.
int AnswerSilently(const char* text, unsigned type);
