// The Windows tool has no libcrypto to read the signature with: it says so
// rather than vouch for a digest it has not computed.
#include "tools/capsel-sfx/authenticode.h"

SignatureDigest CheckSignatureDigest(InputFile&, uint32_t, uint32_t, uint32_t) {
    return SignatureDigest();
}
