#include "extract/messages.h"

#include <stdarg.h>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/entry_name.h"
#include "image/string_table.h"

void ReadError(int code) {
    FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgReadError), imagePath);
    uint32_t used = TextLength(messageBuffer);
    FormatText(messageBuffer + used, sizeof messageBuffer - used, " <%d>", code);
    FatalError(messageBuffer);
}

void FatalMessage(int slot, ...) {
    va_list args;
    va_start(args, slot);
    FormatTextV(messageBuffer, sizeof messageBuffer, StringTableEntry(slot), args);
    va_end(args);
    FatalEntryError(messageBuffer);
}

void FatalEntryError(const char* text) {
    FatalErrorInCoding(text, entryCoding);
}
