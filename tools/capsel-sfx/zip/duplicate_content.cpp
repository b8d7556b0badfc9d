/*
 * Maps each file to the earliest file with identical bytes. Files are grouped by size, then by
 * CRC-32 within a size. A file is then compared byte by byte with each distinct content already
 * seen under its CRC. Each read reopens the file and checks its size again, and a change throws
 * through Changed.
 */
#include "tools/capsel-sfx/zip/duplicate_content.h"

#include <algorithm>
#include <map>
#include <utility>

#include <zlib.h>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

namespace {

void Changed(const std::string& path) {
    throw FileError(path, "changed while it was packed; pack the folder again");
}

uint32_t CrcOf(const ContentFile& f, std::vector<uint8_t>& chunk) {
    InputFile in(f.path);
    // A file whose size differs from the listed one was changed after it was listed.
    if (in.Size() != f.size) Changed(f.path);
    uint32_t crc = 0;
    for (uint64_t done = 0; done < f.size;) {
        size_t n = (size_t)std::min<uint64_t>(f.size - done, chunk.size());
        in.ReadAt(done, chunk.data(), n);
        crc = (uint32_t)crc32(crc, chunk.data(), (uInt)n);
        done += n;
    }
    return crc;
}

bool SameBytes(const ContentFile& a, const ContentFile& b, std::vector<uint8_t>& chunkA,
               std::vector<uint8_t>& chunkB) {
    InputFile x(a.path), y(b.path);
    if (x.Size() != a.size) Changed(a.path);
    if (y.Size() != b.size) Changed(b.path);
    // The caller passes only files of equal size, so a.size bounds both reads. The loop stops at
    // the first chunk that differs.
    for (uint64_t done = 0; done < a.size;) {
        size_t n = (size_t)std::min<uint64_t>(a.size - done, chunkA.size());
        x.ReadAt(done, chunkA.data(), n);
        y.ReadAt(done, chunkB.data(), n);
        if (!std::equal(chunkA.begin(), chunkA.begin() + (long)n, chunkB.begin())) return false;
        done += n;
    }
    return true;
}

} // namespace

std::vector<size_t> FirstWithSameContent(const std::vector<ContentFile>& files) {
    std::vector<size_t> first(files.size());
    std::map<uint64_t, std::vector<size_t>> bySize;
    for (size_t i = 0; i < files.size(); i++) {
        first[i] = i;
        // Zero-size entries are never grouped, so they keep their own index.
        if (files[i].size) bySize[files[i].size].push_back(i);
    }
    // chunkB is only allocated once some comparison is needed.
    std::vector<uint8_t> chunkA(kCopyChunk), chunkB;
    for (const auto& group : bySize) {
        const std::vector<size_t>& same = group.second;
        // A file alone in its size is never read.
        if (same.size() < 2) continue;
        // Within a CRC, the distinct contents met so far, each by its first file.
        std::map<uint32_t, std::vector<size_t>> byCrc;
        for (size_t i : same) {
            // For example, if files 0, 1 and 2 share size and CRC, file 1 is compared with 0. If
            // they differ, file 2 is compared with 0, then with 1.
            std::vector<size_t>& contents = byCrc[CrcOf(files[i], chunkA)];
            for (size_t earlier : contents) {
                if (chunkB.empty()) chunkB.resize(kCopyChunk);
                if (SameBytes(files[earlier], files[i], chunkA, chunkB)) {
                    first[i] = earlier;
                    break;
                }
            }
            // Only a file that matched nothing becomes a new content. Indices run in increasing
            // order, so `first` always points to the lowest index with that content.
            if (first[i] == i) contents.push_back(i);
        }
    }
    return first;
}
