// capsel-sfx info: what an image holds and whether the stub would accept it.
// The exit status is 0 only when every check it prints passes.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/little_endian.h"
#include "image/pe_headers.h"
#include "image/pe_resources.h"
#include "image/stub_crc.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/disk_set_folders.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/authenticode.h"
#include "tools/capsel-sfx/pe/icon_file.h"
#include "tools/capsel-sfx/pe/manifest_level.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/pe/resource_section.h"
#include "tools/capsel-sfx/sfx/built_from_stub.h"
#include "tools/capsel-sfx/sfx/embedded_stub.h"
#include "tools/capsel-sfx/sfx/image_fields.h"
#include "tools/capsel-sfx/sfx/image_reader.h"
#include "tools/capsel-sfx/sfx/payload_programs.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"
#include "tools/capsel-sfx/zip/entry_names.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

// "off" outranks the pass/fail result, so a check whose field is zero shows "off" even when its ok
// flag is false; for example, a stubCrc of 0 prints "off" whatever stubCrcOk holds.
const char* Verdict(bool ok, bool off) {
    return off ? "off" : ok ? "passes" : "FAILS";
}

// Unpacks the packed DOS fields: the date holds years since 1980 in bits 15-9, the month in 8-5
// and the day in 4-0; the time holds hours in 15-11, minutes in 10-5 and two-second units in 4-0.
// Out-of-range months or days are printed as they are, not refused.
std::string DosDateTime(uint16_t date, uint16_t time) {
    char text[32];
    // The seconds field counts pairs, so a stored 29 prints as 58 and odd seconds never appear.
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
             (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

// Each prints its part and answers whether every check in it passes.
bool PrintSections(const ImageInfo& info) {
    try {
        // The headers are parsed again from the image's head; a ToolError turns this part's line
        // into the error text and makes it fail.
        PeHeaders h = ReadPeHeaders(info.head, info.fileSize);
        printf("executable: entry point 0x%X, SizeOfImage 0x%X, %zu sections\n", h.entryPoint,
               h.sizeOfImage, h.sections.size());
        for (const PeSection& s : h.sections)
            printf("  %-8s  file 0x%08X size 0x%08X  memory 0x%08X size 0x%08X\n",
                   EscapeControls(s.name).c_str(), s.rawPointer, s.rawSize, s.virtualAddress,
                   s.virtualSize);
        // Text block, archive and a signature lie here, which the loader does not map.
        if (info.fileSize > h.RawEnd())
            printf("  %-8s  file 0x%08X size 0x%08llX  after the sections, not mapped\n", "overlay",
                   h.RawEnd(), (unsigned long long)(info.fileSize - h.RawEnd()));
        // The section listing carries no check of its own, so headers that parse pass.
        return true;
    } catch (const ToolError& e) {
        printf("executable: %s\n", e.what());
        return false;
    }
}

std::string VersionNumber(const uint16_t v[4]) {
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return text;
}

// The icon's sizes, the execution level the manifest requests and the version
// information, as Windows shows them; images made before the builder wrote
// resources have none.
bool PrintResources(const ImageInfo& info) {
    // Declared outside the try so the second try can use the parsed headers.
    PeHeaders h;
    try {
        h = ReadPeHeaders(info.head, info.fileSize);
    } catch (const ToolError&) {
        // Returns true so a header failure counts only once, through PrintSections' false.
        return true; // the executable's line above says why
    }
    try {
        ResourceTree tree = ReadResources(info.head, h);
        // An image without resources passes; only a tree that cannot be read fails.
        if (tree.resources.empty()) {
            printf("resources: none\n");
            return true;
        }
        printf("resources:\n");
        // Only the first group-icon resource is read, its entries joined by single blanks, such as
        // "16x16 32x32".
        std::vector<const Resource*> groups = tree.OfType(kResourceGroupIcon);
        std::string sizes;
        if (!groups.empty())
            for (const IconGroupEntry& e : ReadIconGroup(groups.front()->data))
                sizes += (sizes.empty() ? "" : " ") + std::to_string(e.width) + "x" +
                         std::to_string(e.height);
        printf("  icon               %s\n", groups.empty() ? "none" : sizes.c_str());
        std::vector<const Resource*> manifests = tree.OfType(kResourceManifest);
        std::string level;
        if (!manifests.empty()) {
            const std::vector<uint8_t>& m = manifests.front()->data;
            // The manifest bytes are handed over as text; an empty result means a manifest that
            // requests no level, told apart from having no manifest at all.
            level = RequestedLevel(std::string(m.begin(), m.end()));
        }
        printf("  execution level    %s\n", manifests.empty() ? "none (no manifest)"
                                            : level.empty()   ? "not requested in the manifest"
                                                              : EscapeControls(level).c_str());
        std::vector<const Resource*> versions = tree.OfType(kResourceVersion);
        if (versions.empty()) {
            printf("  version            none\n");
            return true;
        }
        // Only the first version resource is decoded; a missing one still passes.
        VersionInfo v = ReadVersionResource(versions.front()->data);
        printf("  file version       %s\n", VersionNumber(v.fileVersion).c_str());
        printf("  product version    %s\n", VersionNumber(v.productVersion).c_str());
        for (const auto& [key, text] : v.strings)
            printf("  %-18s %s\n", EscapeControls(key).c_str(), Literal(text).c_str());
        return true;
    } catch (const ToolError& e) {
        // A ToolError from reading the tree, the icon group or the version resource makes the
        // whole resources part fail.
        printf("resources: damaged: %s\n", e.what());
        return false;
    }
}

// A signature: where its certificate table lies, after the archive, and
// whether the file is still the one that was signed.
bool PrintSignature(InputFile& file, const ImageInfo& info) {
    // An unsigned image passes this part.
    if (!info.signedImage) {
        printf("signature: none\n");
        return true;
    }
    // A problem found while the image was read is reported as refused, and no digest is computed.
    if (!info.signatureProblem.empty()) {
        printf("signature: refused: %s\n", info.signatureProblem.c_str());
        return false;
    }
    // The digest check gets the NT headers' offset read from the DOS header field, plus the
    // certificate table's place and size from the image info.
    SignatureDigest digest =
        CheckSignatureDigest(file, Le32(info.head.data() + kNtHeadersOffsetField),
                             info.certificateOffset, info.certificateSize);
    if (digest.result == SignatureDigest::Unreadable)
        printf("signature: refused: the certificate table at 0x%X holds no signature that can be "
               "read: %s\n",
               info.certificateOffset, digest.problem.c_str());
    else if (digest.result == SignatureDigest::Differs)
        printf("signature: FAILS: the file changed after signing (%s)\n", digest.problem.c_str());
    else
        printf("signature: certificate table at 0x%X, %u bytes, after the archive: signed, digest "
               "matches (%s; the certificate chain is not checked)\n",
               info.certificateOffset, info.certificateSize, digest.algorithm.c_str());
    // This hint is printed whatever the digest outcome, and it does not change the result.
    if (!info.stubCrcOk && !(info.config.flags & CrcSkipsPeHeaders))
        printf("  the stub CRC covers the PE headers, which signing changes: build images "
               "that will be signed without --no-crc-skips-pe-headers\n");
    // Only a matching digest passes; an unreadable signature and a changed file both fail.
    return digest.result == SignatureDigest::Matches;
}

// A duplicate entry: what the self-extractor writes for it (the record walk
// below checks the field and the entry it names).
void PrintDuplicate(const ZipArchive& archive, const ZipEntry& e, uint32_t zipStart) {
    // A count of 0 means the entry carries no duplicate field, so nothing is printed.
    DuplicateField f = FindDuplicateField(e.localExtra);
    if (f.count == 0) return;
    const ZipEntry* source = nullptr;
    // The field's offset counts from zipStart, so it is compared with each entry's header offset
    // less that start: with zipStart 0x8000 and sourceOffset 0x40, the entry whose header is at
    // 0x8040 matches. An incomplete field matches none, and if several entries match, the last one
    // is kept.
    for (const ZipEntry& other : archive.entries)
        if (f.complete && other.localHeaderOffset == (uint64_t)zipStart + f.sourceOffset)
            source = &other;
    if (!source) {
        printf("    a copy of no listed entry: the record walk below says why\n");
        return;
    }
    printf("    a copy of %s: %u bytes, crc32 %08x, recreated from its data\n",
           EscapeControls(NameTheStubUses(*source)).c_str(), f.size, f.crc32);
}

// With --payload: the entries that are Windows programs, by their headers,
// and whether each carries a signature that matches it; the entries that
// could not be looked at are named too.
bool PrintPayload(InputFile& file, const ZipArchive& archive) {
    // Each entry that is not NotProgram is listed, but only Program entries are counted, so
    // entries that could not be examined are named without raising the count.
    std::vector<std::pair<const ZipEntry*, PayloadEntry>> listed;
    size_t programs = 0;
    for (const ZipEntry& e : archive.entries) {
        PayloadEntry p = ExamineEntry(file, e);
        if (p.kind == PayloadEntry::NotProgram) continue;
        programs += p.kind == PayloadEntry::Program;
        listed.emplace_back(&e, p);
    }
    printf("programs: %zu of %zu entries are Windows programs (PE files, known by their "
           "headers)\n",
           programs, archive.entries.size());
    bool ok = true;
    for (const auto& [e, p] : listed) {
        // Program entries get their machine name in front of the verdict.
        std::string verdict = PayloadVerdict(p);
        if (p.kind == PayloadEntry::Program) verdict = p.machine + ", " + verdict;
        printf("  %s: %s\n", EscapeControls(NameTheStubUses(*e)).c_str(), verdict.c_str());
        // An entry that could not be decoded fails, and so does a program whose signature is
        // neither absent nor matching; unsigned programs pass.
        ok = ok && p.kind != PayloadEntry::Undecodable &&
             (p.kind != PayloadEntry::Program || p.signature == PayloadEntry::Unsigned ||
              p.signature == PayloadEntry::Matches);
    }
    return ok;
}

// The archive is read where the record says it ends, as the stub's end-record
// check does; only without that offset is its end looked for at the file's.
bool PrintArchive(InputFile& file, const SfxConfig& c, uint64_t limit, bool payload) {
    // The limit bounds where the archive is looked for inside the file.
    ImageArchiveCheck check = CheckImageArchive(file, c, limit);
    if (check.readable) {
        const ZipArchive& archive = check.archive;
        printf("archive: %zu entries, comment %s%s\n", archive.entries.size(),
               Literal(archive.comment).c_str(), archive.zip64 ? ", Zip64 records" : "");
        // An offset of 0 means the archive has no Zip64 end record.
        if (archive.zip64EndOffset != 0)
            printf("  Zip64 end record at 0x%llX, its locator in front of the end record\n",
                   (unsigned long long)archive.zip64EndOffset);
        if (archive.prefix != 0)
            printf("  offsets count from 0x%llX, not from the image's start\n",
                   (unsigned long long)archive.prefix);
        printf("  %-9s %10s %12s %-8s %-3s %-19s %s\n", "method", "compressed", "uncompressed",
               "crc32", "enc", "modified", "name");
        for (const ZipEntry& e : archive.entries) {
            printf("  %-9s %10llu %12llu %08x %-3s %-19s %s\n", MethodName(e.method).c_str(),
                   (unsigned long long)e.compressedSize, (unsigned long long)e.uncompressedSize,
                   e.crc32, e.Encrypted() ? "yes" : "no", DosDateTime(e.dosDate, e.dosTime).c_str(),
                   EscapeControls(NameTheStubUses(e)).c_str());
            // Duplicate details are printed only for images whose flags ask the stub to recreate
            // duplicates.
            if (c.flags & RecreateDuplicates) PrintDuplicate(archive, e, c.zipStart);
        }
    } else {
        printf("archive: unreadable: %s\n", check.unreadable.c_str());
    }
    // The walk result is printed even when the archive itself could not be read.
    printf("record walk from zipStart: %s\n", check.walkProblem.empty()
                                                  ? "reaches the end record"
                                                  : ("stops at " + check.walkProblem).c_str());
    // The payload listing runs only when it was asked for and the archive was readable; otherwise
    // this part counts as passing.
    bool payloadOk = !payload || !check.readable || PrintPayload(file, check.archive);
    // Whether the archive check passes is decided by CheckImageArchive's result, which can fail
    // even when everything printed looks readable.
    return check.Passes() && payloadOk;
}

// A set's entries with the disk or volume file each begins on, counted from 1
// under the column heading `where`.
void PrintSetEntries(const SetContents& set, const char* where) {
    printf("archive: %zu entries, comment %s\n", set.entries.size(), Literal(set.comment).c_str());
    printf("  %-4s %-9s %10s %12s %-8s %-3s %-19s %s\n", where, "method", "compressed",
           "uncompressed", "crc32", "enc", "modified", "name");
    for (const SetEntry& s : set.entries) {
        const ZipEntry& e = s.entry;
        // Disk numbers are stored from 0 and shown from 1.
        printf("  %-4u %-9s %10llu %12llu %08x %-3s %-19s %s\n", s.disk + 1u,
               MethodName(e.method).c_str(), (unsigned long long)e.compressedSize,
               (unsigned long long)e.uncompressedSize, e.crc32, e.Encrypted() ? "yes" : "no",
               DosDateTime(e.dosDate, e.dosTime).c_str(),
               EscapeControls(NameTheStubUses(e)).c_str());
    }
}

// A set: its disks' files, the central directory from the last disks, and
// the walk from disk 1.
bool PrintSet(const std::string& path, const SfxConfig& c, const std::vector<std::string>& given) {
    bool exeNames = (c.flags & DiskFilesNamedExe) != 0;
    // Folders given with --disks are used as they are; only without them are the disks' folders
    // looked for from the image's path.
    std::vector<std::string> folders = given.empty() ? FindDiskFolders(path) : given;
    try {
        // Any std::exception from finding, sizing or reading the disks ends the part as unreadable
        // and failed.
        std::vector<std::string> files = SetFiles(path, folders, exeNames);
        printf("multi-disk set: %zu disks, files named %s\n", files.size(),
               exeNames ? ".EXE (disk 1's is the image)" : ".ZIP (disk 1 also holds the image)");
        for (size_t d = 0; d < files.size(); d++)
            printf("  disk %zu  %-11s  %s (%llu bytes)\n", d + 1,
                   DiskLabel((unsigned)d + 1).c_str(), EscapeControls(files[d]).c_str(),
                   (unsigned long long)InputFile(files[d]).Size());
        SetContents set = ReadSetContents(files);
        PrintSetEntries(set, "disk");
        // An empty result means the walk from disk 1 reached the central directory, which is the
        // only way this part passes.
        std::string walk = CheckSetWalk(files, set, exeNames, c.zipStart, &c);
        printf("record walk from disk 1: %s\n",
               walk.empty() ? "reaches the central directory" : ("stops at " + walk).c_str());
        return walk.empty();
    } catch (const std::exception& e) {
        printf("multi-disk set: unreadable: %s\n", e.what());
        return false;
    }
}

// A set whose disks are files beside the image: each volume's presence, then,
// when all are there, the central directory and the walk from the image.
bool PrintVolumes(const std::string& path, const ImageInfo& info) {
    // Without a volume table the set cannot be checked, and this part fails.
    if (!info.hasVolumeTable) {
        printf("volumes beside the image: the text block has no table of them\n");
        return false;
    }
    const VolumeTable& t = info.volumes;
    printf("volumes beside the image: %u files of %u bytes, the last of %u\n", t.count,
           t.volumeSize, t.lastSize);
    std::vector<VolumeFile> volumes = FindVolumes(path, t);
    std::vector<std::string> files;
    size_t missing = 0;
    for (size_t d = 0; d < volumes.size(); d++) {
        const VolumeFile& v = volumes[d];
        printf("  %-4zu %s  %s\n", d + 1, EscapeControls(v.path).c_str(),
               v.problem.empty() ? "present" : v.problem.c_str());
        // Every volume's path is kept even when it has a problem; only the count decides whether
        // the set is read.
        missing += !v.problem.empty();
        files.push_back(v.path);
    }
    // An incomplete set fails here, before any disk is read.
    if (missing) {
        printf("set: incomplete, %zu of %u files missing or wrong\n", missing, t.count);
        return false;
    }
    printf("set: complete\n");
    const SfxConfig& c = info.config;
    try {
        SetContents set = ReadSetContents(files);
        PrintSetEntries(set, "file");
        // The volumes are always named as executables and are cut at the table's volume size,
        // unlike a disk set.
        std::string walk = CheckSetWalk(files, set, true, c.zipStart, &c, t.volumeSize);
        printf("record walk from the image: %s\n",
               walk.empty() ? "reaches the central directory" : ("stops at " + walk).c_str());
        return walk.empty();
    } catch (const std::exception& e) {
        printf("archive: unreadable: %s\n", e.what());
        return false;
    }
}

// The stub's version from the record, and whether the image holds the code
// and data of the stub inside this capsel-sfx (whose version is named when it
// is another).
void PrintStubVersion(const ImageInfo& info) {
    std::string version = StubVersionText(info.config);
    // An empty embedded stub leaves nothing to compare with.
    std::vector<uint8_t> own = EmbeddedStub();
    std::string same;
    if (own.empty()) {
        same = "this capsel-sfx carries no stub to compare it with";
    } else if (BuiltFromStub(info.head, info.fileSize, own)) {
        same = "the same as the stub inside this capsel-sfx";
    } else {
        SfxConfig record;
        // The other stub's version is read from the record found at its marker inside the embedded
        // stub.
        memcpy(&record, own.data() + FindMarker(own.data(), (uint32_t)own.size()), sizeof record);
        same = "not the stub inside this capsel-sfx (version " + StubVersionText(record) + ")";
    }
    printf("stub: version %s, %s\n", version.empty() ? "unknown" : version.c_str(), same.c_str());
    // The stub's hash is printed only when the image holds this tool's stub.
    if (!own.empty() && BuiltFromStub(info.head, info.fileSize, own))
        printf("stub sha256: %s, of the stub inside this capsel-sfx, whose code and data the "
               "image holds\n",
               StubSha256(own).c_str());
    // The image's own stub region: what the stub CRC covers, less the two
    // header fields that signing writes; the same for an image before and
    // after it is signed.
    const SfxConfig& c = info.config;
    // The NT headers' offset is read only from a head at least as long as a DOS header; otherwise
    // it is taken as 0.
    uint32_t nt =
        info.head.size() >= kDosHeaderSize ? Le32(info.head.data() + kNtHeadersOffsetField) : 0;
    // entryEnd is the end of the certificate data-directory entry; the region hash is printed only
    // when that entry lies before zipStart and zipStart lies inside the head that was read.
    uint64_t entryEnd = (uint64_t)nt + kOptionalHeaderOffset +
                        DataDirectoryField(kCertificateDirectoryIndex) + kDataDirectorySize;
    if (info.head.size() >= kDosHeaderSize && entryEnd <= c.zipStart &&
        c.zipStart <= info.head.size())
        printf("stub region sha256: %s (bytes 0 to zipStart, less the header checksum and the "
               "certificate entry)\n",
               Sha256Hex([&](const std::function<void(const uint8_t*, size_t)>& add) {
                   // The hashed ranges cover bytes 0 to zipStart but leave out the checksum field
                   // and the certificate entry, the fields that signing writes.
                   for (const DigestRange& r : AuthenticodeRanges(nt, c.zipStart))
                       add(info.head.data() + r.offset, (size_t)r.size);
               }).c_str());
}

int Inspect(const std::string& path, const std::vector<std::string>& disks, bool payload) {
    ImageInfo info;
    std::string error;
    // When the image cannot be read, the error goes to stderr and the status is 1, with nothing
    // printed on stdout.
    if (!ReadImageInfo(path, &info, &error)) {
        fprintf(stderr, "capsel-sfx info: %s\n", error.c_str());
        return 1;
    }
    InputFile file(path);
    const SfxConfig& c = info.config;
    printf("image: %s (%llu bytes)\n", EscapeControls(path).c_str(),
           (unsigned long long)info.fileSize);
    printf("record at 0x%X\n", (unsigned)info.markerOffset);
    PrintStubVersion(info);
    // A stubCrc of 0 turns its check off.
    printf("  stubCrc            0x%08X  check %s\n", c.stubCrc,
           Verdict(info.stubCrcOk, c.stubCrc == 0));
    printf("  zipStart           0x%08X\n", c.zipStart);
    printf("  textBlockOffset    0x%08X\n", c.textBlockOffset);
    // In a Zip64 image the 64-bit fields carry the end record's offset and the total size.
    if (c.flags & Zip64Records) {
        // The classic field stands where stubs without Zip64 fail their check.
        printf("  endRecordOffset    0x%08X  (Zip64 image: not an end record, so older stubs "
               "refuse it)\n",
               c.endRecordOffset);
        printf("  endRecordOffset64  0x%016llX  check %s\n",
               (unsigned long long)c.endRecordOffset64, Verdict(info.endRecordOk, false));
        printf("  totalUncompressed  %llu (64-bit, Zip64 image)\n",
               (unsigned long long)TotalUncompressed(c));
    } else {
        // The end-record check is off when its offset is 0 or the image belongs to a multi-disk
        // set.
        printf("  endRecordOffset    0x%08X  check %s\n", c.endRecordOffset,
               Verdict(info.endRecordOk, c.endRecordOffset == 0 || (c.flags & MultiDiskSet)));
        printf("  totalUncompressed  %u\n", c.totalUncompressed);
    }
    printf("  flags              0x%08X  %s\n", c.flags, FlagNames(c.flags).c_str());
    // A completeMark of 0 marks an image the builder did not finish.
    printf("  completeMark       0x%04X%s\n", c.completeMark,
           c.completeMark ? "" : "  (image not finished)");
    printf("  entryPoint         0x%08X  check %s\n", c.entryPoint,
           Verdict(info.entryPointOk, false));
    if (!info.hasTextBlock) {
        printf("text block: none\n");
    } else if (!info.textBlockOk) {
        printf("text block: damaged or over its limits\n");
    } else {
        // The text block's size is the distance from its offset to zipStart.
        printf("text block: %u bytes\n", c.zipStart - c.textBlockOffset);
        for (int i = 0; i < 5; i++)
            printf("  %-8s %s\n", kTextFields[i].label, Literal(info.strings[i]).c_str());
    }
    // Each part runs before its result is combined, so every part prints even after an earlier one
    // fails.
    bool sectionsOk = PrintSections(info);
    sectionsOk = PrintResources(info) && sectionsOk;
    sectionsOk = PrintSignature(file, info) && sectionsOk;
    // An image with volumes beside it is checked as volumes first, then a multi-disk image as a
    // set, and only otherwise its own archive.
    bool archiveOk = info.VolumesBeside() ? PrintVolumes(path, info)
                     : (c.flags & MultiDiskSet)
                         ? PrintSet(path, c, disks)
                         : PrintArchive(file, c, info.ArchiveLimit(), payload);
    if (payload && (c.flags & MultiDiskSet))
        printf("programs: not looked at in a multi-disk set\n");
    // An image that is not complete is reported as such even when every printed check passes.
    if (!info.Complete())
        printf("status: NOT complete: the stub would refuse it\n");
    else if (!sectionsOk || !archiveOk)
        printf("status: NOT complete: a check above fails\n");
    else
        printf("status: complete\n");
    // stdout is flushed before the status is returned, so all of the report is written out first.
    fflush(stdout);
    // The status is 1 when the image is incomplete or any part fails.
    return info.Complete() && sectionsOk && archiveOk ? 0 : 1;
}

class InfoCommand : public Command {
  public:
    // IMAGE is required; --disks takes one or more folders, and --payload only adds the program
    // listing.
    std::vector<Option> Options() override {
        return {
            OptOperand("IMAGE", "image", &image_, nullptr).Required(),
            OptTexts(0, "disks", &disks_, "DIR1 DIR2 ...",
                     "the folders of a multi-disk set's disks, disk 1 first")
                .Noun("the disks' folders"),
            OptSwitch(0, "payload", &payload_,
                      "also list the archive's Windows programs (PE files, known by their "
                      "headers) and whether each carries an Authenticode signature that matches "
                      "it"),
        };
    }
    // The parsed image, folders and switch are handed on to Inspect, whose result becomes the exit
    // status.
    int Run() override { return Inspect(image_, disks_, payload_); }

  private:
    // The members start empty or false; ParseOptions fills them through the pointers in the table.
    bool payload_ = false;
    std::string image_;
    std::vector<std::string> disks_;
};

} // namespace

// The factory gives each run a fresh command, so every parse starts with empty members.
const CommandEntry kInfoCommand = {"info",
                                   [] { return std::unique_ptr<Command>(new InfoCommand); }};

// The command's options are parsed from the arguments before Run.
int RunInfoCommand(int argc, char** argv) {
    return RunToolCommand(kInfoCommand, argc, argv);
}
