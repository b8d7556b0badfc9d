/*
 * Follows the records of an image's Zip archive one after another from zipStart, as the
 * self-extractor does, instead of trusting the central directory. At each local header it reads
 * the name and extra field, lets StepOverLocalRecord judge them and say how many bytes to pass
 * over, and ticks the record off in ListedRecords. Central headers and the 4-byte "PK00" marker
 * are passed over, and an end record finishes the walk. Every problem comes back as text ending in
 * its offset.
 */
#include "tools/capsel-sfx/record_walk.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/little_endian.h"
#include "tools/capsel-sfx/entry_names.h"

namespace {

// The 4-byte signature is counted here, so ReadLocalFixed is given only the 26 bytes after it.
const uint32_t kLocalFixedSize = 30; // with the signature

// Appends the offset in hex: At("no Zip record", 0x1A0) gives "no Zip record at 0x1A0".
std::string At(const std::string& what, uint64_t where) {
    char text[32];
    snprintf(text, sizeof text, " at 0x%llX", (unsigned long long)where);
    return what + text;
}

} // namespace

// Meeting the same record twice still returns true.
bool ListedRecords::Meet(unsigned disk, uint64_t offset) {
    auto it = met_.find({disk, offset});
    if (it == met_.end()) return false;
    it->second = true;
    return true;
}

// The map is ordered, so the unmet record reported is the one with the lowest disk, then the
// lowest offset.
bool ListedRecords::FirstUnmet(unsigned* disk, uint64_t* offset) const {
    for (const auto& [where, met] : met_) {
        if (met) continue;
        *disk = where.first;
        *offset = where.second;
        return true;
    }
    return false;
}

std::string StepOverLocalRecord(const LocalFixed& h, const std::string& name,
                                const std::vector<uint8_t>& extra, uint64_t* skip) {
    // The stub refuses a name whose stored length and text disagree.
    if (name.find('\0') != std::string::npos) return "a name holding a NUL byte";
    // The entry holds only the local header's name, flags and extra field, so the name is judged
    // as the self-extractor sees it there.
    ZipEntry e;
    e.name = name;
    e.localFlags = h.flags;
    e.localExtra = extra;
    std::string nameProblem = UnicodeNameProblem(e);
    if (!nameProblem.empty())
        return "an entry whose name the self-extractor refuses (" + nameProblem + ")";
    *skip = 0;
    // The data is passed over unless the stub takes the entry for a folder, and even then when it
    // claims no uncompressed bytes but some compressed ones.
    if (!StubTakesForFolder(e) || (h.uncompressedSize == 0 && h.compressedSize != 0))
        *skip += h.compressedSize;
    if (h.flags & 8) *skip += 16;
    return "";
}

std::string WalkImageAsTheStub(InputFile& file, uint64_t zipStart, uint64_t endRecord,
                               ListedRecords* listed) {
    uint64_t at = zipStart, size = file.Size();
    for (;;) {
        if (at > size || size - at < 4) return At("the archive ends without an end record", at);
        uint8_t p[kLocalFixedSize];
        // Near the end fewer than 30 bytes are read; the rest of p is used only after the size
        // check below.
        file.ReadAt(at, p, (size_t)std::min<uint64_t>(size - at, sizeof p));
        if (p[0] != 'P' || p[1] != 'K') return At("no Zip record", at);
        if (p[2] == 3 && p[3] == 4) {
            if (size - at < kLocalFixedSize) return At("a cut-off local header", at);
            LocalFixed h = ReadLocalFixed(p + 4);
            if (h.nameLength > kLongestStubName) return At("a name over 200 bytes", at);
            // This subtraction cannot wrap, since at least 30 bytes remain.
            if (size - at - kLocalFixedSize < (uint64_t)h.nameLength + h.extraLength)
                return At("a cut-off name or extra field", at);
            std::vector<uint8_t> v(h.nameLength + (size_t)h.extraLength);
            file.ReadAt(at + kLocalFixedSize, v.data(), v.size());
            uint64_t skip = 0;
            std::string why =
                StepOverLocalRecord(h, std::string((const char*)v.data(), h.nameLength),
                                    std::vector<uint8_t>(v.begin() + h.nameLength, v.end()), &skip);
            if (!why.empty()) return At(why, at);
            // The image is one file, so every record counts as disk 0.
            if (listed && !listed->Meet(0, at))
                return At("a local record that the central directory does not list", at);
            at += kLocalFixedSize + v.size() + skip;
        } else if (p[2] == 1 && p[3] == 2) {
            if (size - at < 46) return At("a cut-off central header", at);
            uint8_t c[46];
            file.ReadAt(at, c, sizeof c);
            if (Le16(c + 28) > kLongestStubName) return At("a name over 200 bytes", at);
            // A central header is 46 fixed bytes plus the name, extra field and comment whose
            // lengths lie at offsets 28, 30 and 32.
            at += 46 + (uint64_t)Le16(c + 28) + Le16(c + 30) + Le16(c + 32);
        } else if (p[2] == 5 && p[3] == 6) {
            // With endRecord 0 the first end record met is taken.
            if (endRecord != 0 && at != endRecord)
                return At("an end record other than the recorded one", at);
            unsigned disk;
            uint64_t unmet;
            if (listed && listed->FirstUnmet(&disk, &unmet))
                return At("the end record", at) +
                       At(" without meeting the local record listed", unmet);
            return "";
        } else if (p[2] == '0' && p[3] == '0') {
            at += 4;
        } else {
            return At("an unexpected Zip record", at);
        }
    }
}
