// The configuration record's flag bits and the text block's strings as the
// tool knows them: the name `info` shows for each, and what in a build sets
// it. The builder writes the record and the block from these tables, and
// `info` names what it reads from them, so that neither can know a bit or a
// string the other does not.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tools/capsel-sfx/sfx/image_builder.h"

struct FlagField {
    uint32_t bit;
    const char* label; // as `info` shows it
    // Whether a build with these options and this archive sets the bit.
    bool (*set)(const BuildOptions& options, const ZipArchive& archive);
};
extern const FlagField kFlagFields[];
extern const size_t kFlagFieldCount;

struct TextField {
    const char* label;  // as `info` shows it
    const char* option; // the build option that gives it
    std::string BuildOptions::*text;
};
// In the block's order.
extern const TextField kTextFields[5];

// The bits these options and this archive set.
uint32_t FlagsFor(const BuildOptions& options, const ZipArchive& archive);

// The names of the bits set in flags, in the table's order; bits no row
// names are shown as "(other bits 0x...)".
std::string FlagNames(uint32_t flags);
