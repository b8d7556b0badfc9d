// The text block in front of the archive: five NUL-terminated strings
// (default folder, the program to run with RunAfterExtract, intro message,
// caption, info text).
#pragma once
#include <stdint.h>

const uint32_t kTextBlockMax = 1256;
// Longest string, terminator excluded, for each of the five strings (0: no limit
// of its own beyond the block).
const uint32_t kTextLimits[5] = {260, 0, 513, 64, 511};

// Reads the block at textBlockOffset of imageFile and fills defaultFolder,
// introMessage, caption and infoText. A block that cannot be read, lacks its
// five terminators or holds a string over its limit is HeaderCorrupt. A set
// reads it from disk 1 (LoadTextBlockFromDiskOne, extract/disk_set.h).
void LoadTextBlock();

// Splits a block into its five strings; false when it is not well formed.
bool SplitTextBlock(const char* block, uint32_t length, const char* strings[5]);
