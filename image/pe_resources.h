// The resource section's records, as the builder writes them and the tool's
// readers check them. A tree of three levels (type, name, language) of
// directories; every offset in it counts from the start of the tree, except a
// data entry's, which is an RVA.
//
//   directory     16 bytes: Characteristics, TimeDateStamp, versions, then
//                 NumberOfNamedEntries (u16 at 12) and NumberOfIdEntries (u16
//                 at 14); its entries follow, named ones first, each group
//                 sorted (names by their UTF-16 units, ids ascending)
//   entry         8 bytes: name or id (u32; top bit: offset of a u16 length
//                 and that many UTF-16 units), then the target (u32; top bit:
//                 offset of a subdirectory, else of a data entry)
//   data entry    16 bytes: RVA of the bytes, their size, code page, reserved
#pragma once
#include <stdint.h>

#include "image/pe_headers.h"

const uint32_t kResourceDirectorySize = 16;
const uint32_t kResourceNamedCountField = 12;
const uint32_t kResourceIdCountField = 14;
const uint32_t kResourceEntrySize = 8;
const uint32_t kResourceDataEntrySize = 16;
const uint32_t kResourceHighBit = 0x80000000u; // a name, or a subdirectory
const uint32_t kResourceLevels = 3;            // type, name, language

// Resource types and the language the builder writes (US English).
const uint16_t kResourceIcon = 3;
const uint16_t kResourceGroupIcon = 14;
const uint16_t kResourceVersion = 16;
const uint16_t kResourceManifest = 24;
const uint16_t kResourceLanguage = 0x0409;
