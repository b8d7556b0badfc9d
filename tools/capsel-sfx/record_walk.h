// The record walk as the self-extractor makes it, on the host: what it does
// at a local header (shared by the walk over an image and the walk over a
// set's disks), and which local records the central directory lists, so that
// a record the walk would extract but no other tool shows is caught.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/capsel-sfx/file_io.h"
#include "tools/capsel-sfx/zip_archive.h"

// The longest name the self-extractor takes, stored or decoded.
const uint16_t kLongestStubName = 200;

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

// One local header the walk meets, with its name and extra field: why the
// self-extractor stops there or cannot be trusted to read on (empty when it
// goes on), and in `skip` the bytes it then passes over after the extra
// field: the data, unless the name it uses is a folder's and the data is not
// skipped, and the 16-byte descriptor of flag bit 3.
std::string StepOverLocalRecord(const LocalFixed& h, const std::string& name,
                                const std::vector<uint8_t>& extra, uint64_t* skip);

// Walks an image's archive from zipStart to the end record at `endRecord`
// (0: the first one met). Empty when it gets there having met every record
// in `listed` and no other (no check when `listed` is null); else what
// stopped it and where.
std::string WalkImageAsTheStub(InputFile& file, uint64_t zipStart, uint64_t endRecord,
                               ListedRecords* listed);
