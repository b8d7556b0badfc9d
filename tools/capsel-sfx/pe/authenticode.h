// Whether a signed image is still the file that was signed: the Authenticode
// digest of the image, computed here, against the digest the signature holds.
// Only the digest is checked (and that the signer signed it); whom the
// certificate belongs to and whether anyone trusts it is not looked at.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "image/pe_headers.h"
#include "tools/capsel-sfx/host/file_io.h"

// The bytes the digest covers, in order: the whole file in front of the
// certificate table except the header checksum and the certificate table's
// directory entry, which signing writes. (The digest is specified over the
// headers, then the sections by file offset, then what follows them; for an
// image whose sections lie end to end after the headers, as in every image
// the builder makes and every one a linker writes, that is the same bytes.)
struct DigestRange {
    uint64_t offset;
    uint64_t size;
};
// `directories` is where the optional header's data directories begin (a
// PE32+ file's lie further on).
std::vector<DigestRange> AuthenticodeRanges(uint32_t ntOffset, uint32_t certificateOffset,
                                            uint32_t directories = kDataDirectoriesField);

// A certificate table entry's header: dwLength, wRevision, wCertificateType.
const uint32_t kCertificateEntryHeader = 8;

// The signature in the table's first entry (a WIN_CERTIFICATE of revision 2
// holding PKCS#7 signed data): its DER bytes; empty with *problem set when
// there is none.
std::vector<uint8_t> ReadSignatureEntry(InputFile& file, uint32_t ntOffset, uint32_t offset,
                                        uint32_t size, std::string* problem);

// The same for a certificate table held in memory.
std::vector<uint8_t> SignatureInTable(const std::vector<uint8_t>& table, std::string* problem);

// Feeds the bytes the digest covers to `add`, a piece at a time.
void HashImage(InputFile& file, uint32_t ntOffset, uint32_t offset,
               const std::function<void(const uint8_t*, size_t)>& add);

// The OID of Authenticode's SpcIndirectDataContent, the signed content.
extern const char kSpcIndirectDataContent[];

struct SignatureDigest {
    enum Result {
        Matches,    // the image's digest is the one the signer signed
        Differs,    // the file changed after signing; `problem` says how it shows
        Unreadable, // no Authenticode signature that can be read; `problem` says why
    } result = Unreadable;
    std::string algorithm; // the digest's, as "sha256"
    std::string problem;

    static SignatureDigest Failure(Result result, const std::string& problem);
};

// Reads the signature in the certificate table at `offset` (`size` bytes)
// and checks its digest against the file.
SignatureDigest CheckSignatureDigest(InputFile& file, uint32_t ntOffset, uint32_t offset,
                                     uint32_t size);

// Bytes passed to the function a feed is given, a piece at a time, in order.
using ByteFeed = std::function<void(const std::function<void(const uint8_t*, size_t)>& add)>;

// The same check for a signature's DER bytes and a file that `covered`
// passes the digested bytes of (AuthenticodeRanges), for files that are read
// as a stream, such as an entry of an archive.
SignatureDigest CheckSignedDigest(const std::vector<uint8_t>& der, const ByteFeed& covered);

// Bytes as lowercase hexadecimal digits, two per byte.
std::string HexDigits(const uint8_t* bytes, size_t count);

// The SHA-256 of what `feed` passes, as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const ByteFeed& feed);
