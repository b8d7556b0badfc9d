// Zip archives crafted byte by byte with every knob a builder test needs:
// names that differ between the headers, descriptors of each form, sizes and
// offsets that lie, junk around the records.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/zip_maker.h"

enum class CraftedDescriptor { None, Signed16, Unsigned12, Signed24 };

struct Crafted {
    std::string name;
    Bytes data;
    std::string localName; // empty: the same as name
    uint16_t method = 0;
    uint16_t flags = 0;
    CraftedDescriptor descriptor = CraftedDescriptor::None;
    bool zeroLocalSizes = false;   // local CRC and sizes 0 (with bit 3)
    uint64_t uncompressed = ~0ull; // ~0: data.size()
    uint32_t centralExtraId = 0;   // non-zero: one extra field with this id
    uint16_t diskStart = 0;
    uint32_t descriptorCrcDelta = 0; // a descriptor that disagrees
    uint32_t sizeBeyondData = 0;     // both headers claim this many bytes more
    uint16_t madeBy = 0x031E;        // version made by: Unix, 3.0
    uint32_t external = 0x81A40000;  // a regular file, rw-r--r--
    Bytes localExtra;
    // Lengths the local header claims for the name and the extra field
    // (-1: those of localName and localExtra), for names and fields cut short.
    int32_t localNameLength = -1;
    int32_t localExtraLength = -1;
    // >= 0: no local record of its own; the central header points at entry
    // `sharedLocal`'s local record, `sharedLocalDelta` bytes on (inside that
    // entry's data, when the delta passes its header).
    int32_t sharedLocal = -1;
    uint32_t sharedLocalDelta = 0;
};

struct CraftedArchive {
    std::vector<Crafted> entries;
    Bytes prefix; // bytes in front that the offsets do not count
    bool offsetsCountPrefix = false;
    Bytes gap; // junk after every entry's data
    bool reverseCentral = false;
    std::string comment;
    uint16_t disk = 0; // end record: this disk and the central's disk
    bool zip64Locator = false;
    uint32_t localOffsetDelta = 0;
    uint32_t centralOffsetDelta = 0;
};

Bytes Craft(const CraftedArchive& a);

// The records Craft writes, one at a time, for tests that cut them, bend them
// or spread them over a set's disks by hand.
// e's local header with its name and extra field, without the data.
Bytes CraftLocalHeader(const Crafted& e);
// e's local header, its data and its descriptor, if any.
Bytes CraftLocalRecord(const Crafted& e);
// e's central header, naming its local record at `localOffset`.
Bytes CraftCentralHeader(const Crafted& e, uint32_t localOffset);
// The end record of `a` over its central directory of `centralSize` bytes at
// `centralOffset`.
Bytes CraftEndRecord(const CraftedArchive& a, uint32_t centralSize, uint32_t centralOffset);

// Two stored files, one of them in a folder.
CraftedArchive TwoFiles();
