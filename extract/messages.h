// The fatal messages of an extraction run whose texts come from the string
// table: they name the image or the current entry, and leave as FatalError does.
#pragma once

// Message 36 with imagePath and " <code>", then FatalError.
[[noreturn]] void ReadError(int code);
// FatalError for a text that names the current entry, shown in its coding.
[[noreturn]] void FatalEntryError(const char* text);
// Formats a message slot about the current entry with its arguments into
// messageBuffer, then shows it as FatalError does, in the entry's coding:
// the arguments name the entry or its path.
[[noreturn]] void FatalMessage(int slot, ...);
