#include "codec/crc32_fold.h"

#ifdef CAPSEL_CRC_FOLD
#include <immintrin.h>

#include "codec/crc32.h"

bool crcFoldAvailable;

void CheckCrcFold() {
    __builtin_cpu_init();
    crcFoldAvailable = __builtin_cpu_supports("pclmul");
}

namespace {

// Multiplies both halves of x by their constant (x^n mod P for the distance
// folded over, bit-reflected) and adds the products: a 128-bit value that
// leaves the same remainder once the distance is made up.
__attribute__((target("pclmul"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128((const __m128i*)p);
}

} // namespace

__attribute__((target("pclmul"))) uint32_t CrcUpdateFold(uint32_t crc, const uint8_t* data,
                                                         uint32_t count) {
    // Low halves move 64 bytes further (k1), high halves 64 bytes less 8 (k2);
    // the same for 16 bytes with k3 and k4.
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    // The running value joins the first four bytes: from there on the
    // remainder of the whole is that of the data alone.
    __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128((int)crc));
    __m128i x1 = Load(data + 16);
    __m128i x2 = Load(data + 32);
    __m128i x3 = Load(data + 48);
    data += 64;
    count -= 64;
    for (; count >= 64; count -= 64, data += 64) {
        x0 = _mm_xor_si128(Fold(x0, k1k2), Load(data));
        x1 = _mm_xor_si128(Fold(x1, k1k2), Load(data + 16));
        x2 = _mm_xor_si128(Fold(x2, k1k2), Load(data + 32));
        x3 = _mm_xor_si128(Fold(x3, k1k2), Load(data + 48));
    }
    __m128i x = _mm_xor_si128(Fold(x0, k3k4), x1);
    x = _mm_xor_si128(Fold(x, k3k4), x2);
    x = _mm_xor_si128(Fold(x, k3k4), x3);
    for (; count >= 16; count -= 16, data += 16)
        x = _mm_xor_si128(Fold(x, k3k4), Load(data));
    // What is left is sixteen bytes whose remainder, run on from zero, is the
    // remainder so far.
    uint8_t rest[16];
    _mm_storeu_si128((__m128i*)rest, x);
    return CrcUpdateTables(CrcUpdateTables(0, rest, 16), data, count);
}
#endif
