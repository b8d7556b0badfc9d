// The fatal messages of an extraction run whose texts come from the string
// table: they name the image or the current entry, and leave as FatalError does.
#pragma once

#include "platform/ui_port.h"

// Formats a message slot with its arguments into messageBuffer; answers the
// part the arguments wrote.
TextSpan FormatSlotMessage(int slot, ...);
// Message 36 with imagePath and " <code>", then FatalError.
[[noreturn]] void ReadError(int code);
// FatalError for messageBuffer, a text that names the current entry where
// `given` marks it, shown in the entry's coding.
[[noreturn]] void FatalEntryError(TextSpan given);
// Formats a message slot about the current entry with its arguments into
// messageBuffer, then shows it as FatalError does, in the entry's coding:
// the arguments name the entry or its path.
[[noreturn]] void FatalMessage(int slot, ...);
