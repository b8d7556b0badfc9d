// The disk-set reader of `info`: the end record on the last disk, the central
// directory from the disk it names on, and the record walk from disk 1 across
// the disks, as the self-extractor makes it; the input as fuzz/disk_split.h
// says (byte 0 bit 1: volumes beside the image, read up to the table's size). Any outcome is fine
// except a crash, a hang or an access outside a buffer.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/disk_split.h"
#include "fuzz/memory_file.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/sfx/image_reader.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<std::unique_ptr<MemoryFile>> disks;
    if (size < 1) return 0;
    bool exeNames = data[0] & 1;
    std::vector<std::string> files;
    for (const DiskBytes& d : SplitDisks(data, size)) {
        if (files.size() == disks.size()) disks.push_back(std::make_unique<MemoryFile>());
        disks[files.size()]->Fill(d.data, d.size);
        files.push_back(disks[files.size()]->Path());
    }
    // Byte 0 bit 1: the disks are volumes beside the image, whose part of
    // the set ends where its volume table says.
    uint64_t start = 0, firstEnd = 0;
    if (exeNames) {
        ImageInfo info;
        std::string error;
        if (!ReadImageInfo(files[0], &info, &error)) return 0;
        start = info.config.zipStart;
        if ((data[0] & 2) && info.hasVolumeTable) firstEnd = info.volumes.volumeSize;
    }
    // The walk is checked against the listing as info checks it, when there is one.
    ListedRecords listed;
    bool haveListing = false;
    try {
        for (const SetEntry& e : ReadSetContents(files).entries)
            listed.Add(e.disk, e.entry.localOffset);
        haveListing = true;
    } catch (const ToolError&) {
    }
    try {
        DiskSetSource source(files, 0, start, firstEnd);
        WalkAsTheStub(source, 0, haveListing ? &listed : nullptr);
    } catch (const ToolError&) {
    }
    return 0;
}
