// The name an entry is created under, and the coding it is in.
//
// A stored name is taken as it stands, in the system's code page, unless the
// entry marks it as UTF-8 (general-purpose flag bit 11), or carries a Unicode
// path field (extra field 0x7075, version 1) whose CRC matches the stored name:
// then the name is UTF-8, the stored one or the field's. From there on the
// entry's path is UTF-8 as a whole: the destination folder is taken in UTF-8
// too (converted once per run), and the platform creates the real name.
#pragma once
#include <stdint.h>

#include "base/shown_text.h" // Utf8SequenceLength
#include "image/zip_records.h"
#include "platform/platform.h"

const uint16_t kUnicodePathField = 0x7075;
// The longest name an entry is created under, in bytes: the stored name, or
// the one a Unicode path field gives. The central directory's names are held
// to it too. The builder and `info` refuse what the run would refuse.
const uint16_t kLongestEntryName = 200;

// The coding of entryPath and messagePath for the current entry.
extern TextCoding entryCoding;

// Reads the local header's extra field of extraLength bytes, which follows the
// stored name of nameLength bytes in entryPath; a Unicode path field that
// applies replaces the name; one whose name is empty, or ends in a separator
// where the stored name does not (or the other way round), ends the run.
// Sets entryCoding from the header's flags and the field, and answers the
// length of the name in entryPath now.
uint16_t ReadExtraField(uint16_t nameLength, uint16_t extraLength, uint16_t flags);

// Whole text; one sequence is Utf8SequenceLength's.
bool IsValidUtf8(const char* text, uint32_t length);

// Converts the destination folder to UTF-8 for the entries that need it;
// called when a run starts.
void PrepareUtf8Destination();
// The destination folder in the current entry's coding; 0 when its UTF-8 form
// does not fit the path buffer.
const char* DestinationFolder();
