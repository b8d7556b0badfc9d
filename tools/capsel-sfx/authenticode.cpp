/*
 * Splits an image into the three byte ranges Authenticode hashes, skipping the four-byte checksum
 * and the eight-byte certificate directory entry, ending where the certificate table starts.
 */
#include "tools/capsel-sfx/authenticode.h"

#include "image/pe_resources.h"
#include "tools/capsel-sfx/pe_image.h"

std::vector<DigestRange> AuthenticodeRanges(uint32_t ntOffset, uint32_t certificateOffset) {
    const uint64_t optional = (uint64_t)ntOffset + 24;
    const uint64_t checksum = optional + kPeChecksumField;
    const uint64_t entry = optional + kDataDirectoriesField + 8 * kCertificateDirectoryIndex;
    return {{0, checksum},
            {checksum + 4, entry - checksum - 4},
            {entry + 8, certificateOffset - entry - 8}};
}
