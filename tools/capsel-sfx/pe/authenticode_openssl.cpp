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

#include <memory>

#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/authenticode.h"

namespace {

// Picks each OpenSSL type's own free function, so an Owned<T> is released on every return path.
struct Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

SignatureDigest Unreadable(const std::string& problem) {
    return SignatureDigest::Failure(SignatureDigest::Unreadable, problem);
}

// Steps over one DER element of SEQUENCE type at *p (at most `length`
// bytes): its value's start and length; false when it is not one.
bool Sequence(const unsigned char** p, long length, long* valueLength) {
    int tag = 0, xclass = 0;
    // ASN1_get_object sets 0x80 in its result on a malformed header; otherwise it moves *p past
    // the tag and length to the value.
    int flags = ASN1_get_object(p, valueLength, &tag, &xclass, length);
    return !(flags & 0x80) && (flags & V_ASN1_CONSTRUCTED) && tag == V_ASN1_SEQUENCE &&
           xclass == V_ASN1_UNIVERSAL;
}

} // namespace

SignatureDigest CheckSignedDigest(const std::vector<uint8_t>& der, const ByteFeed& covered) {
    // Errors left on OpenSSL's queue by earlier calls are dropped before this check adds its own.
    ERR_clear_error();

    const unsigned char* p = der.data();
    Owned<PKCS7> p7(d2i_PKCS7(nullptr, &p, (long)der.size()));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents)
        return Unreadable("its first entry is not PKCS#7 signed data");
    PKCS7* content = p7->d.sign->contents;
    char type[64] = "";
    // The 1 asks for the dotted numeric form, which is what kSpcIndirectDataContent holds.
    OBJ_obj2txt(type, sizeof type, content->type, 1);
    ASN1_TYPE* other = content->d.other;
    if (strcmp(type, kSpcIndirectDataContent) != 0 || !other || other->type != V_ASN1_SEQUENCE ||
        !other->value.sequence)
        return Unreadable("the signed content is not an Authenticode digest");

    // SpcIndirectDataContent: step over its data to the DigestInfo.
    const unsigned char* spc = other->value.sequence->data;
    // The ASN1_TYPE holds the SEQUENCE's whole encoding, tag and length included, which is why its
    // header is stepped over first.
    const long spcLength = other->value.sequence->length;
    const unsigned char* at = spc;
    long valueLength = 0, dataLength = 0;
    const unsigned char* data = nullptr;
    bool shaped = Sequence(&at, spcLength, &valueLength);
    // The SEQUENCE's value, the bytes the signer signed.
    const unsigned char* value = at;
    if (shaped) {
        data = at;
        // Moves data to the value of the data element, so data + dataLength is that element's end,
        // where the DigestInfo begins.
        shaped = Sequence(&data, spcLength - (at - spc), &dataLength);
    }
    Owned<X509_SIG> digestInfo;
    if (shaped) {
        const unsigned char* d = data + dataLength;
        // The DigestInfo may use only what is left of the content after the data element.
        digestInfo.reset(d2i_X509_SIG(nullptr, &d, spcLength - (data + dataLength - spc)));
    }
    if (!digestInfo) return Unreadable("the signed content holds no digest that can be read");
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &expected);
    // Null when this OpenSSL build does not know the algorithm.
    const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
    char name[80] = "";
    // The 0 gives the short name where one is known, for the messages.
    OBJ_obj2txt(name, sizeof name, algorithm->algorithm, 0);
    if (!md) return Unreadable("its digest algorithm " + std::string(name) + " is not known here");

    // The signer's signature over the content; no certificate chain is built.
    Owned<BIO> signedBytes(BIO_new_mem_buf(value, (int)(spcLength - (value - spc))));
    // The signed bytes are passed as detached content; PKCS7_NOVERIFY skips the certificate chain
    // and PKCS7_BINARY keeps the bytes untranslated.
    if (!signedBytes || PKCS7_verify(p7.get(), nullptr, nullptr, signedBytes.get(), nullptr,
                                     PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        // The failed check leaves errors on the queue; they are cleared so they do not reach later
        // calls.
        ERR_clear_error();
        SignatureDigest d;
        d.result = SignatureDigest::Differs;
        // The algorithm is named even on failure, as the caller may show it.
        d.algorithm = OBJ_nid2ln(EVP_MD_get_type(md));
        d.problem = "the signer's signature does not cover the digest the signature holds";
        return d;
    }

    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return Unreadable("its digest algorithm " + std::string(name) + " cannot be computed");
    // The covered bytes are digested in the order the feed passes them.
    covered([&](const uint8_t* bytes, size_t count) { EVP_DigestUpdate(ctx.get(), bytes, count); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestLength);
    SignatureDigest d;
    d.algorithm = OBJ_nid2ln(EVP_MD_get_type(md));
    bool same =
        (int)digestLength == expected->length && memcmp(digest, expected->data, digestLength) == 0;
    d.result = same ? SignatureDigest::Matches : SignatureDigest::Differs;
    if (!same) d.problem = "the image's " + d.algorithm + " digest is not the one that was signed";
    return d;
}

std::string Sha256Hex(const ByteFeed& feed) {
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ToolError("OpenSSL cannot compute SHA-256");
    // The SHA-256 result is 32 bytes, so HexDigits returns 64 digits.
    feed([&](const uint8_t* bytes, size_t count) { EVP_DigestUpdate(ctx.get(), bytes, count); });
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return HexDigits(digest, length);
}
