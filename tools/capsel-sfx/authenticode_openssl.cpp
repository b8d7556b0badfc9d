// The signature is a PKCS#7 SignedData whose content is an Authenticode
// SpcIndirectDataContent:
//   SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//              messageDigest DigestInfo { AlgorithmIdentifier, OCTET STRING } }
// The signer signs that content's value (its bytes after the SEQUENCE's tag
// and length), so a digest rewritten by hand fails the signer's check.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "base/little_endian.h"
#include "tools/capsel-sfx/authenticode.h"

namespace {

const char kSpcIndirectDataContent[] = "1.3.6.1.4.1.311.2.1.4";
// The revision and type the first WIN_CERTIFICATE must carry; any other pair makes the result
// Unreadable.
const uint16_t kCertificateRevision2 = 0x0200, kCertificatePkcs7 = 0x0002;
const uint32_t kCertificateHeaderSize = 8; // dwLength, wRevision, wCertificateType

// Owned picks the matching OpenSSL free function for each pointer type, so every early return in
// CheckSignatureDigest releases what it had parsed.
struct Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

SignatureDigest Unreadable(const std::string& problem) {
    SignatureDigest d;
    d.result = SignatureDigest::Unreadable;
    d.problem = problem;
    return d;
}

// Steps over one DER element of SEQUENCE type at *p (at most `length`
// bytes): its value's start and length; false when it is not one.
bool Sequence(const unsigned char** p, long length, long* valueLength) {
    int tag = 0, xclass = 0;
    // ASN1_get_object moves *p past the tag and length to the value and sets valueLength; bit 0x80
    // of its result marks a malformed header.
    int flags = ASN1_get_object(p, valueLength, &tag, &xclass, length);
    // The caller steps over the whole element by adding valueLength to the advanced *p.
    return !(flags & 0x80) && (flags & V_ASN1_CONSTRUCTED) && tag == V_ASN1_SEQUENCE &&
           xclass == V_ASN1_UNIVERSAL;
}

} // namespace

// Reads the first certificate entry, takes the DigestInfo out of its Authenticode content, and
// checks the signer's signature over that content. It then hashes the image ranges and compares
// the result. Unreadable means the signature could not be interpreted, Differs means a signature
// or digest mismatch, and Matches means the digests are equal.
SignatureDigest CheckSignatureDigest(InputFile& file, uint32_t ntOffset, uint32_t offset,
                                     uint32_t size) {
    ERR_clear_error();
    const std::vector<DigestRange> ranges = AuthenticodeRanges(ntOffset, offset);
    // The last range starts just past the certificate directory entry and its size is offset minus
    // that start, so a table starting earlier would give a wrapped size.
    if ((uint64_t)offset < ranges.back().offset)
        return Unreadable("the certificate table lies inside the headers");
    // The table's first entry: WIN_CERTIFICATE, revision 2, PKCS#7 signed data.
    uint8_t header[kCertificateHeaderSize];
    if (size < sizeof header) return Unreadable("the certificate table is too short for an entry");
    file.ReadAt(offset, header, sizeof header);
    uint32_t length = Le32(header);
    // The length counts the 8-byte header, so it must exceed 8 and fit the table. For example,
    // length 0x2000 in a 0x1000-byte table is refused.
    if (length <= sizeof header || length > size)
        return Unreadable("its first entry's length (" + std::to_string(length) +
                          " bytes) does not fit the table");
    if (Le16(header + 4) != kCertificateRevision2 || Le16(header + 6) != kCertificatePkcs7)
        return Unreadable("its first entry is not a PKCS#7 signature (revision 2)");
    // Only this entry's DER is read; any padding up to the table's size is left out.
    std::vector<uint8_t> der(length - sizeof header);
    file.ReadAt((uint64_t)offset + sizeof header, der.data(), der.size());

    const unsigned char* p = der.data();
    Owned<PKCS7> p7(d2i_PKCS7(nullptr, &p, (long)der.size()));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents)
        return Unreadable("its first entry is not PKCS#7 signed data");
    PKCS7* content = p7->d.sign->contents;
    char type[64] = "";
    OBJ_obj2txt(type, sizeof type, content->type, 1);
    ASN1_TYPE* other = content->d.other;
    // OBJ_obj2txt with 1 gives the dotted OID, so the comparison does not depend on OpenSSL
    // knowing the name.
    if (strcmp(type, kSpcIndirectDataContent) != 0 || !other || other->type != V_ASN1_SEQUENCE ||
        !other->value.sequence)
        return Unreadable("the signed content is not an Authenticode digest");

    // SpcIndirectDataContent: step over its data to the DigestInfo.
    const unsigned char* spc = other->value.sequence->data;
    const long spcLength = other->value.sequence->length;
    const unsigned char* at = spc;
    long valueLength = 0, dataLength = 0;
    const unsigned char* data = nullptr;
    // The sequence's data starts with the SEQUENCE's own tag and length; after this step, value
    // points at the contents, which are the bytes the signer signed.
    bool shaped = Sequence(&at, spcLength, &valueLength);
    const unsigned char* value = at;
    if (shaped) {
        data = at;
        // The remaining length excludes the outer header bytes that were already consumed.
        shaped = Sequence(&data, spcLength - (at - spc), &dataLength);
    }
    Owned<X509_SIG> digestInfo;
    if (shaped) {
        // Skipping the whole data element lands on the DigestInfo that follows it.
        const unsigned char* d = data + dataLength;
        digestInfo.reset(d2i_X509_SIG(nullptr, &d, spcLength - (data + dataLength - spc)));
    }
    if (!digestInfo) return Unreadable("the signed content holds no digest that can be read");
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &expected);
    const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
    char name[80] = "";
    // With 0, OpenSSL gives a name when it knows the OID, else the dotted form, for the messages.
    OBJ_obj2txt(name, sizeof name, algorithm->algorithm, 0);
    if (!md) return Unreadable("its digest algorithm " + std::string(name) + " is not known here");

    // The signer's signature over the content; no certificate chain is built.
    Owned<BIO> signedBytes(BIO_new_mem_buf(value, (int)(spcLength - (value - spc))));
    // PKCS7_NOVERIFY checks only the signer's signature, not its chain. PKCS7_BINARY keeps the
    // bytes from text translation.
    if (!signedBytes || PKCS7_verify(p7.get(), nullptr, nullptr, signedBytes.get(), nullptr,
                                     PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        // Emptying the error queue keeps this expected failure from reaching later OpenSSL calls.
        ERR_clear_error();
        SignatureDigest d;
        d.result = SignatureDigest::Differs;
        d.algorithm = OBJ_nid2ln(EVP_MD_get_type(md));
        d.problem = "the signer's signature does not cover the digest the signature holds";
        return d;
    }

    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return Unreadable("its digest algorithm " + std::string(name) + " cannot be computed");
    // A 1 MiB buffer is reused: a 2.5 MiB range is read and hashed as 1, 1 and 0.5 MiB.
    std::vector<uint8_t> buffer(1 << 20);
    for (const DigestRange& r : ranges) {
        for (uint64_t done = 0; done < r.size;) {
            size_t count = (size_t)std::min<uint64_t>(buffer.size(), r.size - done);
            file.ReadAt(r.offset + done, buffer.data(), count);
            EVP_DigestUpdate(ctx.get(), buffer.data(), count);
            done += count;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestLength);
    SignatureDigest d;
    d.algorithm = OBJ_nid2ln(EVP_MD_get_type(md));
    // A signed digest of another length never matches, even when it shares a prefix with the
    // computed one.
    bool same =
        (int)digestLength == expected->length && memcmp(digest, expected->data, digestLength) == 0;
    d.result = same ? SignatureDigest::Matches : SignatureDigest::Differs;
    if (!same) d.problem = "the image's " + d.algorithm + " digest is not the one that was signed";
    return d;
}
