/*
 * Computes and checks the Authenticode digest of a PE file read through InputFile.
 * AuthenticodeRanges lists the covered bytes, ReadSignatureEntry (from the file) or
 * SignatureInTable (from memory) takes the DER signature out of the certificate table's first
 * entry, and HashImage feeds the ranges to a digest in pieces. CheckSignatureDigest joins them,
 * handing HashImage to CheckSignedDigest as the byte feed.
 */
#include "tools/capsel-sfx/pe/authenticode.h"

#include <algorithm>

#include "base/little_endian.h"
#include "image/pe_headers.h"
#include "tools/capsel-sfx/pe/pe_image.h"

std::vector<DigestRange> AuthenticodeRanges(uint32_t ntOffset, uint32_t certificateOffset,
                                            uint32_t directories) {
    const uint64_t optional = (uint64_t)ntOffset + kOptionalHeaderOffset;
    const uint64_t checksum = optional + kPeChecksumField;
    // The certificate slot's distance from the first data directory is added to `directories`, so
    // a PE32+ directory start moves the entry with it.
    const uint64_t entry = optional + directories +
                           (DataDirectoryField(kCertificateDirectoryIndex) - kDataDirectoriesField);
    const uint32_t kChecksumSize = 4;
    // Three ranges skip the 4-byte checksum and the 8-byte certificate directory entry; the last
    // one ends where the certificate table starts.
    return {{0, checksum},
            {checksum + kChecksumSize, entry - checksum - kChecksumSize},
            {entry + kDataDirectorySize, certificateOffset - entry - kDataDirectorySize}};
}

const char kSpcIndirectDataContent[] = "1.3.6.1.4.1.311.2.1.4";

// Only result and problem are set; algorithm stays empty.
SignatureDigest SignatureDigest::Failure(Result result, const std::string& problem) {
    SignatureDigest d;
    d.result = result;
    d.problem = problem;
    return d;
}

namespace {

// The length of the table's first entry from its header (dwLength,
// wRevision, wCertificateType), 0 with *problem set when it is no PKCS#7
// signature that fits the table of `size` bytes.
uint32_t EntryLength(const uint8_t* header, uint32_t size, std::string* problem) {
    const uint16_t kRevision2 = 0x0200, kPkcs7SignedData = 0x0002;
    uint32_t length = Le32(header);
    // dwLength counts the 8-byte header too, so it must exceed it to leave DER bytes and must not
    // exceed the table: 0x1008 leaves 0x1000 bytes.
    if (length <= kCertificateEntryHeader || length > size) {
        *problem = "its first entry's length (" + std::to_string(length) +
                   " bytes) does not fit the table";
        return 0;
    }
    if (Le16(header + 4) != kRevision2 || Le16(header + 6) != kPkcs7SignedData) {
        *problem = "its first entry is not a PKCS#7 signature (revision 2)";
        return 0;
    }
    return length;
}

} // namespace

std::vector<uint8_t> ReadSignatureEntry(InputFile& file, uint32_t ntOffset, uint32_t offset,
                                        uint32_t size, std::string* problem) {
    uint8_t header[kCertificateEntryHeader];
    // The third range starts after the certificate directory entry; a table before that point
    // would give that range a size below zero, so it is refused.
    if ((uint64_t)offset < AuthenticodeRanges(ntOffset, offset).back().offset) {
        *problem = "the certificate table lies inside the headers";
        return {};
    }
    if (size < sizeof header) {
        *problem = "the certificate table is too short for an entry";
        return {};
    }
    file.ReadAt(offset, header, sizeof header);
    uint32_t length = EntryLength(header, size, problem);
    if (!length) return {};
    // The DER bytes are the entry without its header.
    std::vector<uint8_t> der(length - sizeof header);
    file.ReadAt((uint64_t)offset + sizeof header, der.data(), der.size());
    return der;
}

std::vector<uint8_t> SignatureInTable(const std::vector<uint8_t>& table, std::string* problem) {
    if (table.size() < kCertificateEntryHeader) {
        *problem = "the certificate table is too short for an entry";
        return {};
    }
    // Both error cases of EntryLength set *problem, so it is passed straight on.
    uint32_t length = EntryLength(table.data(), (uint32_t)table.size(), problem);
    if (!length) return {};
    return std::vector<uint8_t>(table.begin() + kCertificateEntryHeader, table.begin() + length);
}

void HashImage(InputFile& file, uint32_t ntOffset, uint32_t offset,
               const std::function<void(const uint8_t*, size_t)>& add) {
    // Ranges are read in 1 MiB pieces, in order, so large images need no buffer of their own size.
    std::vector<uint8_t> buffer(1 << 20);
    for (const DigestRange& r : AuthenticodeRanges(ntOffset, offset)) {
        for (uint64_t done = 0; done < r.size;) {
            size_t count = (size_t)std::min<uint64_t>(buffer.size(), r.size - done);
            file.ReadAt(r.offset + done, buffer.data(), count);
            add(buffer.data(), count);
            done += count;
        }
    }
}

SignatureDigest CheckSignatureDigest(InputFile& file, uint32_t ntOffset, uint32_t offset,
                                     uint32_t size) {
    std::string problem;
    std::vector<uint8_t> der = ReadSignatureEntry(file, ntOffset, offset, size, &problem);
    // A readable entry always has more bytes than its header, so an empty result means *problem
    // was set.
    if (der.empty()) return SignatureDigest::Failure(SignatureDigest::Unreadable, problem);
    return CheckSignedDigest(der, [&](const std::function<void(const uint8_t*, size_t)>& add) {
        HashImage(file, ntOffset, offset, add);
    });
}

std::string HexDigits(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; i++)
        text += {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
    return text;
}
