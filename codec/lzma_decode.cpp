// The LZMA decoder: one raw LZMA stream, as a method-14 entry carries it after
// its properties, decoded from an InflateInput into an InflateOutput through a
// window the caller owns (a ring of windowSize bytes: the dictionary).
//
// What it costs: LzmaDecoder (about 28 KB of probabilities) and the caller's
// window; nothing is allocated. The whole stream decodes in one call: input is
// taken through the cursor and its refill, output leaves through the flush a
// window at a time.
//
// Results: kLzmaDone, kLzmaInvalid (a first byte other than 0, a distance past
// the bytes decoded or the window, input that ends inside the stream, bytes
// after its end, a range coder that does not finish at 0), kLzmaSizeMismatch
// (an end marker before `size` bytes, or a symbol after them).
//
// What it leaves out: lc + lp over 4 (refused when the properties are read),
// streams of unknown size, streaming across calls.
#include "codec/lzma_decode.h"

#include <stddef.h>
#include <string.h>

namespace {

// ---------------------------------------------------------------------------
// Format notes: the range coder
//
// The stream is one big number, read most significant byte first. The decoder
// keeps `range` (the width of the interval still possible) and `code` (where
// the number lies in it, from its start). A bit is coded with a probability p
// of being 0, kept in 11 bits (p / 2048): the interval splits at
// bound = (range >> 11) * p; code below bound is a 0 and the interval
// narrows to [0, bound); otherwise a 1, and to [bound, range). p then moves 1/32
// of the way toward what was seen. Whenever range drops under 2^24 it is
// widened by a byte: range <<= 8, code = code << 8 | the next input byte.
// "Direct" bits (the middle bits of long distances) have no probability: the
// interval simply halves.
//
// The first of the 5 bytes that start the coder is always 0; the other 4 are
// the code's start. At the end of a well-formed stream, after the widening
// that follows its last bit, code is 0 and every byte has been read: so the
// stream's length is known from its content, and any byte after it is not
// part of it.

const uint32_t kTopValue = 1u << 24;
const unsigned kProbabilityBits = 11;
const uint16_t kProbabilityInit = 1u << (kProbabilityBits - 1); // one half
const unsigned kMoveBits = 5;
// For a 0 the probability moves up by (2048 - p) >> 5: as a shift of p minus
// this, rounded toward minus infinity (see DECODE_BIT_MASK).
const uint32_t kZeroTarget = (1u << kProbabilityBits) - ((1u << kMoveBits) - 1);

// ---------------------------------------------------------------------------
// Format notes: symbols and state
//
// Each step decodes, with the probabilities of the current state (12 states:
// what the last few steps were) and position state (the output position's low
// pb bits):
//   is-match 0                     a literal byte
//   is-match 1, is-rep 0           a match: a length, then a distance
//   is-rep 1, rep-g0 0, rep0-long 0  one byte at the last distance ("short rep")
//   is-rep 1, rep-g0 0, rep0-long 1  a match at the last distance
//   rep-g0 1, rep-g1 0             a match at the second-last distance
//   rep-g1 1, rep-g2 0/1           at the third/fourth-last distance
// The four last distances (rep0 to rep3) move up as a used one goes to rep0.
// States 0-6 follow a literal, 7-11 a match of some kind: after a match the
// next literal is coded against the byte at rep0 (the "match byte"), bit by bit
// while the bits agree.
//
// A literal's 8 bits go through a binary tree of 0x300 probabilities chosen by
// the high lc bits of the previous byte and the low lp bits of the position;
// 0x100-0x2FF are the two halves used while a match byte's bits agree.
//
// A length (2-273) is a choice bit: 0 then 3 bits (2-9, a tree per position
// state); 1, a second choice: 0 then 3 bits (10-17, likewise), 1 then 8 bits
// (18-273). Matches and reps have a length coder each.
//
// A distance (0-based, the bytes between the match and the output, minus 1):
// a 6-bit slot from one of 4 trees (by length 2, 3, 4, 5+). Slots 0-3 are the
// distance. Above, the slot's low bit and a leading 1 are the distance's top
// two bits, followed by (slot >> 1) - 1 bits: for slots below 14 all of them
// from reverse trees (least significant bit first) of their own; from 14 on
// the high ones are direct bits and the last 4 from one reverse tree (align).
// A distance of 0xFFFFFFFF is the end marker.

const unsigned kStates = 12;
const unsigned kLiteralStates = 7; // states below follow a literal
const unsigned kMaxPositionStates = 16;
const unsigned kLengthToDistanceStates = 4;
const unsigned kDistanceSlotBits = 6;
const unsigned kStartRepeatedSlot = 4; // slots from here carry bits beyond the slot
const unsigned kEndSlotModel = 14;     // slots from here use direct bits
const unsigned kFullDistances = 1u << (kEndSlotModel >> 1);
const unsigned kAlignBits = 4;
const unsigned kMinMatch = 2;
const unsigned kLowLengthBits = 3;
const unsigned kMidLengthBits = 3;
const unsigned kHighLengthBits = 8;
const unsigned kLowLengths = 1u << kLowLengthBits;
const unsigned kMidLengths = 1u << kMidLengthBits;
const uint32_t kEndMarker = 0xFFFFFFFF;
const unsigned kLiteralCoderSize = 0x300;

// Where each group of probabilities begins in the one array.
const uint32_t kIsMatch = 0;
const uint32_t kIsRep = kIsMatch + kStates * kMaxPositionStates;
const uint32_t kIsRepG0 = kIsRep + kStates;
const uint32_t kIsRepG1 = kIsRepG0 + kStates;
const uint32_t kIsRepG2 = kIsRepG1 + kStates;
const uint32_t kIsRep0Long = kIsRepG2 + kStates;
const uint32_t kDistanceSlot = kIsRep0Long + kStates * kMaxPositionStates;
// The reverse trees of slots 4-13: index 1 of a slot's tree sits at its base
// distance minus the slot (trees are used from index 1).
const uint32_t kSpecialDistance = kDistanceSlot + (kLengthToDistanceStates << kDistanceSlotBits);
const uint32_t kAlign = kSpecialDistance + 1 + kFullDistances - kEndSlotModel;
// A length coder: choice, choice 2, then the low and mid trees per position
// state, then the high tree.
const uint32_t kLengthChoice = 0;
const uint32_t kLengthChoice2 = 1;
const uint32_t kLengthLow = 2;
const uint32_t kLengthMid = kLengthLow + (kMaxPositionStates << kLowLengthBits);
const uint32_t kLengthHigh = kLengthMid + (kMaxPositionStates << kMidLengthBits);
const uint32_t kLengthCoderSize = kLengthHigh + (1u << kHighLengthBits);
const uint32_t kMatchLength = kAlign + (1u << kAlignBits);
const uint32_t kRepLength = kMatchLength + kLengthCoderSize;
const uint32_t kLiteral = kRepLength + kLengthCoderSize;
static_assert(kLiteral + (kLiteralCoderSize << kLzmaMaxContextBits) == kLzmaProbabilityCount,
              "the header's probability count matches the layout");
// A tree walk reads one level below its tree (TREE_STEP): the trees that
// reach furthest are the rep length coder's high tree, which the literal
// coders follow, and a plain literal's, which uses the first half of its
// coder.
static_assert(kRepLength + kLengthHigh + (2u << kHighLengthBits) <= kLiteral + kLiteralCoderSize,
              "the high length tree's walk stays inside the probabilities");
static_assert(0x200 <= kLiteralCoderSize, "a plain literal's walk stays inside its coder");

// The next state after each kind of step.
inline unsigned StateAfterLiteral(unsigned state) {
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
inline unsigned StateAfterMatch(unsigned state) {
    return state < kLiteralStates ? 7 : 10;
}
inline unsigned StateAfterRep(unsigned state) {
    return state < kLiteralStates ? 8 : 11;
}
inline unsigned StateAfterShortRep(unsigned state) {
    return state < kLiteralStates ? 9 : 11;
}

// Eight bytes from source to to, read before they are written.
inline void CopyWord(uint8_t* to, const uint8_t* source) {
    uint64_t word;
    memcpy(&word, source, 8);
    memcpy(to, &word, 8);
}

// Takes the input's next piece once the current one is used up: its start, or
// null when the input has ended. decoder->inputEnd is the piece's end.
const uint8_t* MoreInput(LzmaDecoder* decoder) {
    InflateInput* input = decoder->input;
    input->next += input->available; // the whole piece is taken
    input->available = 0;
    uint32_t count = input->refill(input);
    if (!count) return nullptr;
    decoder->inputEnd = input->next + count;
    return input->next;
}

} // namespace

bool ReadLzmaProperties(const uint8_t* bytes, LzmaProperties* properties) {
    unsigned byte = bytes[0];
    if (byte >= 9 * 5 * 5) return false;
    properties->lc = (uint8_t)(byte % 9);
    byte /= 9;
    properties->lp = (uint8_t)(byte % 5);
    properties->pb = (uint8_t)(byte / 5);
    properties->dictionarySize = (uint32_t)bytes[1] | (uint32_t)bytes[2] << 8 |
                                 (uint32_t)bytes[3] << 16 | (uint32_t)bytes[4] << 24;
    return properties->lc + properties->lp <= kLzmaMaxContextBits;
}

uint32_t LzmaWindowSize(const LzmaProperties& properties, uint64_t size) {
    uint64_t window = properties.dictionarySize;
    if (size < window) window = size;
    if (window < 4096) window = 4096;
    return window > kLzmaDictionaryLimit ? 0 : (uint32_t)window;
}

// ---------------------------------------------------------------------------
// The decoding loop
//
// The coder's registers (range, code, the input cursor), the state, the four
// distances and the window position are locals for the whole stream. The
// macros below work on them; running out of input inside a symbol jumps to
// inputEnded, so the loops themselves never test for the input's end.
//
// Output: window[pos] is the next byte. The loop stops at `limit`: the
// window's end, or where the stream's `size` bytes end if that comes first;
// `beyond` is how many bytes are still to come after `limit`. A full window is
// flushed whole and decoding goes on from its start (`full` from then on: the
// whole window is history). posBase + pos is the output position modulo 2^32,
// whose low bits the position states use.

// Widens the interval by one input byte when it has become too narrow.
#define NORMALIZE()                                                                                \
    do {                                                                                           \
        if (range < kTopValue) {                                                                   \
            if (in == inEnd) {                                                                     \
                in = MoreInput(decoder);                                                           \
                if (!in) goto inputEnded;                                                          \
                inEnd = decoder->inputEnd;                                                         \
            }                                                                                      \
            range <<= 8;                                                                           \
            code = (code << 8) | *in++;                                                            \
        }                                                                                          \
    } while (0)

// Decodes one bit with the probability at p; runs on0 or on1.
#define DECODE_BIT(p, on0, on1)                                                                    \
    do {                                                                                           \
        uint16_t* prob_ = (p);                                                                     \
        NORMALIZE();                                                                               \
        uint32_t bound_ = (range >> kProbabilityBits) * *prob_;                                    \
        if (code < bound_) {                                                                       \
            range = bound_;                                                                        \
            *prob_ = (uint16_t)(*prob_ + (((1u << kProbabilityBits) - *prob_) >> kMoveBits));      \
            on0;                                                                                   \
        } else {                                                                                   \
            range -= bound_;                                                                       \
            code -= bound_;                                                                        \
            *prob_ = (uint16_t)(*prob_ - (*prob_ >> kMoveBits));                                   \
            on1;                                                                                   \
        }                                                                                          \
    } while (0)

// Decodes one bit, once the coder is normalized, whose probability (probs[at])
// is already loaded into `probability`, without a branch on the bit: the bits
// of literals and trees are the ones the processor cannot guess. Sets `zero`
// to all ones for a 0 (the borrow of code - bound) and to 0 for a 1. The move
// toward the bit is one shift: for a 0, p - ((p - 2017) >> 5) with an
// arithmetic shift is p + ((2048 - p) >> 5) exactly; for a 1, p - (p >> 5).
#define DECODE_BIT_MASK(probs, at, probability, zero)                                              \
    do {                                                                                           \
        uint32_t bound_ = (range >> kProbabilityBits) * (probability);                             \
        (zero) = (uint32_t)(((uint64_t)code - bound_) >> 32);                                      \
        uint32_t rest_ = range - bound_;                                                           \
        range = rest_ + ((bound_ - rest_) & (zero));                                               \
        code -= bound_ & ~(zero);                                                                  \
        (probs)[at] = (uint16_t)((probability) -                                                   \
                                 (uint32_t)((int32_t)((probability) - (kZeroTarget & (zero))) >>   \
                                            kMoveBits));                                           \
    } while (0)

// One bit with the probability at p, shifted into `symbol`. The load comes
// after the normalization: before it, the stub's -Os code ran a tenth slower.
#define DECODE_BIT_INTO(p, symbol)                                                                 \
    do {                                                                                           \
        uint16_t* prob_ = (p);                                                                     \
        NORMALIZE();                                                                               \
        uint32_t probability_ = *prob_;                                                            \
        uint32_t zero_;                                                                            \
        DECODE_BIT_MASK(prob_, 0, probability_, zero_);                                            \
        (symbol) = ((symbol) << 1) + 1 + zero_;                                                    \
    } while (0)

// One level of a tree walk: the bit at `node`, whose probability the level
// before loaded into `probability`. Both children's probabilities are loaded
// before the bit is known and the one it picks is kept, so no load waits on
// the bit. On the last level the two loads read one level below the tree,
// still inside the probabilities (see the layout's checks), and go unused.
#define TREE_STEP(tree, node, probability)                                                         \
    do {                                                                                           \
        uint32_t zero_;                                                                            \
        NORMALIZE();                                                                               \
        DECODE_BIT_MASK(tree, node, probability, zero_);                                           \
        uint32_t left_ = (tree)[(node) << 1];                                                      \
        uint32_t right_ = (tree)[((node) << 1) + 1];                                               \
        (node) = ((node) << 1) + 1 + zero_;                                                        \
        (probability) = right_ ^ ((left_ ^ right_) & zero_);                                       \
    } while (0)

// A tree of `bits` levels under probs (from index 1): sets `result` to the
// bits read, most significant first.
#define DECODE_TREE(probs, bits, result)                                                           \
    do {                                                                                           \
        uint16_t* tree_ = (probs);                                                                 \
        uint32_t node_ = 1;                                                                        \
        uint32_t probability_ = tree_[1];                                                          \
        for (unsigned i_ = 0; i_ < (bits); i_++)                                                   \
            TREE_STEP(tree_, node_, probability_);                                                 \
        (result) = node_ - (1u << (bits));                                                         \
    } while (0)

// A reverse tree: `bits` bits, least significant first, ORed into the low
// bits of `result` (which are 0).
#define DECODE_REVERSE_TREE(probs, bits, result)                                                   \
    do {                                                                                           \
        uint16_t* tree_ = (probs);                                                                 \
        uint32_t node_ = 1;                                                                        \
        uint32_t probability_ = tree_[1];                                                          \
        for (unsigned i_ = 0; i_ < (bits); i_++) {                                                 \
            TREE_STEP(tree_, node_, probability_);                                                 \
            (result) |= (node_ & 1) << i_;                                                         \
        }                                                                                          \
    } while (0)

// A length from the coder at `coder`, 0-based (add kMinMatch): the choice
// bits pick one of the three trees, which one expansion of DECODE_TREE reads.
#define DECODE_LENGTH(coder, result)                                                               \
    do {                                                                                           \
        uint16_t* lengthTree_ = (coder) + kLengthLow + (positionState << kLowLengthBits);          \
        uint32_t lengthBase_ = 0;                                                                  \
        bool more_ = false;                                                                        \
        DECODE_BIT((coder) + kLengthChoice, , more_ = true);                                       \
        if (more_) {                                                                               \
            more_ = false;                                                                         \
            DECODE_BIT((coder) + kLengthChoice2, , more_ = true);                                  \
            lengthTree_ = (coder) + kLengthMid + (positionState << kMidLengthBits);                \
            lengthBase_ = kLowLengths;                                                             \
        }                                                                                          \
        if (!more_) {                                                                              \
            static_assert(kLowLengthBits == kMidLengthBits, "one tree size for low and mid");      \
            DECODE_TREE(lengthTree_, kLowLengthBits, result);                                      \
        } else {                                                                                   \
            DECODE_TREE((coder) + kLengthHigh, kHighLengthBits, result);                           \
            lengthBase_ = kLowLengths + kMidLengths;                                               \
        }                                                                                          \
        (result) += lengthBase_;                                                                   \
    } while (0)

// The window is full: out it goes, and decoding goes on at its start, with
// the whole window as history from then on.
#define NEXT_WINDOW()                                                                              \
    do {                                                                                           \
        output->flush(output, window, windowSize);                                                 \
        posBase += windowSize;                                                                     \
        pos = 0;                                                                                   \
        full = true;                                                                               \
        limit = beyond < windowSize ? (uint32_t)beyond : windowSize;                               \
        beyond -= limit;                                                                           \
    } while (0)

int LzmaDecode(LzmaDecoder* decoder, InflateInput* input, InflateOutput* output,
               const LzmaProperties& properties, uint64_t size, bool endMarker, uint8_t* window,
               uint32_t windowSize) {
    uint16_t* const probs = decoder->probabilities;
    const unsigned lc = properties.lc;
    const unsigned lp = properties.lp;
    if (properties.lc + properties.lp > kLzmaMaxContextBits || properties.pb > 4 || !windowSize)
        return kLzmaInvalid;
    const uint32_t literalCount = kLiteral + (kLiteralCoderSize << (lc + lp));
    for (uint32_t i = 0; i < literalCount; i++)
        probs[i] = kProbabilityInit;
    const uint32_t positionMask = (1u << properties.pb) - 1;
    const uint32_t literalPositionMask = (1u << lp) - 1;

    decoder->input = input;
    const uint8_t* in = input->next;
    const uint8_t* inEnd = in + input->available;
    uint32_t range = 0xFFFFFFFF;
    uint32_t code = 0;
    unsigned state = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    uint32_t pos = 0;
    uint32_t posBase = 0;
    bool full = false;
    uint32_t limit = size < windowSize ? (uint32_t)size : windowSize;
    uint64_t beyond = size - limit;
    uint32_t positionState = 0;
    int result = kLzmaInvalid;

    // The coder's first 5 bytes: a 0, then the code's start.
    for (unsigned i = 0; i < 5; i++) {
        if (in == inEnd) {
            in = MoreInput(decoder);
            if (!in) goto inputEnded;
            inEnd = decoder->inputEnd;
        }
        code = (code << 8) | *in++;
        if (i == 0 && code != 0) goto done;
    }

    for (;;) {
        if (pos == limit) {
            if (!beyond) goto sizeReached;
            NEXT_WINDOW();
        }
        positionState = (posBase + pos) & positionMask;
        DECODE_BIT(probs + kIsMatch + state * kMaxPositionStates + positionState, goto literal,
                   goto match);

    literal : {
        unsigned previous = pos ? window[pos - 1] : full ? window[windowSize - 1] : 0;
        uint16_t* coder = probs + kLiteral +
                          kLiteralCoderSize * ((((posBase + pos) & literalPositionMask) << lc) +
                                               (previous >> (8 - lc)));
        uint32_t symbol = 1;
        if (state >= kLiteralStates) {
            // While the bits agree with the match byte's, the tree is the
            // half that byte's bit chooses; after the first difference, the
            // plain one. `offset` is 0x100 while they agree, then 0.
            uint32_t matchByte = window[pos > rep0 ? pos - rep0 - 1 : pos + windowSize - rep0 - 1];
            uint32_t offset = 0x100;
            do {
                matchByte <<= 1;
                uint32_t matchBit = matchByte & offset;
                DECODE_BIT_INTO(coder + offset + matchBit + symbol, symbol);
                // The bit just read sits at 0x100 in symbol << 8: a
                // difference from the match byte's clears offset.
                offset &= ~(matchBit ^ (symbol << 8));
            } while (symbol < 0x100);
        } else {
            uint32_t probability = coder[1];
            do
                TREE_STEP(coder, symbol, probability);
            while (symbol < 0x100);
        }
        window[pos++] = (uint8_t)symbol;
        state = StateAfterLiteral(state);
        continue;
    }

    // Every kind of match; after `size` bytes (pos == limit, nothing beyond)
    // only the end marker passes, anything else is one step too many.
    match : {
        bool isRep = false;
        DECODE_BIT(probs + kIsRep + state, , isRep = true);
        uint32_t lengthCoder = kMatchLength;
        if (isRep) {
            // Every distance in rep0-rep3 was checked when it was decoded, and
            // the history only grows: only the four zeros at the start reach
            // past it, before the first byte.
            if (!pos && !full) goto done;
            bool notRep0 = false;
            DECODE_BIT(probs + kIsRepG0 + state, , notRep0 = true);
            if (!notRep0) {
                bool isLong = false;
                DECODE_BIT(probs + kIsRep0Long + state * kMaxPositionStates + positionState, ,
                           isLong = true);
                if (!isLong) {
                    if (pos == limit) {
                        result = kLzmaSizeMismatch;
                        goto done;
                    }
                    state = StateAfterShortRep(state);
                    window[pos] = window[pos > rep0 ? pos - rep0 - 1 : pos + windowSize - rep0 - 1];
                    pos++;
                    continue;
                }
            } else {
                uint32_t distance;
                bool notRep1 = false;
                DECODE_BIT(probs + kIsRepG1 + state, , notRep1 = true);
                if (!notRep1) {
                    distance = rep1;
                } else {
                    bool notRep2 = false;
                    DECODE_BIT(probs + kIsRepG2 + state, , notRep2 = true);
                    if (!notRep2) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            lengthCoder = kRepLength;
        }
        uint32_t length = 0;
        DECODE_LENGTH(probs + lengthCoder, length);
        if (!isRep) {
            state = StateAfterMatch(state);
            uint32_t lengthState =
                length < kLengthToDistanceStates - 1 ? length : kLengthToDistanceStates - 1;
            uint32_t slot;
            DECODE_TREE(probs + kDistanceSlot + (lengthState << kDistanceSlotBits),
                        kDistanceSlotBits, slot);
            uint32_t distance = slot;
            if (slot >= kStartRepeatedSlot) {
                unsigned extraBits = (slot >> 1) - 1;
                distance = (2 | (slot & 1)) << extraBits;
                // The low bits come from a reverse tree: the slot's own, or
                // after the direct bits the align tree.
                uint16_t* reverseTree;
                if (slot < kEndSlotModel) {
                    reverseTree = probs + kSpecialDistance + distance - slot;
                } else {
                    uint32_t direct = 0;
                    for (unsigned i = extraBits - kAlignBits; i; i--) {
                        NORMALIZE();
                        range >>= 1;
                        code -= range;
                        uint32_t mask = 0 - (code >> 31); // all ones when the bit is 0
                        code += range & mask;
                        direct = (direct << 1) + (mask + 1);
                    }
                    distance += direct << kAlignBits;
                    reverseTree = probs + kAlign;
                    extraBits = kAlignBits;
                }
                DECODE_REVERSE_TREE(reverseTree, extraBits, distance);
            }
            if (distance >= (full ? windowSize : pos)) {
                if (distance != kEndMarker) goto done; // past the history
                if (pos != limit || beyond) {
                    result = kLzmaSizeMismatch; // the marker before `size` bytes
                    goto done;
                }
                NORMALIZE();
                if (code != 0) goto done;
                goto finished;
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
        } else {
            state = StateAfterRep(state);
        }

        // The copy: rep0 + 1 bytes back, length + 2 bytes, through the ring.
        length += kMinMatch;
        uint32_t from = pos > rep0 ? pos - rep0 - 1 : pos + windowSize - rep0 - 1;
        if (length <= limit - pos && length <= windowSize - from) {
            // The common case: neither end wraps.
            uint8_t* to = window + pos;
            const uint8_t* source = window + from;
            // The source lies before the copy, or (its distance reaching back
            // across the ring's start) after it: where the two overlap, a byte
            // at a time is right either way.
            uint32_t gap = from < pos ? pos - from : from - pos;
            if (gap >= 8 && length >= 8) {
                // Whole words, each read before it is written over, the last
                // one ending at the copy's end (over bytes the one before
                // wrote, with the same values).
                uint32_t last = length - 8;
                for (uint32_t at = 0; at < last; at += 8)
                    CopyWord(to + at, source + at);
                CopyWord(to + last, source + last);
            } else if (gap >= 8 && !full && windowSize - pos >= 8) {
                // A short copy as one word: what it writes past the copy's
                // end lands on bytes not decoded yet, which are no history
                // while the window has not been full.
                CopyWord(to, source);
            } else {
                for (uint32_t at = 0; at < length; at++)
                    to[at] = source[at];
            }
            pos += length;
        } else {
            do {
                if (pos == limit) {
                    if (!beyond) {
                        result = kLzmaSizeMismatch; // the match runs past `size` bytes
                        goto done;
                    }
                    NEXT_WINDOW();
                }
                window[pos++] = window[from++];
                if (from == windowSize) from = 0;
            } while (--length);
        }
        continue;
    }
    }

sizeReached:
    // All `size` bytes are out. The widening after the last bit comes first;
    // then either the coder has finished (code 0, and no marker may follow)
    // or the end marker follows: a match, which the loop's match step ends.
    NORMALIZE();
    if (code == 0 && !endMarker) goto finished;
    positionState = (posBase + pos) & positionMask;
    DECODE_BIT(probs + kIsMatch + state * kMaxPositionStates + positionState, , goto match);
    result = kLzmaSizeMismatch; // a literal after `size` bytes
    goto done;

finished:
    // Nothing may follow the stream.
    if (in != inEnd) goto done;
    if (MoreInput(decoder)) {
        in = input->next;
        inEnd = decoder->inputEnd;
        goto done;
    }
    in = inEnd = input->next;
    output->flush(output, window, pos);
    result = kLzmaDone;
    goto done;

inputEnded:
    in = inEnd = input->next;
done:
    input->next = in;
    input->available = (uint32_t)(inEnd - in);
    return result;
}
