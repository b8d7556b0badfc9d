/*
 * Builds fatal messages from string table slots in the shared messageBuffer and ends the run
 * through FatalErrorInCoding. GivenSpan marks the part the arguments wrote, so that part is shown
 * in its own coding: the image path as ANSI, an entry's name in entryCoding.
 */
#include "extract/messages.h"

#include <stdarg.h>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/entry_name.h"
#include "image/string_table.h"

namespace {

TextSpan FormatSlotMessageV(int slot, va_list args) {
    const char* format = StringTableEntry(slot);
    FormatTextV(messageBuffer, sizeof messageBuffer, format, args);
    return GivenSpan(format, messageBuffer);
}

} // namespace

TextSpan FormatSlotMessage(int slot, ...) {
    va_list args;
    va_start(args, slot);
    TextSpan given = FormatSlotMessageV(slot, args);
    va_end(args);
    return given;
}

void ReadError(int code) {
    TextSpan given = FormatSlotMessage(kMsgReadError, imagePath);
    uint32_t used = TextLength(messageBuffer);
    // The code goes after the formatted text, cut to the room left in messageBuffer.
    FormatText(messageBuffer + used, sizeof messageBuffer - used, " <%d>", code);
    FatalErrorInCoding(messageBuffer, kAnsiText, given);
}

void FatalMessage(int slot, ...) {
    va_list args;
    va_start(args, slot);
    TextSpan given = FormatSlotMessageV(slot, args);
    va_end(args);
    FatalEntryError(given);
}

void FatalEntryError(TextSpan given) {
    FatalErrorInCoding(messageBuffer, entryCoding, given);
}
