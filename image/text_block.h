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

// The volume table of a set whose disks lie beside the image
// (VolumesBesideImage), in the block right after the fifth terminator:
// u16 number of volumes (the image included), u32 size of every volume but the
// last (the image counts up to there: what follows, such as a signature, is
// not the set's), u32 size of the last.
const uint32_t kVolumeTableSize = 10;
struct VolumeTable {
    uint16_t count;
    uint32_t volumeSize;
    uint32_t lastSize;
};
// The table of a well-formed block; false when it is missing or cannot be
// right (fewer than two volumes or more than their names can number, a
// volume that could not hold the archive's
// start at zipStart, a last volume empty or larger than the others).
bool ReadVolumeTable(const char* block, uint32_t length, uint32_t zipStart, VolumeTable* table);
// The table of the block last loaded (LoadTextBlock); false as above.
bool LoadedVolumeTable(VolumeTable* table);
