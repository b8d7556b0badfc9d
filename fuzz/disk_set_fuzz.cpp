// The disk-set reader of `info`: the end record on the last disk, the central
// directory from the disk it names on, and the record walk from disk 1 across
// the disks, as the self-extractor makes it. The input is the set's disk files
// one after another, each but the last followed by kCut; byte 0 says where the
// walk starts: at offset 0 (bit 0 clear, ".ZIP" disk files) or at the zipStart
// of the record in disk 1's file (bit 0 set, ".EXE" disk files, disk 1 being
// the program). Any outcome is fine except a crash, a hang or an access
// outside a buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_file.h"
#include "tools/capsel-sfx/image_reader.h"
#include "tools/capsel-sfx/set_reader.h"
#include "tools/capsel-sfx/tool_error.h"

namespace {

const char kCut[] = "--disk--";
const size_t kCutSize = sizeof kCut - 1;
const size_t kMostDisks = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<std::unique_ptr<MemoryFile>> disks;
    if (size < 1) return 0;
    bool exeNames = data[0] & 1;
    std::vector<std::string> files;
    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    for (;;) {
        const uint8_t* cut = files.size() + 1 < kMostDisks
                                 ? (const uint8_t*)memmem(at, (size_t)(end - at), kCut, kCutSize)
                                 : nullptr;
        if (files.size() == disks.size()) disks.push_back(std::make_unique<MemoryFile>());
        MemoryFile& disk = *disks[files.size()];
        disk.Fill(at, (size_t)((cut ? cut : end) - at));
        files.push_back(disk.Path());
        if (!cut) break;
        at = cut + kCutSize;
    }
    uint64_t start = 0;
    if (exeNames) {
        ImageInfo info;
        std::string error;
        if (!ReadImageInfo(files[0], &info, &error)) return 0;
        start = info.config.zipStart;
    }
    try {
        ReadSetContents(files);
    } catch (const ToolError&) {
    }
    try {
        WalkSetAsTheStub(files, start);
    } catch (const ToolError&) {
    }
    return 0;
}
