// Reading a multi-disk set on the host, disk folder by disk folder: its end
// record and central directory (from the last disks). The record walk from
// disk 1 goes over a DiskSetSource (sfx/record_walk.h).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/sfx_config.h"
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

// Reads the end record from the last file and the central directory from
// wherever it begins; throws ToolError when they are missing or disagree with
// the files given.
SetContents ReadSetContents(const std::vector<std::string>& files);
