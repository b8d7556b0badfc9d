// An archive spanned over several disks, written as a stream: each disk's file
// holds what fits in the span, the spanning signature opens disk 1's Zip data,
// and the central directory and end record carry the real disk numbers and
// offsets within each disk's file.
//
// What the self-extractor needs of the split: every record header (a local
// header with its name and extra field, with an encrypted entry's 12-byte
// encryption header; a central header; the end record) lies whole on one disk
// and is moved to the next disk when it does not fit. Entry data and data
// descriptors are cut wherever a disk ends: the self-extractor reads data on
// and carries skips over to the next disk.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "base/disk_set_names.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

struct SpanLayout {
    uint64_t span = 0;       // bytes each disk's archive file may hold (from offset 0)
    uint64_t firstStart = 0; // where the Zip data begins in disk 1's archive file
    uint64_t firstEnd = 0;   // where disk 1's archive file must end at the latest
    // Every disk but the last is filled up to its end with zeros, so that its
    // file has the span's size exactly (volumes beside the image).
    bool padToSpan = false;
    std::string option = "--span"; // the option that chose the span, for messages
};

struct SpannedZip {
    unsigned disks = 0;              // files of the set
    std::vector<uint64_t> fileSizes; // bytes of each disk's archive file
    uint64_t firstHead = 0;          // spanning signature and the first local header
};

// Bytes that must open disk 1's Zip data together: the spanning signature and
// the first entry's local header.
uint64_t FirstRecordsSize(const ZipArchive& archive);

// Plans the split; throws ToolError when a record cannot be placed or the set
// would have too many disks.
SpannedZip PlanSpannedZip(const ZipArchive& archive, const SpanLayout& layout);

// Writes the planned set: `write` appends to the current disk's file, and
// `nextDisk` closes it and opens the next one's (numbered from 1).
void WriteSpannedZip(const ZipArchive& archive, const SpannedZip& plan, const SpanLayout& layout,
                     InputFile& input, const std::function<void(const uint8_t*, size_t)>& write,
                     const std::function<void(unsigned disk)>& nextDisk);
