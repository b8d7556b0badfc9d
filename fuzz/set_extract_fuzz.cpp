// `capsel-sfx extract` over a set: the engine walks the disks' files as the
// stub does, changing disks through the tool's disk folders (host/disk_set_folders),
// whose drive the engine sees as A: with the label of the folder in it. The
// input is the set as fuzz/disk_split.h says; the folders and their files live
// on the in-memory platform, so do the files extracted. Every outcome is fine
// except a crash, a hang or an access outside a buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "base/little_endian.h"
#include "extract/disk_set.h"
#include "extract/password.h"
#include "extract/engine.h"
#include "extract/run_state.h"
#include "fuzz/disk_split.h"
#include "fuzz/engine_glue.h"
#include "fuzz/memory_file.h"
#include "image/stub_crc.h"
#include "tests/support/memory_platform.h"
#include "tools/capsel-sfx/host/disk_set_folders.h"

namespace {

// Folders that no real file system holds: the drive finds its files in the
// memory platform under them.
std::string DiskFolder(size_t n) {
    return "/capsel-fuzz-set/disk" + std::to_string(n + 1);
}

// Where the walk of a ".EXE" set starts: the zipStart of disk 1's record.
uint32_t ZipStartOf(const DiskBytes& disk) {
    int32_t marker = FindMarker(disk.data, (uint32_t)disk.size);
    if (marker < 0 || disk.size - (size_t)marker < sizeof(SfxConfig)) return 0;
    return Le32(disk.data + marker + offsetof(SfxConfig, zipStart));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    EngineStartForFuzzing();
    diskPromptForFuzzing = AnswerDiskPrompt;
    return 0;
}

namespace {

// Volumes beside the image (byte 0 bit 1): disk 1 is C:\\SET\\SETUP.EXE, the
// others SETUP.002, ... beside it, found by name; the record is disk 1's own
// (its text block holds the volume table), and the run starts as the stub's
// does, with the text block read from the image.
void ExtractVolumes(const std::vector<DiskBytes>& disks, MemoryFileSystem& fs) {
    const DiskBytes& image = disks[0];
    int32_t marker = FindMarker(image.data, (uint32_t)image.size);
    if (marker < 0 || image.size - (size_t)marker < sizeof(SfxConfig)) return;
    SfxConfig set;
    memcpy(&set, image.data + marker, sizeof set);
    set.flags |= MultiDiskSet | DiskFilesNamedExe | VolumesBesideImage;
    fs.folders.insert("C:\\SET");
    for (size_t d = 0; d < disks.size(); d++) {
        char name[32];
        snprintf(name, sizeof name, d ? "C:\\SET\\SETUP.%03u" : "C:\\SET\\SETUP.EXE",
                 (unsigned)d + 1);
        fs.files[name].assign(disks[d].data, disks[d].data + disks[d].size);
    }
    sfxConfig = set;
    ApplyImageConfig();
    CopyText(imagePath, sizeof imagePath, "C:\\SET\\SETUP.EXE");
    imageFile = platform.OpenImage(imagePath);
    AbortPoint point;
    PushAbortPoint(point);
    bool loaded = AbortSetJmp(point.resume) == 0 && (LoadTextBlockFromDiskOne(), true);
    DisarmAbortPoint(point);
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
    if (loaded) RunEngineForFuzzing(set, "C:\\SET\\SETUP.EXE");
    ForgetDiskSet();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool exeNames = data[0] & 1;
    std::vector<DiskBytes> disks = SplitDisks(data, size);
    MemoryFileSystem fs;
    fs.writeLimit = 16u << 20;
    fs.folders.insert("C:");
    fs.folders.insert("C:\\OUT");
    if (exeNames && (data[0] & 2)) {
        Platform before = UseMemoryPlatform(&fs);
        ExtractVolumes(disks, fs);
        platform = before;
        return 0;
    }
    std::vector<std::string> folders;
    for (size_t d = 0; d < disks.size(); d++) {
        folders.push_back(DiskFolder(d));
        std::string file = folders.back() + (exeNames ? "/SETUP.EXE" : "/SETUP.ZIP");
        for (char& c : file)
            if (c == '/') c = '\\';
        fs.files[file].assign(disks[d].data, disks[d].data + disks[d].size);
    }
    Platform before = UseMemoryPlatform(&fs);
    SfxConfig set = {};
    set.flags = MultiDiskSet | (exeNames ? (uint32_t)DiskFilesNamedExe : 0u);
    set.zipStart = exeNames ? ZipStartOf(disks[0]) : 0;
    UseDiskFolders(folders, true);
    RunEngineForFuzzing(set, "A:\\SETUP.EXE");
    StopUsingDiskFolders();
    platform = before;
    return 0;
}
