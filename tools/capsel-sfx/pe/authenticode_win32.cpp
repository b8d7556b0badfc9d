// The Windows tool has no libcrypto: the system's CryptoAPI reads the PKCS#7
// signed data and checks the signer's signature over its content, BCrypt
// computes the image's digest, and the few DER elements between the content
// and its digest are stepped over here.
#include <windows.h>

#include <bcrypt.h>
#include <string.h>
#include <wincrypt.h>

#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/authenticode.h"

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const uint8_t kDerSequence = 0x30, kDerOid = 0x06, kDerOctetString = 0x04;

SignatureDigest Unreadable(const std::string& problem) {
    return SignatureDigest::Failure(SignatureDigest::Unreadable, problem);
}

// One DER element in [at, end): its tag and value; false when it does not fit.
struct DerElement {
    uint8_t tag = 0;
    const uint8_t* value = nullptr;
    size_t length = 0;
    const uint8_t* next = nullptr;
};

bool ReadDer(const uint8_t* at, const uint8_t* end, DerElement* e) {
    if (end - at < 2) return false;
    e->tag = at[0];
    size_t length = at[1];
    const uint8_t* p = at + 2;
    if (length & 0x80) {
        size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || (size_t)(end - p) < bytes) return false;
        length = 0;
        while (bytes--)
            length = length << 8 | *p++;
    }
    if ((size_t)(end - p) < length) return false;
    e->value = p;
    e->length = length;
    e->next = p + length;
    return true;
}

// The digest algorithms Authenticode signatures name, by the DER bytes of
// their OIDs.
const struct {
    uint8_t oid[9];
    size_t oidLength;
    const char* dotted; // as CryptoAPI names it
    const char* name;
    const wchar_t* bcrypt;
} kAlgorithms[] = {
    {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, "1.3.14.3.2.26", "sha1", BCRYPT_SHA1_ALGORITHM},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     9,
     "2.16.840.1.101.3.4.2.1",
     "sha256",
     BCRYPT_SHA256_ALGORITHM},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     9,
     "2.16.840.1.101.3.4.2.2",
     "sha384",
     BCRYPT_SHA384_ALGORITHM},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     9,
     "2.16.840.1.101.3.4.2.3",
     "sha512",
     BCRYPT_SHA512_ALGORITHM},
};

// The digest with `algorithm` of what `feed` passes to the function it is
// given; false when the system cannot compute it.
bool Digest(const wchar_t* algorithm,
            const std::function<void(const std::function<void(const uint8_t*, size_t)>&)>& feed,
            std::vector<uint8_t>* digest) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD length = 0;
    ULONG got = 0;
    bool ok = BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) == 0 &&
              BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, (PUCHAR)&length, sizeof length, &got,
                                0) == 0 &&
              BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    if (ok) {
        feed([&](const uint8_t* bytes, size_t count) {
            ok = ok && BCryptHashData(hash, (PUCHAR)bytes, (ULONG)count, 0) == 0;
        });
        digest->resize(length);
        ok = ok && BCryptFinishHash(hash, digest->data(), length, 0) == 0;
    }
    if (hash) BCryptDestroyHash(hash);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
    return ok;
}

// A parameter of the decoded message, as bytes; empty when it has none.
std::vector<uint8_t> MessageParameter(HCRYPTMSG msg, DWORD parameter) {
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, parameter, 0, nullptr, &size) || size == 0) return {};
    std::vector<uint8_t> value(size);
    if (!CryptMsgGetParam(msg, parameter, 0, value.data(), &size)) return {};
    value.resize(size);
    return value;
}

// Whether the signer signed `signedBytes` (the content's value): the
// messageDigest among the signed attributes is their digest, and the
// signer's signature over those attributes holds, with the signer's
// certificate from the message itself (its chain is not looked at). The
// first half is done here: CryptMsgControl under Wine checks the signature
// alone.
bool SignerSigned(HCRYPTMSG msg, const uint8_t* signedBytes, size_t signedLength) {
    std::vector<uint8_t> info = MessageParameter(msg, CMSG_SIGNER_INFO_PARAM);
    if (info.size() < sizeof(CMSG_SIGNER_INFO)) return false;
    const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
    const wchar_t* algorithm = nullptr;
    for (const auto& a : kAlgorithms)
        if (signer->HashAlgorithm.pszObjId && !strcmp(signer->HashAlgorithm.pszObjId, a.dotted))
            algorithm = a.bcrypt;
    const CRYPT_ATTR_BLOB* attribute = nullptr;
    for (DWORD i = 0; i < signer->AuthAttrs.cAttr; i++) {
        const CRYPT_ATTRIBUTE& a = signer->AuthAttrs.rgAttr[i];
        if (!strcmp(a.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) && a.cValue == 1)
            attribute = &a.rgValue[0];
    }
    DerElement expected;
    std::vector<uint8_t> digest;
    if (!algorithm || !attribute ||
        !ReadDer(attribute->pbData, attribute->pbData + attribute->cbData, &expected) ||
        expected.tag != kDerOctetString ||
        !Digest(
            algorithm,
            [&](const std::function<void(const uint8_t*, size_t)>& add) {
                add(signedBytes, signedLength);
            },
            &digest) ||
        digest.size() != expected.length || memcmp(digest.data(), expected.value, expected.length))
        return false;

    std::vector<uint8_t> certInfo = MessageParameter(msg, CMSG_SIGNER_CERT_INFO_PARAM);
    if (certInfo.empty()) return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
    if (!store) return false;
    PCCERT_CONTEXT cert = CertGetSubjectCertificateFromStore(
        store, kEncoding, reinterpret_cast<PCERT_INFO>(certInfo.data()));
    bool ok = cert && CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo);
    if (cert) CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    return ok;
}

SignatureDigest Read(HCRYPTMSG msg, const std::vector<uint8_t>& der, const ByteFeed& covered) {
    DWORD type = 0, typeSize = sizeof type;
    if (!CryptMsgUpdate(msg, der.data(), (DWORD)der.size(), TRUE) ||
        !CryptMsgGetParam(msg, CMSG_TYPE_PARAM, 0, &type, &typeSize) || type != CMSG_SIGNED)
        return Unreadable("its first entry is not PKCS#7 signed data");
    std::vector<uint8_t> contentType = MessageParameter(msg, CMSG_INNER_CONTENT_TYPE_PARAM);
    std::vector<uint8_t> content = MessageParameter(msg, CMSG_CONTENT_PARAM);
    contentType.push_back(0);
    if (strcmp((const char*)contentType.data(), kSpcIndirectDataContent) != 0 || content.empty())
        return Unreadable("the signed content is not an Authenticode digest");

    // SpcIndirectDataContent: step over its data to the DigestInfo, then its
    // AlgorithmIdentifier's OID and the digest.
    const uint8_t* end = content.data() + content.size();
    DerElement spc, data, digestInfo, algorithm, oid, digest;
    bool shaped = ReadDer(content.data(), end, &spc) && spc.tag == kDerSequence &&
                  ReadDer(spc.value, spc.next, &data) &&
                  ReadDer(data.next, spc.next, &digestInfo) && digestInfo.tag == kDerSequence &&
                  ReadDer(digestInfo.value, digestInfo.next, &algorithm) &&
                  algorithm.tag == kDerSequence && ReadDer(algorithm.value, algorithm.next, &oid) &&
                  oid.tag == kDerOid && ReadDer(algorithm.next, digestInfo.next, &digest) &&
                  digest.tag == kDerOctetString;
    if (!shaped) return Unreadable("the signed content holds no digest that can be read");
    const wchar_t* bcrypt = nullptr;
    SignatureDigest d;
    for (const auto& a : kAlgorithms)
        if (oid.length == a.oidLength && memcmp(oid.value, a.oid, a.oidLength) == 0) {
            bcrypt = a.bcrypt;
            d.algorithm = a.name;
        }
    if (!bcrypt) return Unreadable("its digest algorithm is not one this capsel-sfx computes");
    if (!SignerSigned(msg, spc.value, spc.length))
        return SignatureDigest::Failure(
            SignatureDigest::Differs,
            "the signer's signature does not cover the digest the signature holds");

    std::vector<uint8_t> computed;
    if (!Digest(bcrypt, covered, &computed))
        return Unreadable("the system cannot compute its " + d.algorithm + " digest");
    bool same = computed.size() == digest.length &&
                memcmp(computed.data(), digest.value, digest.length) == 0;
    d.result = same ? SignatureDigest::Matches : SignatureDigest::Differs;
    if (!same) d.problem = "the image's " + d.algorithm + " digest is not the one that was signed";
    return d;
}

} // namespace

SignatureDigest CheckSignedDigest(const std::vector<uint8_t>& der, const ByteFeed& covered) {
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    if (!msg) return Unreadable("the system cannot read PKCS#7 messages");
    SignatureDigest d = Read(msg, der, covered);
    CryptMsgClose(msg);
    return d;
}

std::string Sha256Hex(const ByteFeed& feed) {
    std::vector<uint8_t> digest;
    if (!Digest(BCRYPT_SHA256_ALGORITHM, feed, &digest))
        throw ToolError("the system cannot compute SHA-256");
    return HexDigits(digest.data(), digest.size());
}
