// The record walk as the self-extractor makes it, on the host, over an
// image's archive or a set's disks, and which local records the central
// directory lists, so that a record the walk would extract but no other tool
// shows is caught.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "image/sfx_config.h"
#include "tools/capsel-sfx/zip/byte_source.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

// The local records a central directory lists, by disk (counted from 0) and
// offset in that disk's file; the walk ticks off each one it meets.
class ListedRecords {
  public:
    void Add(unsigned disk, uint64_t offset) { met_[{disk, offset}] = false; }
    // Ticks off the record at (disk, offset); false when it is not listed.
    bool Meet(unsigned disk, uint64_t offset);
    // The first listed record the walk has not met; false when it met them all.
    bool FirstUnmet(unsigned* disk, uint64_t* offset) const;

  private:
    std::map<std::pair<unsigned, uint64_t>, bool> met_;
};

// The duplicate fields of an extra field (zip_records.h) as the
// self-extractor reads them: how many there are, and the data of the first
// one of the field's size.
struct DuplicateField {
    unsigned count = 0;
    bool complete = false;
    uint32_t sourceOffset = 0; // the earlier entry's local header, from the archive's start
    uint32_t size = 0;
    uint32_t crc32 = 0;
};
DuplicateField FindDuplicateField(const std::vector<uint8_t>& extra);

// Walks the records from the source's position on as the self-extractor
// does. In one file it goes through the central directory to the end record
// at `endRecord` (0: the first one met); in a set it ends at the central
// directory, or at the end record of a set without entries, and passes over
// anything it does not know four bytes at a time. Empty when it gets there
// having met every record in `listed` and no other (no check when `listed`
// is null); else what stopped it and where. With `config` and its
// RecreateDuplicates, each duplicate entry's field and the earlier entry it
// names are checked as the self-extractor checks them (the archive starting at
// its zipStart).
std::string WalkAsTheStub(ByteSource& source, uint64_t endRecord, ListedRecords* listed,
                          const SfxConfig* config = nullptr);

// An image's archive as `info` judges it and `extract` requires it: read
// where the record says it ends (without that offset, at the end of the file,
// before `limit`), and the walk from zipStart checked against its central
// directory (unchecked when the archive is unreadable).
struct ImageArchiveCheck {
    bool readable = false;
    ZipArchive archive;      // when readable
    std::string unreadable;  // why not, when not
    std::string walkProblem; // empty when the walk reaches the end record
    bool Passes() const { return readable && walkProblem.empty(); }
};
ImageArchiveCheck CheckImageArchive(InputFile& file, const SfxConfig& config, uint64_t limit);

// The walk over a set's files from disk 1 (from zipStart in a set of ".EXE"
// files), checked against the set's central directory: empty when it reaches
// the central directory having met every listed record and no other.
// `firstEnd`, when not 0, ends disk 1's part of the set (DiskSetSource).
std::string CheckSetWalk(const std::vector<std::string>& files, const SetContents& set,
                         bool exeNames, uint32_t zipStart, const SfxConfig* config = nullptr,
                         uint64_t firstEnd = 0);
