// The Inflater: decodes one raw Deflate stream (RFC 1951: no zlib or gzip
// wrapper, no checksum) from an InflateInput into an InflateOutput, through a
// flat buffer: 32 KiB of history, then the output area (kOutputAreaSize).
// Matches read back into the history without any wrap; when the output area
// fills, it is flushed and its last 32 KiB are moved down to become the
// history.
//
// What it costs: the buffer (the history, the output area and 16 spare bytes)
// and about 16 KB of lookup tables, all static (per thread in the copy that
// codec/inflate_thread.cpp makes). Nothing is allocated, so decoding can never
// run out of memory. Input is taken only through the InflateInput handed in (its cursor
// and its refill), output leaves only through its InflateOutput's flush, a
// whole output area at a time (and the rest at the end of the stream). The
// decoder includes nothing of its callers.
//
// Results: 0 the final block ended; 1 invalid data (a code no symbol owns, a
// stored length whose complement does not match, more than 286 literal/length
// or 30 distance codes, a repeat past the declared code lengths, an incomplete
// code other than a single one-bit code, a lookup in a code without any
// symbol, or input that ended before the stream did); 2 a block of type 3 or
// an over-subscribed code. On a failure the bytes already flushed stay
// flushed and the bytes still in the window are dropped.
//
// What it leaves out: preset dictionaries, checksums, streaming across calls.
// The window is not cleared between streams: a distance that reaches back
// before the start of a stream reads what an earlier stream left there (zeros
// at first), modulo 32768. Output byte n of a stream always sits at an output
// area offset equal to n modulo the area's size (a move down is by exactly
// that size), and a new stream first copies the bytes its predecessor wrote
// since the last move down into the history, each at its offset modulo 32768:
// so the history always holds, at each offset, the last byte written there,
// as a 32 KiB ring would.
#include "codec/inflate.h"

#include <stddef.h>
#include <string.h>

namespace {

// ---------------------------------------------------------------------------
// Format notes (RFC 1951)
//
// A stream is a sequence of blocks. Each begins with a 3-bit header: 1 bit
// "final block", then 2 bits of type: 0 stored, 1 fixed Huffman codes, 2
// dynamic Huffman codes, 3 reserved (refused).
//
// Bits are packed from the least significant bit of each byte up. Fields such
// as lengths and extra bits are read LSB first; Huffman codes are packed MSB
// first. Our lookup tables are indexed by the code bits in arrival order (the
// canonical code bit-reversed), so the decoder never reverses anything.
//
// Literal/length alphabet: 0-255 literal bytes, 256 end of block, 257-285
// match lengths 3-258 (a base plus 0-5 extra bits). The fixed code also
// assigns 286 and 287, which must never appear. Distance alphabet: 0-29,
// distances 1-32768 (a base plus 0-13 extra bits); the fixed code assigns 5-bit
// codes to 30 symbols, so patterns 30 and 31 are unowned.
//
// No code is longer than 15 bits. A dynamic block sends its two codes as code
// lengths, themselves Huffman-coded with a code over 19 symbols (lengths 0-15
// and three repeat instructions 16, 17, 18) whose own 3-bit lengths come in
// the fixed order below.

const unsigned kMaxCodeBits = 15;
const unsigned kMaxLitLenCodes = 286;   // 256 literals + end of block + 29 lengths
const unsigned kMaxDistCodes = 30;      // 30 distance symbols reach 32768
const unsigned kFixedLitLenCodes = 288; // the fixed code's 286 and 287 are unused
const unsigned kPrecodeCodes = 19;      // code-length alphabet: 0-15, 16, 17, 18
const unsigned kMaxMatch = 258;
const unsigned kEndOfBlock = 256;
const unsigned kFirstLength = 257;

// The order in which a dynamic header sends the 3-bit code-length code lengths:
// the symbols likely to be unused come last, so HCLEN can cut them off.
const uint8_t kPrecodeOrder[kPrecodeCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

// Lengths for symbols 257-287: base and number of extra bits. 286 and 287 get
// 99 extra bits: the mark of an invalid symbol.
const uint16_t kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                  17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                  99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Distances for symbols 0-29.
const uint16_t kDistBase[kMaxDistCodes] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[kMaxDistCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// ---------------------------------------------------------------------------
// Lookup tables
//
// One lookup with the next rootBits input bits yields an entry of 32 bits:
//   bits 0-7    bits to drop for the whole symbol: its code, plus the extra
//               bits of a length or distance (a link: the root bits)
//   bits 8-11   the code's own length at this level, where its extra bits
//               begin (a link: the subtable's width in bits)
//   bit 12      end of block
//   bit 13      link: decode bits 8-11 more bits in the subtable at the value
//   bit 14      no symbol owns this code: invalid data
//   bits 16-30  value: the byte, base or symbol, or where the subtable starts
//   bit 31      a literal byte (or a code-length symbol)
// The decoder tests the sign first, for literals; then one test of bits 12-14
// sets everything else apart from a length or distance. Codes longer than
// rootBits have a subtable each per root prefix, placed in the same array
// behind the root table; one level of subtables is enough since rootBits + the
// widest subtable never exceeds 15.

const uint32_t kEndOfBlockFlag = 1u << 12;
const uint32_t kLinkFlag = 1u << 13;
const uint32_t kInvalidFlag = 1u << 14;
const uint32_t kExceptionalFlags = kEndOfBlockFlag | kLinkFlag | kInvalidFlag;
const uint32_t kLiteralFlag = 1u << 31;
const uint8_t kInvalidExtra = 99; // the extra-bit count of the fixed code's 286 and 287

const unsigned kLitLenRootBits = 11;
const unsigned kDistRootBits = 8;
const unsigned kPrecodeRootBits = 7; // code-length codes are at most 7 bits long

// Table sizes. Only complete codes get subtables (an incomplete code is either
// refused unbuilt or has no code longer than the root). In a complete code the
// codes below one root prefix form a complete code of their own; if its
// subtable is w bits wide, some code there is w bits longer than the root, and
// a complete code w deep has at least w + 1 codes. So a subtable never holds
// more than 2^w / (w + 1) entries per code: at most 16/5 per literal/length
// code (w <= 4) and 128/8 per distance code (w <= 7).
const uint32_t kLitLenTableSize = (1u << kLitLenRootBits) + kMaxLitLenCodes * 16 / 5 + 1;
const uint32_t kDistTableSize = (1u << kDistRootBits) + kMaxDistCodes * 128 / 8;
const uint32_t kPrecodeTableSize = 1u << kPrecodeRootBits;

inline uint32_t MakeEntry(uint32_t flags, unsigned value, unsigned codeBits, unsigned extraBits) {
    return flags | value << 16 | codeBits << 8 | (codeBits + extraBits);
}
inline unsigned EntryConsume(uint32_t e) {
    return e & 0xFF;
}
inline unsigned EntryCodeBits(uint32_t e) {
    return (e >> 8) & 0xF;
}
inline unsigned EntryExtraBits(uint32_t e) {
    return EntryConsume(e) - EntryCodeBits(e);
}
inline unsigned EntryValue(uint32_t e) {
    return (e >> 16) & 0x7FFF;
}
// The value of an entry that is known not to be a literal.
inline unsigned EntryBase(uint32_t e) {
    return e >> 16;
}
inline bool IsLiteral(uint32_t e) {
    return (int32_t)e < 0;
}

// ---------------------------------------------------------------------------
// Decoder state: one stream at a time.

// The bit buffer is a machine word: 32 bits on the stub's target, 64 on hosts.
// CAPSEL_INFLATE_NARROW_BUFFER forces 32 bits, to test the stub's loop on a host.
#ifdef CAPSEL_INFLATE_NARROW_BUFFER
typedef uint32_t BitBuffer;
#else
typedef size_t BitBuffer;
#endif
const unsigned kBufferBits = sizeof(BitBuffer) * 8;

struct Inflater {
    BitBuffer bitBuffer;   // input bits not yet used, the next one at bit 0
    unsigned bitCount;     // how many bits of bitBuffer are valid
    unsigned overrunBits;  // zero bits fed in after the input ended
    uint32_t windowPos;    // where the next output byte goes in the output area
    bool fixedTablesBuilt; // the tables hold the fixed codes
    // The input's cursor, kept here while a stream decodes (so that the loops
    // work on the decoder's own state) and handed back around each refill.
    const uint8_t* next;
    uint32_t available;
    InflateInput* input;
    InflateOutput* output;
};

// The copy for threads (codec/inflate_thread.cpp) gives each thread a decoder
// of its own: the state below is then per thread, and a stream's history is
// what the streams before it on the same thread left.
#ifdef CAPSEL_INFLATE_THREAD_COPY
#define INFLATER_STATE thread_local
#else
#define INFLATER_STATE
#endif

INFLATER_STATE Inflater s;
// 32768 bytes of history, the output area and 16 spare, kept for the life of
// the process (of the thread).
INFLATER_STATE uint8_t window[kWindowSize + kOutputAreaSize + 16];
inline uint8_t* OutputArea() {
    return window + kWindowSize;
}

INFLATER_STATE uint32_t litLenTable[kLitLenTableSize];
INFLATER_STATE uint32_t distTable[kDistTableSize];
INFLATER_STATE uint32_t precodeTable[kPrecodeTableSize];
// Code lengths of one block: literal/length codes, then distance codes.
INFLATER_STATE uint8_t codeLengths[kFixedLitLenCodes + kMaxDistCodes];
// Symbols ordered by code length, for the table builder.
INFLATER_STATE uint16_t sortedSymbols[kFixedLitLenCodes];

inline BitBuffer Mask(unsigned n) {
    return ((BitBuffer)1 << n) - 1;
}

// ---------------------------------------------------------------------------
// Building a lookup table from code lengths
//
// Canonical Huffman codes: codes are handed out in order of length, and within
// one length in order of symbol, each code one more than the previous, shifted
// left when the length grows. We walk them as a bit-reversed counter, which is
// the order the bits arrive in.

// Builds the table of the code given by lengths[0..n). Symbols below `simple`
// are literals (256 the end of block); from `simple` up they take base and
// extra bits from the two tables. Returns 0 for a complete code, a single
// one-bit code, or no code at all (then every lookup finds an invalid entry);
// 1 for an incomplete code; 2 for an over-subscribed one. An incomplete code
// is built only when no code is longer than rootBits (the fixed distance
// code), its unowned patterns marked invalid; otherwise the table is left
// unusable.
int BuildTable(uint32_t* table, uint32_t capacity, const uint8_t* lengths, unsigned n,
               unsigned rootBits, unsigned simple, const uint16_t* base, const uint8_t* extra) {
    uint16_t count[kMaxCodeBits + 1];
    uint16_t offset[kMaxCodeBits + 2];
    memset(count, 0, sizeof count);
    for (unsigned sym = 0; sym < n; sym++)
        count[lengths[sym]]++;
    unsigned maxLen = kMaxCodeBits;
    while (maxLen && !count[maxLen])
        maxLen--;
    const uint32_t rootSize = 1u << rootBits;

    // Kraft's inequality, counted in codes still free at each length.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; len++) {
        left = 2 * left - count[len];
        if (left < 0) return 2;
    }
    int result = 0;
    if (left > 0) {
        // A single one-bit code is allowed (a block may use one distance, or
        // none); any other gap in the code is not.
        if (maxLen > 1) result = 1;
        if (result && maxLen > rootBits) return 1;
        // The gaps read as invalid; with no code at all that is every lookup.
        uint32_t invalid = MakeEntry(kInvalidFlag, 0, maxLen, 0);
        for (uint32_t i = 0; i < rootSize; i++)
            table[i] = invalid;
        if (maxLen == 0) return 0;
    }

    offset[1] = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; len++)
        offset[len + 1] = offset[len] + count[len];
    for (unsigned sym = 0; sym < n; sym++)
        if (lengths[sym]) sortedSymbols[offset[lengths[sym]]++] = (uint16_t)sym;

    uint32_t code = 0;        // the current code, bit-reversed
    uint32_t next = rootSize; // where the next subtable goes
    uint32_t subPrefix = ~0u; // the root prefix of the current subtable
    uint32_t subStart = 0;
    unsigned subBits = 0;
    const uint16_t* sym = sortedSymbols;
    for (unsigned len = 1; len <= maxLen; len++) {
        // count[] from here on: codes of each length not yet placed.
        for (; count[len]; count[len]--) {
            unsigned symbol = *sym++;
            // A subtable's entries count only the bits past the root.
            unsigned codeBits = len <= rootBits ? len : len - rootBits;
            uint32_t entry;
            if (symbol == kEndOfBlock && symbol < simple)
                entry = MakeEntry(kEndOfBlockFlag, 0, codeBits, 0);
            else if (symbol < simple)
                entry = MakeEntry(kLiteralFlag, symbol, codeBits, 0);
            else if (extra[symbol - simple] == kInvalidExtra)
                entry = MakeEntry(kInvalidFlag, 0, codeBits, 0);
            else
                entry = MakeEntry(0, base[symbol - simple], codeBits, extra[symbol - simple]);

            if (len <= rootBits) {
                for (uint32_t i = code; i < rootSize; i += 1u << len)
                    table[i] = entry;
            } else {
                uint32_t prefix = code & (rootSize - 1);
                if (prefix != subPrefix) {
                    // A new subtable: as narrow as possible, but wide enough that the
                    // shortest codes still to come fill it.
                    subPrefix = prefix;
                    subBits = len - rootBits;
                    int room = 1 << subBits;
                    for (;;) {
                        room -= count[rootBits + subBits];
                        if (room <= 0 || rootBits + subBits == maxLen) break;
                        subBits++;
                        room <<= 1;
                    }
                    if (next + (1u << subBits) > capacity) return 2; // cannot happen, see sizes
                    subStart = next;
                    next += 1u << subBits;
                    table[prefix] = kLinkFlag | subStart << 16 | subBits << 8 | rootBits;
                }
                for (uint32_t i = code >> rootBits; i < (1u << subBits); i += 1u << codeBits)
                    table[subStart + i] = entry;
            }

            // Next code of this length, counting with the bit order reversed.
            uint32_t bit = 1u << (len - 1);
            while (code & bit)
                bit >>= 1;
            code = bit ? (code & (bit - 1)) | bit : 0;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Careful bit input
//
// These functions keep the decoder state in `s` and take input one byte at a
// time, refilling the input when it is empty. When the input has ended
// they feed zero bytes and count them in overrunBits: a decoder that has
// consumed any of them (Overran) has read past its stream and stops with 1.
// This bounds every loop: at most one symbol is decoded from made-up bits.
//
// Bits above bitCount in bitBuffer are either zero or the low bits of the byte
// at the input's cursor (left by a wide refill, see the fast loop), so ORing that
// byte in again changes nothing.

// Takes the cursor the input's refill gives (the old one is used up).
uint32_t Refill() {
    InflateInput* input = s.input;
    s.available = input->refill(input);
    s.next = input->next;
    return s.available;
}

void PullByte() {
    BitBuffer byte = 0;
    if (s.available || Refill()) {
        byte = *s.next++;
        s.available--;
    } else {
        s.overrunBits += 8;
    }
    s.bitBuffer |= byte << s.bitCount;
    s.bitCount += 8;
}

inline void DropBits(unsigned n) {
    s.bitBuffer >>= n;
    s.bitCount -= n;
}

// The next n bits (n <= 16), first bit lowest.
unsigned GetBits(unsigned n) {
    while (s.bitCount < n)
        PullByte();
    unsigned value = (unsigned)(s.bitBuffer & Mask(n));
    DropBits(n);
    return value;
}

inline bool Overran() {
    return s.bitCount < s.overrunBits;
}

// Decodes one symbol, pulling a byte only when the code found so far is
// longer than the bits at hand (so no byte is taken that the code does not
// need). Returns the entry, its code taken and its extra bits not; a link is
// resolved, an invalid entry is left to the caller.
uint32_t DecodeCareful(const uint32_t* table, unsigned rootBits) {
    for (;;) {
        uint32_t e = table[s.bitBuffer & Mask(rootBits)];
        unsigned used = EntryCodeBits(e);
        if (e & kLinkFlag) {
            e = table[EntryValue(e) + ((s.bitBuffer >> rootBits) & Mask(EntryCodeBits(e)))];
            used = rootBits + EntryCodeBits(e);
        }
        if (used <= s.bitCount) {
            DropBits(used);
            return e;
        }
        PullByte();
    }
}

// ---------------------------------------------------------------------------
// Window output

// A full output area is flushed, and its last 32 KiB become the history.
inline void FlushIfFull() {
    if (s.windowPos == kOutputAreaSize) {
        s.output->flush(s.output, OutputArea(), kOutputAreaSize);
        memcpy(window, OutputArea() + kOutputAreaSize - kWindowSize, kWindowSize);
        s.windowPos = 0;
    }
}

inline void PutByte(unsigned byte) {
    OutputArea()[s.windowPos++] = (uint8_t)byte;
    FlushIfFull();
}

// A back-reference near the output area's end: copied in pieces that stop
// at the end, flushing whenever it fills. A distance of at most 32768 never
// reaches before the history.
void CopyCareful(uint32_t dist, uint32_t len) {
    while (len) {
        uint32_t piece = kOutputAreaSize - s.windowPos;
        if (piece > len) piece = len;
        len -= piece;
        uint8_t* dst = OutputArea() + s.windowPos;
        const uint8_t* src = dst - dist;
        s.windowPos += piece;
        while (piece--)
            *dst++ = *src++;
        FlushIfFull();
    }
}

inline void Copy8(uint8_t* to, const uint8_t* from) {
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
}

// A back-reference in the fast loop. Nothing from `to` on is history (that
// lies below), so the copy goes on in whole words past the match's end, which
// the fast loop's room allows.
inline void CopyMatch(uint8_t* to, uint32_t dist, uint32_t len) {
    const uint8_t* from = to - dist;
    uint8_t* const end = to + len;
    if (dist < 8) {
        if (dist == 1) {
            memset(to, *from, len);
            return;
        }
        // A short period: lay down the first repeats byte by byte, until the
        // copy can go on from a multiple of the period that is 8 or more.
        uint32_t period = dist * ((8 + dist - 1) / dist);
        for (uint32_t i = 0; i < period; i++)
            to[i] = from[i];
        to += period;
        from = to - period;
    } else if (kBufferBits >= 64) {
        // Most matches are short: on 64-bit hosts the first 40 bytes go
        // without a test (the stub keeps the smaller loop).
        Copy8(to, from);
        Copy8(to + 8, from + 8);
        Copy8(to + 16, from + 16);
        Copy8(to + 24, from + 24);
        Copy8(to + 32, from + 32);
        to += 40;
        from += 40;
    }
    // A word never reads what it writes itself.
    while (to < end) {
        Copy8(to, from);
        to += 8;
        from += 8;
    }
}

// ---------------------------------------------------------------------------
// Compressed block data: literals and matches until the end of block.

// Fast loop invariants. The loop runs while
//   - at least kFastInput bytes are buffered at `in`, and
//   - the output area has room for a step's literals, the longest match and
//     one byte more (out + kMaxRunLiterals + 258 < its end), so it never fills
//     inside the loop, and a match copy, which writes whole words up to 40
//     bytes from the match's start or 7 bytes past its end, stays inside the
//     buffer (its 16 spare bytes).
// A refill loads one whole word from `in`, ORs it in above the valid bits and
// advances `in` by the whole bytes that fit, leaving bitCount at kBufferBits - 8
// or more; the bits above bitCount are then the low bits of the byte at `in`.
// One literal/length code with its extra bits needs at most 15 + 5 bits, one
// distance code with its extra bits 15 + 13: a 64-bit buffer covers a whole
// match after one refill, a 32-bit buffer (24 bits or more) needs a refill
// before each of the three steps. A step refills at its end (and looks up the
// next code ahead of its copy); bits unused when the loop stops simply stay in
// the buffer. On 64-bit hosts a step of literals that ends at a length goes on
// to its match: two refills of 8 bytes, which advance at most 7 bytes each;
// the stub's steps take three refills of 4 bytes at most, which advance at
// most 3 bytes each: both well inside kFastInput. Since a match never reaches
// the output area's end here, the loop neither flushes nor checks for the end
// of input; the careful path below takes over for the last bytes of each
// refill and of each output area.
const ptrdiff_t kFastInput = kBufferBits >= 64 ? 32 : 16;
// The literals one step takes before it may go on to a match.
const unsigned kMaxRunLiterals = kBufferBits >= 64 ? 4 : 0;

inline BitBuffer LoadWord(const uint8_t* p) {
    BitBuffer word;
    memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word =
        sizeof word == 8 ? (BitBuffer)__builtin_bswap64(word) : (BitBuffer)__builtin_bswap32(word);
#endif
    return word;
}

// In the fast loop only the low byte of bitCount is the count: DROP_ENTRY
// takes a whole entry off it (the entry's low byte is the bits it drops),
// which leaves the bits above undefined. The masks cost nothing: the
// processor shifts by the count modulo the word size anyway.
#define REFILL()                                                                                   \
    do {                                                                                           \
        bitBuffer |= LoadWord(in) << (bitCount & (kBufferBits - 1));                               \
        in += ((kBufferBits - 1 - bitCount) & (kBufferBits - 1)) >> 3;                             \
        bitCount |= kBufferBits - 8;                                                               \
    } while (0)

#define DROP(n)                                                                                    \
    do {                                                                                           \
        bitBuffer >>= (n);                                                                         \
        bitCount -= (n);                                                                           \
    } while (0)

// Drops what an entry consumes (at most 28 bits).
#define DROP_ENTRY(e)                                                                              \
    do {                                                                                           \
        bitBuffer >>= (e) & (kBufferBits - 1);                                                     \
        bitCount -= (e);                                                                           \
    } while (0)

// The block decoder is compiled once for any processor and, in the POSIX
// build on x86-64, once more for processors with BMI2, whose shifts take their
// count from any register and whose masks take one instruction: the same code,
// faster. (A host build with the stub's buffer sizes tests the first.)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    defined(CAPSEL_LARGE_BUFFERS)
#define CAPSEL_INFLATE_BMI2 1
#endif

__attribute__((always_inline)) inline int DecodeBlockDataBody() {
    for (;;) {
        // Fast loop; its state lives in locals and goes back to `s` and the input
        // whenever it stops.
        BitBuffer bitBuffer = s.bitBuffer;
        unsigned bitCount = s.bitCount;
        const uint8_t* in = s.next;
        const uint8_t* const inEnd = in + s.available;
        uint8_t* out = OutputArea() + s.windowPos;
        uint8_t* const outFastEnd = OutputArea() + kOutputAreaSize - kMaxMatch - kMaxRunLiterals;
        bool blockEnded = false;

        if (inEnd - in >= kFastInput && out < outFastEnd) {
            // Each step ends by refilling and looking up the next literal/length
            // code, so that the table load overlaps with the step's copy.
            REFILL();
            uint32_t e = litLenTable[bitBuffer & Mask(kLitLenRootBits)];
            do {
                if (!IsLiteral(e)) {
                    if (e & kExceptionalFlags) {
                        if (e & kLinkFlag) {
                            DROP(kLitLenRootBits);
                            e = litLenTable[EntryBase(e) + (bitBuffer & Mask(EntryCodeBits(e)))];
                        }
                        if (e & kInvalidFlag) return 1;
                        if (e & kEndOfBlockFlag) {
                            DROP_ENTRY(e);
                            blockEnded = true;
                            break;
                        }
                    }
                }
                if (IsLiteral(e)) {
                    DROP_ENTRY(e);
                    *out++ = (uint8_t)(e >> 16);
                    // A 64-bit buffer still holds 41 bits or more: enough for
                    // three more literals from the root table (11 bits at most
                    // each) before the next refill.
                    if (kBufferBits >= 64) {
                        for (unsigned more = 0; more < 3; more++) {
                            e = litLenTable[bitBuffer & Mask(kLitLenRootBits)];
                            if (!IsLiteral(e)) break;
                            DROP_ENTRY(e);
                            *out++ = (uint8_t)(e >> 16);
                        }
                    }
                    REFILL();
                    // A run that stopped at another code has looked it up
                    // already, with 19 bits or more at hand: more than the
                    // root table takes.
                    if (kBufferBits < 64 || IsLiteral(e))
                        e = litLenTable[bitBuffer & Mask(kLitLenRootBits)];
                    // A length goes on in this step; anything else starts the next.
                    if (kBufferBits < 64 || IsLiteral(e) || (e & kExceptionalFlags)) continue;
                }
                // A length: its code and extra bits go in one drop.
                BitBuffer saved = bitBuffer;
                DROP_ENTRY(e);
                uint32_t len =
                    EntryBase(e) + (uint32_t)((saved & Mask(EntryConsume(e))) >> EntryCodeBits(e));

                if (kBufferBits < 64) REFILL();
                e = distTable[bitBuffer & Mask(kDistRootBits)];
                if (e & kExceptionalFlags) {
                    if (!(e & kLinkFlag)) return 1;
                    DROP(kDistRootBits);
                    e = distTable[EntryBase(e) + (bitBuffer & Mask(EntryCodeBits(e)))];
                }
                uint32_t dist;
                if (kBufferBits >= 64) {
                    saved = bitBuffer;
                    DROP_ENTRY(e);
                    dist = EntryBase(e) +
                           (uint32_t)((saved & Mask(EntryConsume(e))) >> EntryCodeBits(e));
                } else {
                    // A distance code and its extra bits can take 28 bits: more
                    // than a 32-bit buffer holds after a refill.
                    DROP(EntryCodeBits(e));
                    REFILL();
                    unsigned extra = EntryExtraBits(e);
                    dist = EntryBase(e) + (uint32_t)(bitBuffer & Mask(extra));
                    DROP(extra);
                }
                REFILL();
                e = litLenTable[bitBuffer & Mask(kLitLenRootBits)];
                CopyMatch(out, dist, len);
                out += len;
            } while (inEnd - in >= kFastInput && out < outFastEnd);
        }
        s.bitBuffer = bitBuffer;
        s.bitCount = bitCount & 0xFF;
        s.available = (uint32_t)(inEnd - in);
        s.next = in;
        s.windowPos = (uint32_t)(out - OutputArea());
        if (blockEnded) return 0;

        // Careful path: one symbol, then try the fast loop again.
        uint32_t e = DecodeCareful(litLenTable, kLitLenRootBits);
        if (IsLiteral(e)) {
            if (Overran()) return 1;
            PutByte(EntryValue(e));
        } else if (!(e & kExceptionalFlags)) {
            uint32_t len = EntryValue(e) + GetBits(EntryExtraBits(e));
            e = DecodeCareful(distTable, kDistRootBits);
            if (e & kExceptionalFlags) return 1;
            uint32_t dist = EntryValue(e) + GetBits(EntryExtraBits(e));
            if (Overran()) return 1;
            CopyCareful(dist, len);
        } else if (e & kEndOfBlockFlag) {
            return Overran() ? 1 : 0;
        } else {
            return 1;
        }
    }
}

#undef REFILL
#undef DROP
#undef DROP_ENTRY

int DecodeBlockDataAnyProcessor() {
    return DecodeBlockDataBody();
}

#ifdef CAPSEL_INFLATE_BMI2
__attribute__((target("bmi2"))) int DecodeBlockDataBmi2() {
    return DecodeBlockDataBody();
}
#endif

int DecodeBlockData() {
#ifdef CAPSEL_INFLATE_BMI2
    static const bool bmi2 = (__builtin_cpu_init(), __builtin_cpu_supports("bmi2"));
    if (bmi2) return DecodeBlockDataBmi2();
#endif
    return DecodeBlockDataAnyProcessor();
}

// ---------------------------------------------------------------------------
// Blocks

// Stored block: after the header, skip to a byte boundary; LEN (16 bits), NLEN
// (its ones' complement), then LEN bytes as they are.
int StoredBlock() {
    DropBits(s.bitCount & 7);
    unsigned len = GetBits(16);
    unsigned complement = GetBits(16);
    if (Overran()) return 1;
    if (len != (~complement & 0xFFFF)) return 1;
    // Whole bytes still in the bit buffer come first (but none made up).
    while (len && s.bitCount > s.overrunBits) {
        PutByte(GetBits(8));
        len--;
    }
    if (!len) return 0;
    // The bit buffer is empty now: clear what a wide refill left above it and
    // copy the rest straight from the input.
    s.bitBuffer = 0;
    while (len) {
        if (!s.available && !Refill()) return 1;
        uint32_t n = s.available;
        if (n > len) n = len;
        if (n > kOutputAreaSize - s.windowPos) n = kOutputAreaSize - s.windowPos;
        memcpy(OutputArea() + s.windowPos, s.next, n);
        s.next += n;
        s.available -= n;
        s.windowPos += n;
        len -= n;
        FlushIfFull();
    }
    return 0;
}

// Fixed block: the codes are given by RFC 1951. Literal/length lengths are 8
// for 0-143, 9 for 144-255, 7 for 256-279, 8 for 280-287 (a complete code);
// distance codes are all 5 bits, 30 of the 32 used (incomplete, and accepted).
int FixedBlock() {
    if (!s.fixedTablesBuilt) {
        unsigned sym = 0;
        for (; sym < 144; sym++)
            codeLengths[sym] = 8;
        for (; sym < 256; sym++)
            codeLengths[sym] = 9;
        for (; sym < 280; sym++)
            codeLengths[sym] = 7;
        for (; sym < kFixedLitLenCodes; sym++)
            codeLengths[sym] = 8;
        for (unsigned i = 0; i < kMaxDistCodes; i++)
            codeLengths[kFixedLitLenCodes + i] = 5;
        BuildTable(litLenTable, kLitLenTableSize, codeLengths, kFixedLitLenCodes, kLitLenRootBits,
                   kFirstLength, kLengthBase, kLengthExtra);
        BuildTable(distTable, kDistTableSize, codeLengths + kFixedLitLenCodes, kMaxDistCodes,
                   kDistRootBits, 0, kDistBase, kDistExtra);
        s.fixedTablesBuilt = true;
    }
    return DecodeBlockData();
}

// Dynamic block: HLIT (5 bits, + 257 literal/length codes), HDIST (5 bits, + 1
// distance codes), HCLEN (4 bits, + 4 code-length code lengths of 3 bits in
// kPrecodeOrder); then HLIT + HDIST code lengths in one run, coded with the
// code-length code: 0-15 a length; 16 repeats the previous length 3-6 times (2
// extra bits); 17 repeats zero 3-10 times (3 bits); 18 repeats zero 11-138
// times (7 bits). Runs may cross from literal/length into distance lengths.
// The 5-bit fields could declare 288 and 32 codes; more than 286 and 30 are
// refused, as are incomplete codes (save a single one-bit code).
int DynamicBlock() {
    s.fixedTablesBuilt = false;
    unsigned nLitLen = GetBits(5) + kFirstLength;
    unsigned nDist = GetBits(5) + 1;
    unsigned nPrecode = GetBits(4) + 4;
    if (nLitLen > kMaxLitLenCodes || nDist > kMaxDistCodes) return 1;

    uint8_t precodeLengths[kPrecodeCodes];
    memset(precodeLengths, 0, sizeof precodeLengths);
    for (unsigned i = 0; i < nPrecode; i++)
        precodeLengths[kPrecodeOrder[i]] = (uint8_t)GetBits(3);
    int result = BuildTable(precodeTable, kPrecodeTableSize, precodeLengths, kPrecodeCodes,
                            kPrecodeRootBits, kPrecodeCodes, 0, 0);
    if (result) return result;

    unsigned total = nLitLen + nDist;
    unsigned have = 0;
    unsigned previous = 0;
    while (have < total) {
        uint32_t e = DecodeCareful(precodeTable, kPrecodeRootBits);
        // Invalid: the free pattern of a one-code code-length code, or no code.
        if (!IsLiteral(e)) return 1;
        unsigned symbol = EntryValue(e);
        if (symbol < 16) {
            codeLengths[have++] = (uint8_t)symbol;
            previous = symbol;
            continue;
        }
        unsigned repeat;
        unsigned value = 0;
        if (symbol == 16) {
            repeat = 3 + GetBits(2);
            value = previous;
        } else if (symbol == 17) {
            repeat = 3 + GetBits(3);
            previous = 0;
        } else {
            repeat = 11 + GetBits(7);
            previous = 0;
        }
        if (have + repeat > total) return 1;
        while (repeat--)
            codeLengths[have++] = (uint8_t)value;
    }
    if (Overran()) return 1;

    result = BuildTable(litLenTable, kLitLenTableSize, codeLengths, nLitLen, kLitLenRootBits,
                        kFirstLength, kLengthBase, kLengthExtra);
    if (result) return result;
    result = BuildTable(distTable, kDistTableSize, codeLengths + nLitLen, nDist, kDistRootBits, 0,
                        kDistBase, kDistExtra);
    if (result) return result;
    return DecodeBlockData();
}

// The blocks of one stream, up to the final one, and the last flush.
int DecodeStream() {
    unsigned last;
    do {
        last = GetBits(1);
        unsigned type = GetBits(2);
        if (Overran()) return 1;
        int result;
        if (type == 0)
            result = StoredBlock();
        else if (type == 1)
            result = FixedBlock();
        else if (type == 2)
            result = DynamicBlock();
        else
            return 2;
        if (result) return result;
    } while (!last);
    s.output->flush(s.output, OutputArea(), s.windowPos);
    return 0;
}

} // namespace

int Inflate(InflateInput* input, InflateOutput* output) {
    // What the last stream wrote since its last move down joins the history,
    // each byte at its offset modulo 32768 (the area is a whole number of
    // 32 KiB), the latest byte for each offset.
    uint32_t written = s.windowPos;
    if (written <= kWindowSize) {
        memcpy(window, OutputArea(), written);
    } else {
        uint32_t from = written - kWindowSize;
        uint32_t at = from % kWindowSize;
        memcpy(window + at, OutputArea() + from, kWindowSize - at);
        memcpy(window, OutputArea() + from + kWindowSize - at, at);
    }
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.overrunBits = 0;
    s.windowPos = 0;
    s.next = input->next;
    s.available = input->available;
    s.input = input;
    s.output = output;
    int result = DecodeStream();
    // The bytes not taken are the input's again.
    input->next = s.next;
    input->available = s.available;
    return result;
}

// ---------------------------------------------------------------------------
// Memory to memory

namespace {

// A memory block ends where it ends: there is never more.
uint32_t NoMoreInput(InflateInput*) {
    return 0;
}

// Output lands back to back in the destination and stops at its end.
struct MemoryOutput : InflateOutput {
    uint8_t* writePos;
    uint8_t* end;
};

void CopyToMemory(InflateOutput* output, const uint8_t* data, uint32_t count) {
    MemoryOutput* memory = static_cast<MemoryOutput*>(output);
    uint32_t room = (uint32_t)(memory->end - memory->writePos);
    uint32_t n = count < room ? count : room;
    memcpy(memory->writePos, data, n);
    memory->writePos += n;
}

} // namespace

int InflateMemory(uint8_t* dest, uint32_t* destSize, const uint8_t* source, uint32_t sourceSize) {
    InflateInput input = {source, sourceSize, NoMoreInput};
    MemoryOutput output;
    output.flush = CopyToMemory;
    output.writePos = dest;
    output.end = dest + *destSize;
    int result = Inflate(&input, &output);
    *destSize = (uint32_t)(output.writePos - dest);
    return result;
}
