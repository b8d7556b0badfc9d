// The text block in front of the archive: five NUL-terminated strings
// (default folder, the program to run with RunAfterExtract, intro message,
// caption, info text).
#pragma once
#include <stdint.h>

const uint32_t kTextBlockMax = 1256;
// Longest string, terminator excluded, for each of the five strings (0: no limit
// of its own beyond the block).
const uint32_t kTextLimits[5] = {260, 0, 513, 64, 511};

// The five strings, in their order in the block.
enum TextBlockString { kTextFolder, kTextRunCommand, kTextIntro, kTextCaption, kTextInfo };

// Reads the block at textBlockOffset of imageFile, keeps it (TextBlockText)
// and fills defaultFolder, runCommand (with RunAfterExtract) and caption (with
// CaptionInTextBlock), which the switches and the dialog may change. A block that cannot be read,
// lacks its five terminators or holds a string over its limit is HeaderCorrupt. A set reads it from
// disk 1 (LoadTextBlockFromDiskOne, extract/disk_set.h).
void LoadTextBlock();

// A string of the block last loaded, as read: the intro box's text and the
// info text are read from here. "" when no block was loaded.
const char* TextBlockText(TextBlockString which);

// Splits a block into its five strings; false when it is not well formed.
bool SplitTextBlock(const char* block, uint32_t length, const char* strings[5]);
