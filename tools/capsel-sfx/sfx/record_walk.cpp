#include "tools/capsel-sfx/sfx/record_walk.h"

#include <string.h>

#include <algorithm>

#include "base/little_endian.h"
#include "codec/crc32.h"
#include "extract/entry_name.h"
#include "image/zip_records.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/entry_names.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

bool ListedRecords::Meet(unsigned disk, uint64_t offset) {
    auto it = met_.find({disk, offset});
    if (it == met_.end()) return false;
    it->second = true;
    return true;
}

bool ListedRecords::FirstUnmet(unsigned* disk, uint64_t* offset) const {
    for (const auto& [where, met] : met_) {
        if (met) continue;
        *disk = where.first;
        *offset = where.second;
        return true;
    }
    return false;
}

namespace {

std::string NameOverTheLimit() {
    return "a name over " + std::to_string(kLongestEntryName) + " bytes";
}

// What the self-extractor does at a local header, with its name and extra
// field: why it stops there or cannot be trusted to read on (empty when it
// goes on), and in `skip` the bytes it then passes over after the extra
// field: the data, unless the name it uses is a folder's and the data is not
// skipped, and the descriptor of flag bit 3 (16 bytes, 24 after a Zip64 field).
std::string StepOverLocalRecord(const LocalFixed& h, uint64_t compressed, uint64_t uncompressed,
                                bool zip64, const std::string& name,
                                const std::vector<uint8_t>& extra, uint64_t* skip) {
    // The stub refuses a name whose stored length and text disagree.
    if (name.find('\0') != std::string::npos) return "a name holding a NUL byte";
    ZipEntry e;
    e.name = name;
    e.localFlags = h.flags;
    e.localExtra = extra;
    std::string nameProblem = UnicodeNameProblem(e);
    if (!nameProblem.empty())
        return "an entry whose name the self-extractor refuses (" + nameProblem + ")";
    e.uncompressedSize = uncompressed;
    *skip = BytesAfterLocalName(StubTakesForFolder(e), compressed, uncompressed, h.flags, zip64);
    return "";
}

// The sizes of a local header in a Zip64 image, as the self-extractor takes
// them: where one is all ones, both from the first Zip64 field (each field's
// size cut to the extra field's end), which must hold 16 bytes. Empty when it
// goes on, else why it stops.
std::string LocalZip64Sizes(const LocalFixed& h, const std::vector<uint8_t>& extra,
                            uint64_t* compressed, uint64_t* uncompressed, bool* zip64) {
    *compressed = h.compressedSize;
    *uncompressed = h.uncompressedSize;
    *zip64 = false;
    if (h.compressedSize != kZip64Marker && h.uncompressedSize != kZip64Marker) return "";
    for (size_t at = 0; extra.size() - at >= 4;) {
        size_t size = std::min<size_t>(Le16(&extra[at + 2]), extra.size() - at - 4);
        if (Le16(&extra[at]) == kZip64Field) {
            if (size < kZip64LocalFieldSize) break;
            *uncompressed = Le64(&extra[at + 4]);
            *compressed = Le64(&extra[at + 12]);
            *zip64 = true;
            return "";
        }
        at += 4 + size;
    }
    return "a local header whose sizes are all ones without a Zip64 field of both";
}

// Reads count bytes as the self-extractor reads a piece of an extra field: in
// a set, what the disk's end cuts off goes on at the next disk's start, which
// must hold all the rest.
bool ReadChangingDiskOnce(ByteSource& s, uint8_t* out, size_t count) {
    size_t got = s.Read(out, count);
    if (got == count) return true;
    return s.NextDisk() && s.Read(out + got, count - got) == count - got;
}

// Reads the extra field of `length` bytes into `extra` as the self-extractor
// walks it: each field's four-byte head, the version, CRC and name of a
// Unicode path field it takes, and the sizes of the Zip64 field it takes
// (`zip64`: the first one, in a Zip64 image whose header's sizes are all
// ones), by ReadChangingDiskOnce; whatever it passes over, across any number
// of disks. False when it runs out of bytes.
bool ReadExtraField(ByteSource& s, const std::string& name, uint16_t flags, uint16_t length,
                    bool zip64, std::vector<uint8_t>* extra) {
    extra->assign(length, 0);
    uint8_t* p = extra->data();
    size_t left = length;
    while (left >= 4) {
        if (!ReadChangingDiskOnce(s, p, 4)) return false;
        size_t size = std::min<size_t>(Le16(p + 2), left - 4);
        bool unicodePath = Le16(p) == kUnicodePathField && !(flags & kUtf8NameFlag) && size >= 5;
        p += 4;
        left -= 4 + size;
        if (unicodePath) {
            if (!ReadChangingDiskOnce(s, p, 5)) return false;
            uint32_t crc =
                ~CrcUpdate(0xFFFFFFFFu, (const uint8_t*)name.data(), (uint32_t)name.size());
            bool taken = p[0] == 1 && Le32(p + 1) == crc;
            p += 5;
            size -= 5;
            // A name over the limit stops the self-extractor before it is read.
            if (taken && size > kLongestEntryName) return true;
            if (taken && !ReadChangingDiskOnce(s, p, size)) return false;
            if (!taken && !s.ReadAcross(p, size)) return false;
        } else if (zip64 && Le16(p - 4) == kZip64Field && size >= kZip64LocalFieldSize) {
            zip64 = false;
            if (!ReadChangingDiskOnce(s, p, kZip64LocalFieldSize)) return false;
            p += kZip64LocalFieldSize;
            size -= kZip64LocalFieldSize;
            if (!s.ReadAcross(p, size)) return false;
        } else if (!s.ReadAcross(p, size)) {
            return false;
        }
        p += size;
    }
    return s.ReadAcross(p, left);
}

// Why the self-extractor refuses the duplicate field of the local record at
// `at` (fixed part `h`, extra field `extra`) with RecreateDuplicates, or empty.
std::string DuplicateProblem(ByteSource& s, const LocalFixed& h, uint64_t compressed,
                             uint64_t uncompressed, const std::vector<uint8_t>& extra, uint64_t at,
                             uint32_t zipStart) {
    DuplicateField f = FindDuplicateField(extra);
    if (f.count == 0) return "";
    auto refused = [](const std::string& why) {
        return "a duplicate entry that the self-extractor refuses (" + why + ")";
    };
    if (s.MultiDisk()) return refused("a multi-disk set holds none");
    if (f.count > 1) return refused("more than one duplicate field");
    if (!f.complete)
        return refused("a duplicate field not of " + std::to_string(kDuplicateFieldSize) +
                       " bytes");
    if (compressed || uncompressed || (h.flags & kFlagEncrypted))
        return refused("the entry itself is not an empty, unencrypted file");
    uint64_t here = at - zipStart;
    if (f.sourceOffset >= here) return refused("it names no entry before its own");
    uint8_t p[kLocalHeaderSize];
    const uint64_t source = zipStart + (uint64_t)f.sourceOffset;
    if (!s.ReadAt(source, p, sizeof p) || Le32(p) != kLocalHeaderSignature)
        return refused("no local header where it points");
    LocalFixed t = ReadLocalFixed(p);
    uint64_t extraAt = f.sourceOffset + (uint64_t)kLocalHeaderSize + t.nameLength;
    if (extraAt + t.extraLength + t.compressedSize > here)
        return refused("the earlier entry's data reaches into this one");
    if (t.uncompressedSize != f.size || t.crc32 != f.crc32)
        return refused("its size or CRC differs from the earlier entry's");
    std::vector<uint8_t> sourceExtra(t.extraLength);
    if (!s.ReadAt(zipStart + extraAt, sourceExtra.data(), sourceExtra.size()))
        return refused("the earlier entry is cut off");
    if (FindDuplicateField(sourceExtra).count)
        return refused("the earlier entry is a duplicate itself");
    return "";
}

// A local record from its fixed part on (the signature read, at `at`): empty
// when the walk goes on after it.
std::string WalkLocalRecord(ByteSource& s, unsigned disk, uint64_t at, ListedRecords* listed,
                            const SfxConfig* config) {
    bool set = s.MultiDisk();
    uint8_t p[kLocalHeaderSize];
    const uint32_t fixed = kLocalHeaderSize - kSignatureSize;
    if (s.Read(p + kSignatureSize, fixed) < fixed) {
        // In a set the header is read again whole from the next disk's start.
        if (!s.NextDisk()) return "a cut-off local header" + s.Where(disk, at);
        if (s.Read(p + kSignatureSize, fixed) < fixed)
            return "a cut-off local header" + s.Where(s.Disk(), 0);
    }
    LocalFixed h = ReadLocalFixed(p);
    if (h.nameLength > kLongestEntryName) return NameOverTheLimit() + s.Where(disk, at);
    std::string name(h.nameLength, '\0');
    if (s.Read((uint8_t*)name.data(), h.nameLength) < h.nameLength)
        return (set ? "a name cut by the end of a disk" : "a cut-off name or extra field") +
               s.Where(disk, at);
    std::vector<uint8_t> extra;
    bool zip64Field = config && (config->flags & Zip64Records) &&
                      (h.compressedSize == kZip64Marker || h.uncompressedSize == kZip64Marker);
    if (!ReadExtraField(s, name, h.flags, h.extraLength, zip64Field, &extra))
        return (set ? "an extra field cut off by the disks' ends"
                    : "a cut-off name or extra field") +
               s.Where(disk, at);
    uint64_t skip = 0;
    uint64_t compressed = h.compressedSize, uncompressed = h.uncompressedSize;
    bool zip64 = false;
    if (config && (config->flags & Zip64Records)) {
        std::string why = LocalZip64Sizes(h, extra, &compressed, &uncompressed, &zip64);
        if (!why.empty()) return why + s.Where(disk, at);
    }
    if (config && (config->flags & RecreateDuplicates)) {
        std::string why =
            DuplicateProblem(s, h, compressed, uncompressed, extra, at, config->zipStart);
        if (!why.empty()) return why + s.Where(disk, at);
    }
    std::string why = StepOverLocalRecord(h, compressed, uncompressed, zip64, name, extra, &skip);
    if (!why.empty()) return why + s.Where(disk, at);
    if (listed && !listed->Meet(disk, at))
        return "a local record that the central directory does not list" + s.Where(disk, at);
    if (!s.Skip(skip)) return "entry data that runs past the last disk" + s.Where(disk, at);
    return "";
}

// A central header of one file from its fixed part on: empty when the walk
// goes on after it.
std::string WalkCentralHeader(ByteSource& s, unsigned disk, uint64_t at) {
    uint8_t c[kCentralHeaderSize];
    if (s.Read(c + kSignatureSize, sizeof c - kSignatureSize) < sizeof c - kSignatureSize)
        return "a cut-off central header" + s.Where(disk, at);
    uint16_t nameLength = Le16(c + kCentralNameLength);
    if (nameLength > kLongestEntryName) return NameOverTheLimit() + s.Where(disk, at);
    // In one file a skip never fails.
    s.Skip((uint64_t)nameLength + Le16(c + kCentralExtraLength) + Le16(c + kCentralCommentLength));
    return "";
}

} // namespace

DuplicateField FindDuplicateField(const std::vector<uint8_t>& extra) {
    DuplicateField f;
    // Field by field, a size beyond the extra field's end cut to it.
    for (size_t at = 0; extra.size() - at >= 4;) {
        size_t size = std::min<size_t>(Le16(&extra[at + 2]), extra.size() - at - 4);
        if (Le16(&extra[at]) == kDuplicateField && f.count++ == 0 && size == kDuplicateFieldSize) {
            const uint8_t* d = &extra[at + 4];
            f.complete = true;
            f.sourceOffset = Le32(d + kDuplicateSourceOffset);
            f.size = Le32(d + kDuplicateSize);
            f.crc32 = Le32(d + kDuplicateCrc32);
        }
        at += 4 + size;
    }
    return f;
}

std::string WalkAsTheStub(ByteSource& s, uint64_t endRecord, ListedRecords* listed,
                          const SfxConfig* config) {
    bool set = s.MultiDisk();
    for (;;) {
        uint8_t p[kSignatureSize];
        unsigned disk = s.Disk();
        uint64_t at = s.Offset();
        if (s.Read(p, kSignatureSize) < kSignatureSize) {
            // In a set a record begins whole on the next disk.
            if (!s.NextDisk())
                return (set ? "the last disk ends before the central directory"
                            : "the archive ends without an end record") +
                       s.Where(disk, at);
            at = s.Offset();
            disk = s.Disk();
            if (s.Read(p, kSignatureSize) < kSignatureSize)
                return "a disk that is too short" + s.Where(disk, at);
        }
        const uint32_t signature = Le32(p);
        bool central = signature == kCentralHeaderSignature, end = signature == kEndRecordSignature;
        bool zip64 = config && (config->flags & Zip64Records) && !set;
        if (zip64 && signature == kZip64EndSignature) {
            // Passed over by the size it gives, at least its fixed fields.
            uint8_t rest[8];
            if (s.Read(rest, sizeof rest) < sizeof rest)
                return "a cut-off Zip64 end record" + s.Where(disk, at);
            if (Le64(rest) < kZip64EndRestLeast)
                return "a Zip64 end record shorter than its fields" + s.Where(disk, at);
            s.Skip(Le64(rest));
        } else if (zip64 && signature == kZip64LocatorSignature) {
            s.Skip(kZip64LocatorSize - kSignatureSize);
        } else if (signature == kLocalHeaderSignature) {
            std::string why = WalkLocalRecord(s, disk, at, listed, config);
            if (!why.empty()) return why;
        } else if (central && !set) {
            std::string why = WalkCentralHeader(s, disk, at);
            if (!why.empty()) return why;
        } else if (central || end) {
            // The walk of a set ends at its central directory, which may lie on
            // a later disk, or at the end record of a set without entries.
            if (!set && endRecord != 0 && at != endRecord)
                return "an end record other than the recorded one" + s.Where(disk, at);
            // The self-extractor reads the end record's fixed part before it stops.
            uint8_t rest[kEndRecordSize - kSignatureSize];
            if (end && s.Read(rest, sizeof rest) < sizeof rest)
                return "a cut-off end record" + s.Where(disk, at);
            // Then it passes over the comment, which in a set may reach onto
            // later disks and must end by the end of the last one.
            if (end && !s.Skip(Le16(rest + (kEndCommentLength - kSignatureSize))))
                return "an end record comment that runs past the last disk" + s.Where(disk, at);
            unsigned unmetDisk;
            uint64_t unmet;
            if (listed && listed->FirstUnmet(&unmetDisk, &unmet))
                return (set ? "the end of the records" : "the end record") + s.Where(disk, at) +
                       " without meeting the local record listed" + s.Where(unmetDisk, unmet);
            return "";
        } else if (set || signature == kSingleDiskMarker) {
            // The spanning marker; in a set anything else too, four bytes at a time.
        } else {
            return (p[0] == 'P' && p[1] == 'K' ? "an unexpected Zip record" : "no Zip record") +
                   s.Where(disk, at);
        }
    }
}

ImageArchiveCheck CheckImageArchive(InputFile& file, const SfxConfig& c, uint64_t limit) {
    ImageArchiveCheck check;
    ListedRecords listed;
    uint64_t endRecord = EndRecordOffset(c);
    try {
        check.archive = c.endRecordOffset ? ReadZipArchiveAt(file, endRecord, limit)
                                          : ReadZipArchive(file, limit);
        check.readable = true;
        for (const ZipEntry& e : check.archive.entries)
            listed.Add(0, e.localHeaderOffset);
        endRecord = check.archive.endRecordOffset;
    } catch (const ToolError& e) {
        check.unreadable = e.what();
    }
    OneFileSource source(file, c.zipStart);
    check.walkProblem = WalkAsTheStub(source, endRecord, check.readable ? &listed : nullptr, &c);
    return check;
}

std::string CheckSetWalk(const std::vector<std::string>& files, const SetContents& set,
                         bool exeNames, uint32_t zipStart, const SfxConfig* config,
                         uint64_t firstEnd) {
    ListedRecords listed;
    for (const SetEntry& s : set.entries)
        listed.Add(s.disk, s.entry.localOffset);
    DiskSetSource disks(files, 0, exeNames ? zipStart : 0, firstEnd);
    return WalkAsTheStub(disks, 0, &listed, config);
}
