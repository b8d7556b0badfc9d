// Zip records written in the normal form (zip_reader.cpp describes them).
#include "tools/capsel-sfx/zip/zip_writer.h"

#include <algorithm>

#include "image/zip_records.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n);
}

} // namespace

uint64_t LocalRecordSize(const ZipEntry& e) {
    return kLocalHeaderSize + e.name.size() + e.localExtra.size() + (uint64_t)e.compressedSize +
           (e.HasDescriptor() ? kDataDescriptorSize : 0);
}

std::vector<uint8_t> LocalHeader(const ZipEntry& e) {
    std::vector<uint8_t> out;
    Put32(out, kLocalHeaderSignature);
    Put16(out, e.localVersionNeeded);
    Put16(out, e.localFlags);
    Put16(out, e.method);
    Put16(out, e.localTime);
    Put16(out, e.localDate);
    Put32(out, e.crc32);
    Put32(out, e.compressedSize);
    Put32(out, e.uncompressedSize);
    Put16(out, (uint16_t)e.name.size());
    Put16(out, (uint16_t)e.localExtra.size());
    PutBytes(out, e.name.data(), e.name.size());
    PutBytes(out, e.localExtra.data(), e.localExtra.size());
    return out;
}

std::vector<uint8_t> Descriptor(const ZipEntry& e) {
    std::vector<uint8_t> out;
    Put32(out, kDescriptorSignature);
    Put32(out, e.crc32);
    Put32(out, e.compressedSize);
    Put32(out, e.uncompressedSize);
    return out;
}

void AppendCentralHeader(std::vector<uint8_t>& c, const ZipEntry& e, uint16_t diskStart,
                         uint32_t localOffset) {
    Put32(c, kCentralHeaderSignature);
    Put16(c, e.versionMadeBy);
    Put16(c, e.versionNeeded);
    Put16(c, e.flags);
    Put16(c, e.method);
    Put16(c, e.dosTime);
    Put16(c, e.dosDate);
    Put32(c, e.crc32);
    Put32(c, e.compressedSize);
    Put32(c, e.uncompressedSize);
    Put16(c, (uint16_t)e.name.size());
    Put16(c, (uint16_t)e.centralExtra.size());
    Put16(c, (uint16_t)e.comment.size());
    Put16(c, diskStart);
    Put16(c, e.internalAttributes);
    Put32(c, e.externalAttributes);
    Put32(c, localOffset);
    PutBytes(c, e.name.data(), e.name.size());
    PutBytes(c, e.centralExtra.data(), e.centralExtra.size());
    PutBytes(c, e.comment.data(), e.comment.size());
}

std::vector<uint8_t> EndRecord(uint16_t thisDisk, uint16_t centralDisk, uint16_t entriesHere,
                               uint16_t entriesAll, uint32_t centralSize, uint32_t centralOffset,
                               const std::string& comment) {
    std::vector<uint8_t> c;
    Put32(c, kEndRecordSignature);
    Put16(c, thisDisk);
    Put16(c, centralDisk);
    Put16(c, entriesHere);
    Put16(c, entriesAll);
    Put32(c, centralSize);
    Put32(c, centralOffset);
    Put16(c, (uint16_t)comment.size());
    PutBytes(c, comment.data(), comment.size());
    return c;
}

NormalZip PlanNormalZip(const ZipArchive& archive, uint64_t base, uint64_t limit) {
    NormalZip plan;
    uint64_t at = base;
    auto check = [&](const char* what) {
        if (at > limit || at > 0xFFFFFFFFu)
            throw ToolError(std::string("the image would be too large: ") + what +
                            " would lie beyond the 32-bit offsets the self-extractor reads");
        return (uint32_t)at;
    };
    for (const ZipEntry& e : archive.entries) {
        plan.localOffsets.push_back(check("a local header"));
        at += LocalRecordSize(e);
    }
    plan.centralOffset = check("the central directory");
    std::vector<uint8_t>& c = plan.centralAndEnd;
    for (size_t i = 0; i < archive.entries.size(); i++)
        AppendCentralHeader(c, archive.entries[i], 0, plan.localOffsets[i]);
    uint32_t centralSize = (uint32_t)c.size();
    at += centralSize;
    plan.endRecordOffset = check("the end record");
    uint16_t count = (uint16_t)archive.entries.size();
    std::vector<uint8_t> end =
        EndRecord(0, 0, count, count, centralSize, plan.centralOffset, archive.comment);
    c.insert(c.end(), end.begin(), end.end());
    at += kEndRecordSize + archive.comment.size();
    check("the end of the archive");
    plan.size = at - base;
    return plan;
}

void WriteNormalZip(const ZipArchive& archive, const NormalZip& plan, InputFile& input,
                    const std::function<void(const uint8_t*, size_t)>& write) {
    std::vector<uint8_t> chunk;
    for (const ZipEntry& e : archive.entries) {
        std::vector<uint8_t> header = LocalHeader(e);
        write(header.data(), header.size());
        chunk.resize((size_t)std::min<uint64_t>(e.compressedSize, kCopyChunk));
        for (uint64_t done = 0; done < e.compressedSize;) {
            size_t n = (size_t)std::min<uint64_t>(e.compressedSize - done, kCopyChunk);
            input.ReadAt(e.dataOffset + done, chunk.data(), n);
            write(chunk.data(), n);
            done += n;
        }
        if (e.HasDescriptor()) {
            std::vector<uint8_t> d = Descriptor(e);
            write(d.data(), d.size());
        }
    }
    write(plan.centralAndEnd.data(), plan.centralAndEnd.size());
}
