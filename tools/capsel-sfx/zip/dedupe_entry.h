// Entries whose content repeats an earlier entry's, written once (--dedupe):
// each later copy becomes an empty stored entry with CRC 0, which every Zip
// tool lists as an empty file, carrying the duplicate field (zip_records.h)
// that lets the self-extractor write it again from the earlier entry's data.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

// A later entry and the first entry, before it, whose content it repeats.
struct DuplicateLink {
    size_t entry;
    size_t source;
    uint64_t storedBytes; // the entry's stored bytes that the image leaves out
};

// Finds the entries of `archive` (read from `zip`) that repeat an earlier
// one: files whose method, sizes and CRC agree and whose stored bytes are the
// same, byte for byte (the same content compressed the same way). Empty
// files, encrypted ones (each has its own random header, so no two are alike)
// and entries that cannot take another extra field are left as they are.
std::vector<DuplicateLink> FindDuplicateEntries(const ZipArchive& archive, InputFile& zip);

// Turns each linked entry into a duplicate entry, the field's offset still 0.
void MakeDuplicateEntries(ZipArchive& archive, const std::vector<DuplicateLink>& links);

// Writes into each duplicate's fields its source's local header offset,
// counted from the archive's first byte at `base`; `localOffsets` are the
// planned absolute offsets, one per entry. The fields keep their size.
void PlaceDuplicateEntries(ZipArchive& archive, const std::vector<DuplicateLink>& links,
                           const std::vector<uint64_t>& localOffsets, uint64_t base);
