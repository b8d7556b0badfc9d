#include "tools/capsel-sfx/sfx/image_reader.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "base/abort.h"
#include "base/little_endian.h"
#include "codec/crc32.h"
#include "image/pe_headers.h"
#include "image/pe_resources.h"
#include "image/string_table.h"
#include "image/stub_crc.h"
#include "image/text_block.h"
#include "image/zip_records.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"

bool ImageInfo::Complete() const {
    return markerOffset >= 0 && config.completeMark != 0 && (!hasTextBlock || textBlockOk) &&
           (!VolumesBeside() || hasVolumeTable) && stubCrcOk && endRecordOk && entryPointOk;
}

bool ImageInfo::VolumesBeside() const {
    const uint32_t all = MultiDiskSet | DiskFilesNamedExe | VolumesBesideImage;
    return (config.flags & all) == all;
}

uint64_t ImageInfo::ArchiveLimit() const {
    return signedImage && signatureProblem.empty() ? certificateOffset : fileSize;
}

namespace {

const uint32_t kFirstRead = 1u << 20;

bool IsPeProgram(const std::vector<uint8_t>& head) {
    if (head.size() < 64 || head[0] != 'M' || head[1] != 'Z') return false;
    uint32_t nt = Le32(head.data() + kNtHeadersOffsetField);
    return nt <= head.size() && head.size() - nt >= 4 && !memcmp(head.data() + nt, "PE\0\0", 4);
}

// The builder writes a record's completeMark as 0 (the stub as linked) or
// 0xFFFF: other bytes after the marker are not a record but whatever follows
// the same eight bytes in some other program's data.
bool IsRecord(const SfxConfig& c) {
    return c.completeMark == 0 || c.completeMark == kConfigCompleteMark;
}

// The security directory (the certificate directory) holds the certificate table's
// file offset and size; signing appends the table after the archive, at the
// file's end. A table outside the file, over the archive or followed by more
// bytes is refused, and the archive is then read to the file's end as for an
// unsigned image. Whether the signature still matches the file is
// authenticode.h's part.
void ReadSignature(InputFile& file, const std::vector<uint8_t>& head, ImageInfo* info) {
    const uint32_t kDirectoryCount = kOptionalHeaderOffset + kDataDirectoryCountField,
                   kSecurityDirectory =
                       kOptionalHeaderOffset + DataDirectoryField(kCertificateDirectoryIndex);
    if (head.size() < kDosHeaderSize) return;
    uint32_t nt = Le32(head.data() + kNtHeadersOffsetField);
    if (nt > head.size() || head.size() - nt < kNtHeadersSize ||
        memcmp(head.data() + nt, "PE\0\0", 4) != 0 ||
        Le32(head.data() + nt + kDirectoryCount) <= kCertificateDirectoryIndex)
        return;
    uint32_t offset = Le32(head.data() + nt + kSecurityDirectory + kDirectoryRvaField);
    uint32_t size = Le32(head.data() + nt + kSecurityDirectory + kDirectorySizeField);
    if (offset == 0 && size == 0) return;
    info->signedImage = true;
    info->certificateOffset = offset;
    info->certificateSize = size;
    std::string table =
        "the certificate table at " + Hex(offset) + " (" + std::to_string(size) + " bytes)";
    if (offset == 0 || size == 0) {
        info->signatureProblem = table + " is not valid: the security directory is half empty";
        return;
    }
    if ((uint64_t)offset + size > info->fileSize) {
        info->signatureProblem =
            table + " lies outside the file (" + std::to_string(info->fileSize) + " bytes)";
        return;
    }
    // Signing appends the table at the end; bytes after it (an archive
    // appended later, say) are not covered by the signature.
    if ((uint64_t)offset + size < info->fileSize) {
        info->signatureProblem = std::to_string(info->fileSize - offset - size) + " bytes follow " +
                                 table + ": the file changed after signing";
        return;
    }
    // The archive ends with its end record's comment; without an end record
    // to go by, it begins at zipStart.
    const SfxConfig& c = info->config;
    uint64_t archiveEnd = c.zipStart;
    uint64_t endRecord = EndRecordOffset(c);
    if (c.endRecordOffset != 0 && !(c.flags & MultiDiskSet) && endRecord <= info->fileSize &&
        info->fileSize - endRecord >= kEndRecordSize) {
        uint8_t end[kEndRecordSize];
        file.ReadAt(endRecord, end, sizeof end);
        if (Le32(end) == kEndRecordSignature)
            archiveEnd = endRecord + sizeof end + Le16(end + kEndCommentLength);
    }
    if (offset < archiveEnd)
        info->signatureProblem = table + " overlaps the archive, which ends at " + Hex(archiveEnd);
}

void Read(const std::string& path, ImageInfo* info) {
    InputFile file(path);
    info->fileSize = file.Size();
    // A stub's record lies in its first bytes; the rest of the head is read
    // only when the record is not there or its CRC region reaches further.
    info->head = file.ReadUpTo(0, kFirstRead);
    int32_t marker = FindMarker(info->head.data(), (uint32_t)info->head.size());
    if (marker < 0 && file.Size() > info->head.size()) {
        info->head = file.ReadUpTo(0, kImageHeadLimit);
        marker = FindMarker(info->head.data(), (uint32_t)info->head.size());
    }
    if (marker >= 0 && (uint64_t)marker + sizeof(SfxConfig) <= info->head.size()) {
        uint32_t zipStart = Le32(info->head.data() + marker + offsetof(SfxConfig, zipStart));
        if (zipStart > info->head.size() && zipStart <= kImageHeadLimit)
            info->head = file.ReadUpTo(0, zipStart);
    }
    const std::vector<uint8_t>& b = info->head;
    uint32_t size = (uint32_t)b.size();
    if (marker >= 0 && (uint32_t)marker + sizeof(SfxConfig) <= size)
        memcpy(&info->config, b.data() + marker, sizeof(SfxConfig));
    if (marker < 0 || (uint32_t)marker + sizeof(SfxConfig) > size || !IsRecord(info->config))
        throw FileError(path, IsPeProgram(b) ? "a Windows program, but not a self-extractor image "
                                               "(it holds no configuration record)"
                                             : "not a self-extractor image (it holds no "
                                               "configuration record)");
    // A stub as linked holds its marker once; a program with more is one
    // that carries the marker in its own data, as capsel-sfx does.
    if (info->config.completeMark == 0 &&
        FindMarker(b.data() + marker + 1, size - (uint32_t)marker - 1) >= 0)
        throw FileError(path, "not a self-extractor image (it holds the configuration record's "
                              "marker more than once: a program that carries a stub, such as "
                              "capsel-sfx?)");
    info->markerOffset = marker;
    const SfxConfig& c = info->config;
    uint64_t fileSize = info->fileSize;

    info->hasTextBlock = c.textBlockOffset != 0;
    if (info->hasTextBlock && c.textBlockOffset <= c.zipStart && c.zipStart <= fileSize &&
        c.zipStart - c.textBlockOffset <= kTextBlockMax) {
        std::vector<uint8_t> block(c.zipStart - c.textBlockOffset);
        file.ReadAt(c.textBlockOffset, block.data(), block.size());
        const char* strings[5];
        if (SplitTextBlock((const char*)block.data(), (uint32_t)block.size(), strings)) {
            info->textBlockOk = true;
            info->hasVolumeTable = ReadVolumeTable(
                (const char*)block.data(), (uint32_t)block.size(), c.zipStart, &info->volumes);
            for (int i = 0; i < 5; i++)
                info->strings[i] = strings[i];
        }
    }

    // The region the stub CRC covers lies in the head of any image the
    // builder makes; a record claiming more fails the check.
    info->stubCrcOk = c.stubCrc == 0;
    BuildCrcTable();
    if (c.stubCrc != 0 && c.zipStart != 0 && c.zipStart <= size) {
        std::vector<uint8_t> region(b.begin(), b.begin() + c.zipStart);
        uint32_t crc = 0;
        info->stubCrcOk =
            ComputeStubCrc(region.data(), c.zipStart, c.flags, &crc) && crc == c.stubCrc;
    }

    uint8_t end[kSignatureSize] = {};
    uint64_t endRecord = EndRecordOffset(c);
    bool endInFile = fileSize >= kSignatureSize && endRecord <= fileSize - kSignatureSize;
    if (endInFile) file.ReadAt(endRecord, end, kSignatureSize);
    info->endRecordOk = c.endRecordOffset == 0 || (c.flags & MultiDiskSet) != 0 ||
                        (endInFile && Le32(end) == kEndRecordSignature);

    if (size >= kDosHeaderSize) {
        uint32_t nt = Le32(b.data() + kNtHeadersOffsetField);
        info->entryPointOk = nt <= size && size - nt >= kNtHeadersSize &&
                             Le32(b.data() + nt + kEntryPointField) == c.entryPoint;
    }
    ReadSignature(file, b, info);
}

} // namespace

bool ReadImageInfo(const std::string& path, ImageInfo* info, std::string* error) {
    try {
        Read(path, info);
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        info->markerOffset = -1;
        return false;
    }
}

const char* StubRefusalText(const ImageInfo& info) {
    if (info.config.completeMark == 0) return StringTableEntry(kMsgIncompleteImage);
    if (!info.stubCrcOk || (info.hasTextBlock && !info.textBlockOk) ||
        (info.VolumesBeside() && !info.hasVolumeTable))
        return kHeaderCorruptText;
    return StringTableEntry(kMsgDamagedImage);
}
