// Reading a multi-disk set on the host, disk folder by disk folder: its end
// record and central directory (from the last disks). The record walk from
// disk 1 goes over a DiskSetSource (sfx/record_walk.h).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/sfx_config.h"
#include "image/text_block.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

struct SetEntry {
    ZipEntry entry;    // from the central directory
    uint16_t disk = 0; // where its local header lies, counted from 0
};

struct SetContents {
    std::vector<std::string> files; // each disk's archive file, disk 1 first
    uint16_t lastDisk = 0;          // the end record's disk number (from 0)
    std::vector<SetEntry> entries;
    std::string comment;
};

// The archive file of each disk: NAME.EXE or NAME.ZIP (any case) in each
// folder, NAME being the image's. Throws FileError for a folder without it.
std::vector<std::string> SetFiles(const std::string& imagePath,
                                  const std::vector<std::string>& folders, bool exeNames);

// A set whose disks are files beside the image (VolumesBesideImage).
struct VolumeFile {
    std::string path;      // the image for disk 1, else NAME.00n in its folder
    uint64_t expected = 0; // the size the volume table gives it (the image: at least)
    uint64_t size = 0;     // as found
    std::string problem;   // empty when the file is there as expected
};
// The file of disk `disk` (from 2) beside the image: its name with the disk's
// number as extension.
std::string VolumePath(const std::string& imagePath, unsigned disk);
// Every disk of the set as found: a missing file, one that is no regular file
// (a link, a FIFO, a folder) or one of another size has a problem.
std::vector<VolumeFile> FindVolumes(const std::string& imagePath, const VolumeTable& table);

// Reads the end record from the last file and the central directory from
// wherever it begins; throws ToolError when they are missing or disagree with
// the files given.
SetContents ReadSetContents(const std::vector<std::string>& files);
