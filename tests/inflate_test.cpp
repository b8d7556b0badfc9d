// The Inflater: crafted streams for each rule of the format and each way a
// stream can be refused, round trips against zlib through a memory block and
// through archive entries, and the shape of the output (writes of whole
// 2048-byte chunks, the bounds of a memory block).
#include <gtest/gtest.h>
#include <zlib.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codec/inflate.h"
#include "extract/streams.h"
#include "tests/support/engine_harness.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"

namespace {

// ---------------------------------------------------------------------------
// Making streams

// Writes fields LSB first and Huffman codes MSB first, as Deflate packs them.
class BitWriter {
  public:
    // Fields go in least significant bit first: Put(5, 3) writes the bits 1, 0, 1.
    void Put(uint32_t value, int bits) {
        for (int i = 0; i < bits; i++)
            PutBit((value >> i) & 1);
    }
    // Huffman codes go in most significant bit first: PutCode(2, 2) writes 1 and then 0.
    void PutCode(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--)
            PutBit((code >> i) & 1);
    }
    // Fills the rest of the current byte with zero bits. It does nothing when a byte has just been
    // completed, because used_ is then 0.
    void AlignToByte() {
        while (used_ != 0)
            PutBit(0);
    }
    Bytes Finish() {
        AlignToByte();
        return bytes_;
    }

  private:
    // A new byte is added only when the next bit starts one. used_ counts the bits taken in the
    // last byte and wraps from 7 back to 0.
    void PutBit(uint32_t bit) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() |= (uint8_t)(bit << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes bytes_;
    int used_ = 0;
};

// A canonical Huffman code made from code lengths, as a test writes it.
struct Code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;

    // Counts the codes of each length, then gives each length its first code by the format's
    // canonical rule. For 'A' at 1 bit and symbols 256 and 257 at 2 bits: next[1] = 0 and next[2]
    // = (0 + 1) << 1 = 2, so 'A' is 0, 256 is 10 and 257 is 11.
    explicit Code(std::vector<int> lens) : lengths(std::move(lens)), codes(lengths.size()) {
        int count[16] = {};
        for (int len : lengths)
            count[len]++;
        // Symbols without a code have length 0, and clearing their count keeps them from moving
        // any code.
        count[0] = 0;
        uint32_t next[16] = {};
        uint32_t code = 0;
        for (int len = 1; len < 16; len++) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        // Codes of one length are handed out in symbol order.
        for (size_t sym = 0; sym < lengths.size(); sym++)
            if (lengths[sym]) codes[sym] = next[lengths[sym]]++;
    }
    // A symbol without a code is a mistake in the test itself and is reported. at() throws for a
    // symbol beyond the list of lengths.
    void Put(BitWriter& w, int symbol) const {
        EXPECT_NE(lengths.at(symbol), 0) << "symbol " << symbol << " has no code";
        w.PutCode(codes[symbol], lengths[symbol]);
    }
};

// The format's fixed code: 8 bits for 0-143, 9 for 144-255, 7 for 256-279 and 8 for 280-287. This
// includes 286 and 287, which a stream may not use and which later rows write to have them
// refused.
Code FixedLitLen() {
    std::vector<int> lens(288);
    for (int i = 0; i < 288; i++)
        lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return Code(lens);
}

// Length and distance symbols for a match, with their extra bits.
struct Coded {
    int symbol, extraBits;
    uint32_t extra;
};
// Scans from the largest base down to the first base that is not above the length. A length of 10
// gives symbol 264 with no extra bits, 20 gives 269 with two extra bits holding 1, and 258 gives
// 285 with none. A length below 3 gives symbol 0.
Coded LengthSymbol(int length) {
    static const int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int i = 28; i >= 0; i--)
        if (length >= base[i]) return {257 + i, extra[i], (uint32_t)(length - base[i])};
    return {0, 0, 0};
}
// The same scan over the 30 distance bases. Codes 0-3 take no extra bits, and each code i from 4
// on takes i / 2 - 1. Distance 32768 gives code 29 with 13 extra bits holding 8191; distance 7
// gives code 5 with one extra bit holding 0.
Coded DistanceSymbol(int distance) {
    static const int base[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (int i = 29; i >= 0; i--)
        if (distance >= base[i]) return {i, i < 4 ? 0 : i / 2 - 1, (uint32_t)(distance - base[i])};
    return {0, 0, 0};
}

// The last-block bit comes first, then the two-bit type: 0 stored, 1 fixed, 2 dynamic, and 3,
// which is refused.
void BlockHeader(BitWriter& w, bool last, int type) {
    w.Put(last, 1);
    w.Put(type, 2);
}

// Each symbol's extra bits follow it at once, least significant bit first.
void PutMatch(BitWriter& w, const Code& litLen, const Code& dist, int length, int distance) {
    Coded l = LengthSymbol(length);
    litLen.Put(w, l.symbol);
    w.Put(l.extra, l.extraBits);
    Coded d = DistanceSymbol(distance);
    dist.Put(w, d.symbol);
    w.Put(d.extra, d.extraBits);
}

void PutFixedMatch(BitWriter& w, int length, int distance) {
    // Thirty five-bit lengths make each code equal its symbol, 0-29, which is the fixed distance
    // code. The patterns 30 and 31 stay free.
    static const Code fixedDist(std::vector<int>(30, 5));
    PutMatch(w, FixedLitLen(), fixedDist, length, distance);
}

void PutFixedText(BitWriter& w, const std::string& text) {
    Code lit = FixedLitLen();
    for (unsigned char c : text)
        lit.Put(w, c);
}

// The code-length code the crafted dynamic headers use: complete, every
// symbol present (0-15 five bits, 16 and 17 three bits, 18 two bits).
std::vector<int> TestPrecodeLengths() {
    // Sixteen five-bit codes fill half the code space, two three-bit codes a quarter, and one
    // two-bit code the last quarter, so the code is complete.
    std::vector<int> lens(19, 5);
    lens[16] = lens[17] = 3;
    lens[18] = 2;
    return lens;
}

// The order in which a dynamic header stores the 19 code-length lengths.
const int kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One code-length instruction: a length 0-15, or a repeat 16/17/18 with its count.
struct LengthOp {
    int symbol;
    int count = 0;
};

// A dynamic block header with raw field values and a list of instructions.
void DynamicHeader(BitWriter& w, bool last, int hlitField, int hdistField,
                   const std::vector<LengthOp>& ops,
                   const std::vector<int>& precode = TestPrecodeLengths()) {
    // The counts go in as raw fields, 257 and 1 below the number of lengths, so a test can declare
    // counts the format forbids; ops need not match them. The length-count field is always 15, so
    // all 19 code-length lengths are written, three bits each.
    BlockHeader(w, last, 2);
    w.Put(hlitField, 5);
    w.Put(hdistField, 5);
    w.Put(19 - 4, 4);
    for (int i = 0; i < 19; i++)
        w.Put(precode[kPrecodeOrder[i]], 3);
    Code code(precode);
    for (const LengthOp& op : ops) {
        // Repeat counts follow their symbol as extra bits: 16 repeats 3-6 times in two bits, 17
        // writes 3-10 zeros in three bits, and 18 writes 11-138 zeros in seven bits.
        code.Put(w, op.symbol);
        if (op.symbol == 16) w.Put(op.count - 3, 2);
        if (op.symbol == 17) w.Put(op.count - 3, 3);
        if (op.symbol == 18) w.Put(op.count - 11, 7);
    }
}

// Instructions that spell out lengths one by one (zeros as 17/18 runs).
std::vector<LengthOp> Spell(const std::vector<int>& lengths) {
    std::vector<LengthOp> ops;
    // Zero runs of 11 or more become an 18 (at most 138 per op), runs of 3-10 a 17, and anything
    // else one length; 16 is never used. SmallLitLen(258) comes out as 18 for 65 zeros, 1 for 'A',
    // 18 for 138 zeros, 18 for the other 52, then 2 and 2.
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138)
            run++;
        if (run >= 11) {
            ops.push_back({18, (int)run});
            i += run;
        } else if (run >= 3) {
            ops.push_back({17, (int)run});
            i += run;
        } else {
            ops.push_back({lengths[i]});
            i++;
        }
    }
    return ops;
}

// Literal/length lengths: 'A' (65), end of block and, when there is room for
// it, length symbol 257 (match length 3): a complete code of 1, 2, 2 bits, or
// of 1, 1 bits without the length.
std::vector<int> SmallLitLen(int count = 257) {
    // Both shapes are complete. With 257, one bit for 'A' and two bits each for end of block and
    // 257 fill 1/2 + 1/4 + 1/4 of the space; without it, 'A' and end of block take one bit each.
    // count sets how many lengths the header declares.
    std::vector<int> lens(count, 0);
    lens[65] = 1;
    lens[256] = count > 257 ? 2 : 1;
    if (count > 257) lens[257] = 2;
    return lens;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole dynamic block from its two codes, with the given body.
Bytes DynamicStream(const std::vector<int>& litLen, const std::vector<int>& dist,
                    const std::function<void(BitWriter&, const Code&, const Code&)>& body) {
    // The literal/length and distance lengths are spelt as one sequence, as the header stores
    // them, and the counts are taken from the vectors' sizes. The body then writes its symbols
    // with codes built from the same lengths.
    BitWriter w;
    DynamicHeader(w, true, (int)litLen.size() - 257, (int)dist.size() - 1,
                  Spell(Concat(litLen, dist)));
    Code l(litLen), d(dist);
    body(w, l, d);
    return w.Finish();
}

// ---------------------------------------------------------------------------
// Running the Inflater on a memory block

struct Inflated {
    int result;
    Bytes output;
};

Inflated InflateBlock(const Bytes& stream, size_t room = 1 << 20) {
    // The destination's room goes in through produced, and the number of bytes written comes back
    // in it; the output is cut to that number.
    Bytes dest(room);
    uint32_t produced = (uint32_t)room;
    int result = InflateMemory(dest.data(), &produced, stream.data(), (uint32_t)stream.size());
    dest.resize(produced);
    return {result, dest};
}

// Deterministic noise.
Bytes Pattern(size_t size, uint32_t seed) {
    // A linear congruential generator. Each byte takes bits 16-23 of the state, so a given seed
    // always gives the same bytes.
    Bytes out(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245 + 12345;
        out[i] = (uint8_t)(x >> 16);
    }
    return out;
}

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// ---------------------------------------------------------------------------
// Crafted streams: one row per rule

struct CraftedCase {
    const char* name;
    std::function<Bytes()> make;
    int result;
    std::string output; // checked when result is 0
};

std::vector<CraftedCase> CraftedCases() {
    return {
        {"StoredLengthZeroIsEmpty",
         [] {
             BitWriter w;
             BlockHeader(w, true, 0);
             w.AlignToByte();
             // After aligning, a stored block gives its length and then the ones' complement of
             // it: here 0 and 0xFFFF.
             w.Put(0, 16);
             w.Put(0xFFFF, 16);
             return w.Finish();
         },
         0, ""},
        {"StoredBytesPassThrough",
         [] {
             BitWriter w;
             BlockHeader(w, false, 0);
             w.AlignToByte();
             w.Put(3, 16);
             // The complement of 3 in 16 bits, 0xFFFC.
             w.Put(~3u & 0xFFFF, 16);
             for (char c : std::string("abc"))
                 w.Put((uint8_t)c, 8);
             // A fixed block follows, so the decoder must go on from stored bytes into a coded
             // block.
             BlockHeader(w, true, 1);
             PutFixedText(w, "d");
             FixedLitLen().Put(w, 256);
             return w.Finish();
         },
         0, "abcd"},
        {"StoredBadComplementIsInvalid",
         [] {
             BitWriter w;
             BlockHeader(w, true, 0);
             w.AlignToByte();
             w.Put(3, 16);
             // The complement field repeats the length instead of inverting it. Three zero bytes
             // follow as the block's data.
             w.Put(3, 16);
             w.Put(0, 24);
             return w.Finish();
         },
         1, ""},
        {"BlockTypeThreeIsRefusedWithTwo",
         [] {
             BitWriter w;
             BlockHeader(w, true, 3);
             // Sixteen zero bits follow, so the stream does not end right at the header.
             w.Put(0, 16);
             return w.Finish();
         },
         2, ""},
        // Each of these would decode "A" if the declared count were allowed.
        {"Hlit287IsInvalid",
         [] {
             // 287 lengths give a field of 30, one more than the largest the format allows (29,
             // for 286 codes). The lengths themselves form a complete code.
             return DynamicStream(SmallLitLen(287), {1},
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 256);
                                  });
         },
         1, ""},
        {"Hlit288IsInvalid",
         [] {
             return DynamicStream(SmallLitLen(288), {1},
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 256);
                                  });
         },
         1, ""},
        {"Hdist31IsInvalid",
         [] {
             // 31 distance lengths give a field of 30, one above the largest allowed (29, for 30
             // codes).
             std::vector<int> dist(31, 5);
             dist[0] = 4; // 30 five-bit codes and one four-bit code: complete
             return DynamicStream(SmallLitLen(258), dist,
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 256);
                                  });
         },
         1, ""},
        {"Hdist32IsInvalid",
         [] {
             // 32 five-bit codes fill the code space exactly; only the count of 32 is beyond the
             // format's limit.
             return DynamicStream(SmallLitLen(258), std::vector<int>(32, 5),
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 256);
                                  });
         },
         1, ""},
        {"RepeatFirstRepeatsZero",
         // Were the repeated length not 0, symbols 0-2 would over-subscribe the code.
         [] {
             BitWriter w;
             std::vector<int> lit = SmallLitLen(258);
             // The 16 comes first, with no length before it, and covers symbols 0-5. The rest is
             // spelt from symbol 6, and one distance length of 1 closes the list. Fields 1 and 0
             // declare 258 and 1 lengths.
             std::vector<LengthOp> ops = {{16, 6}};
             for (const LengthOp& op : Spell(std::vector<int>(lit.begin() + 6, lit.end())))
                 ops.push_back(op);
             ops.push_back({1});
             DynamicHeader(w, true, 1, 0, ops);
             Code code(lit);
             code.Put(w, 'A');
             code.Put(w, 256);
             return w.Finish();
         },
         0, "A"},
        {"RepeatAfterAZeroRunRepeatsZero",
         // Literal 0 and end of block get one bit each. Were 16 to repeat the 1
         // from before the zero runs, the code would be over-subscribed.
         [] {
             // Symbol 0 gets 1; symbols 1-3 get zeros from the 17, 4-6 from a 16, 7-17 from the 18
             // and 18-20 from a 16. The spelt zeros cover 21-255, then come end of block and the
             // single distance length: 258 lengths for fields 0 and 0.
             std::vector<LengthOp> ops = {{1}, {17, 3}, {16, 3}, {18, 11}, {16, 3}};
             for (const LengthOp& op : Spell(std::vector<int>(256 - 21, 0)))
                 ops.push_back(op);
             ops.push_back({1}); // end of block
             ops.push_back({0}); // the one distance length
             BitWriter w;
             DynamicHeader(w, true, 0, 0, ops);
             // This is the code the decoder must arrive at: literal 0 is code 0 and end of block
             // is code 1.
             std::vector<int> lit(257, 0);
             lit[0] = lit[256] = 1;
             Code code(lit);
             code.Put(w, 0);
             code.Put(w, 256);
             return w.Finish();
         },
         0, std::string(1, '\0')},
        {"LiteralRunWhoseCodeIsAllZeros",
         // Every proper prefix of this ends inside a run of zero-bit codes.
         [] {
             // 'A' takes code 0 and end of block takes code 1, so the body is 100 zero bits
             // followed by a single 1.
             return DynamicStream(SmallLitLen(257), {0},
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      for (int i = 0; i < 100; i++)
                                          l.Put(w, 'A');
                                      l.Put(w, 256);
                                  });
         },
         0, std::string(100, 'A')},
        {"RepeatEndingExactlyAtTheLastLengthIsValid",
         [] {
             BitWriter w;
             // Distances: three zero lengths, the run ends on the last one.
             std::vector<LengthOp> ops = Spell(SmallLitLen(257));
             // Fields 0 and 2 declare 257 and 3 lengths. The 17 covers all three distance lengths,
             // which leaves no distance code; a block of literals needs none.
             ops.push_back({17, 3});
             DynamicHeader(w, true, 0, 2, ops);
             Code lit(SmallLitLen(257));
             lit.Put(w, 'A');
             lit.Put(w, 256);
             return w.Finish();
         },
         0, "A"},
        {"RepeatRunningPastTheLastLengthIsInvalid",
         [] {
             BitWriter w;
             std::vector<LengthOp> ops = Spell(SmallLitLen(257));
             // A run of four where only three distance lengths remain.
             ops.push_back({17, 4});
             DynamicHeader(w, true, 0, 2, ops);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"RepeatPreviousRunningPastTheLastLengthIsInvalid",
         [] {
             BitWriter w;
             std::vector<LengthOp> ops = Spell(SmallLitLen(257));
             ops.push_back({1});
             ops.push_back({16, 3}); // one more than the two distance lengths left
             DynamicHeader(w, true, 0, 2, ops);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"ZeroRunCrossesIntoDistanceLengths",
         [] {
             // Literal/length 257 and 258 and distance 0 are one run of three zeros.
             BitWriter w;
             // Start from 259 lengths, then drop 257, so that 'A' and end of block take one bit
             // each and 257 and 258 are zero.
             std::vector<int> lit = SmallLitLen(259);
             lit[257] = 0;
             lit[256] = 1;
             // Symbols 0-256 are spelt alone. The 17 then zeroes 257, 258 and distance 0, and the
             // last length gives distance 1 one bit. Fields 2 and 1 declare 259 and 2 lengths.
             std::vector<LengthOp> ops = Spell(std::vector<int>(lit.begin(), lit.begin() + 257));
             ops.push_back({17, 3});
             ops.push_back({1});
             DynamicHeader(w, true, 2, 1, ops);
             Code code(lit);
             code.Put(w, 'A');
             code.Put(w, 'A');
             code.Put(w, 256);
             return w.Finish();
         },
         0, "AA"},
        {"SingleOneBitDistanceCodeIsAccepted",
         [] {
             // A single one-bit distance code is incomplete but allowed. 'A' and then a match of 3
             // at distance 1 give four A's.
             return DynamicStream(SmallLitLen(258), {1},
                                  [](BitWriter& w, const Code& l, const Code& d) {
                                      l.Put(w, 'A');
                                      PutMatch(w, l, d, 3, 1);
                                      l.Put(w, 256);
                                  });
         },
         0, "AAAA"},
        {"FreePatternOfSingleDistanceCodeIsInvalid",
         [] {
             return DynamicStream(SmallLitLen(258), {1},
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 257);
                                      w.Put(1, 1); // the pattern no distance owns
                                      l.Put(w, 256);
                                  });
         },
         1, ""},
        {"IncompleteDistanceCodeIsInvalid",
         [] {
             // Two two-bit codes fill only half the space. Unlike a single code, this is refused,
             // even though the body never uses a distance.
             return DynamicStream(SmallLitLen(258), {2, 2},
                                  [](BitWriter& w, const Code& l, const Code&) { l.Put(w, 256); });
         },
         1, ""},
        {"IncompleteLiteralCodeIsInvalid",
         [] {
             std::vector<int> lit(257, 0);
             // Two two-bit literal/length codes fill half the space and are refused as incomplete.
             lit[65] = 2;
             lit[256] = 2;
             return DynamicStream(lit, {1},
                                  [](BitWriter& w, const Code& l, const Code&) { l.Put(w, 256); });
         },
         1, ""},
        {"SingleOneBitLiteralCodeIsAccepted",
         [] {
             std::vector<int> lit(257, 0);
             // A literal/length code holding only end of block, in one bit, is accepted just like
             // the single distance code.
             lit[256] = 1;
             return DynamicStream(lit, {0},
                                  [](BitWriter& w, const Code& l, const Code&) { l.Put(w, 256); });
         },
         0, ""},
        {"OverSubscribedLiteralCodeIsRefusedWithTwo",
         [] {
             std::vector<int> lit(257, 0);
             // Three one-bit codes would need 3/2 of the code space.
             lit[65] = lit[66] = lit[256] = 1;
             return DynamicStream(lit, {1},
                                  [](BitWriter& w, const Code&, const Code&) { w.Put(0, 8); });
         },
         2, ""},
        {"OverSubscribedDistanceCodeIsRefusedWithTwo",
         [] {
             return DynamicStream(SmallLitLen(258), {1, 1, 1},
                                  [](BitWriter& w, const Code&, const Code&) { w.Put(0, 8); });
         },
         2, ""},
        {"LookupInMissingLiteralCodeIsInvalid",
         [] {
             // No literal/length code at all: the block cannot even end.
             return DynamicStream(std::vector<int>(257, 0), {1},
                                  [](BitWriter& w, const Code&, const Code&) { w.Put(0, 16); });
         },
         1, ""},
        {"LookupInMissingDistanceCodeIsInvalid",
         [] {
             // There are no distance codes, yet the body sends length symbol 257, which needs one.
             return DynamicStream(SmallLitLen(258), {0},
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 257);
                                      w.Put(0, 16);
                                  });
         },
         1, ""},
        {"BlockWithoutDistancesStillDecodesLiterals",
         [] {
             // The same empty distance code is accepted while no match needs it.
             return DynamicStream(SmallLitLen(257), {0},
                                  [](BitWriter& w, const Code& l, const Code&) {
                                      l.Put(w, 'A');
                                      l.Put(w, 256);
                                  });
         },
         0, "A"},
        {"MissingCodeLengthCodeIsInvalid",
         [] {
             BitWriter w;
             BlockHeader(w, true, 2);
             w.Put(0, 5);
             w.Put(0, 5);
             w.Put(0, 4); // four code-length lengths, all zero
             // The four lengths, three bits each.
             w.Put(0, 12);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"IncompleteCodeLengthCodeIsInvalid",
         [] {
             // Two two-bit code-length codes fill half the space; no instructions follow.
             std::vector<int> precode(19, 0);
             precode[0] = 2;
             precode[1] = 2;
             BitWriter w;
             DynamicHeader(w, true, 0, 0, {}, precode);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"OverSubscribedCodeLengthCodeIsRefusedWithTwo",
         [] {
             std::vector<int> precode(19, 0);
             // Three one-bit code-length codes over-fill the space.
             precode[0] = precode[1] = precode[2] = 1;
             BitWriter w;
             DynamicHeader(w, true, 0, 0, {}, precode);
             w.Put(0, 16);
             return w.Finish();
         },
         2, ""},
        {"FreePatternOfSingleCodeLengthCodeIsInvalid",
         [] {
             // The code-length code has one one-bit code (symbol 0); pattern 1 is free.
             std::vector<int> precode(19, 0);
             precode[0] = 1;
             BitWriter w;
             DynamicHeader(w, true, 0, 0, {}, precode);
             // Bit 0 is symbol 0, a length of 0. Bit 1 then names no symbol at all.
             w.Put(0, 1);
             w.Put(1, 1);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"FixedLengthCode286IsInvalid",
         [] {
             BitWriter w;
             BlockHeader(w, true, 1);
             PutFixedText(w, "x");
             // FixedLitLen gives 286 an 8-bit code, so the pattern exists in the fixed code even
             // though the format gives it no meaning.
             FixedLitLen().Put(w, 286);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"FixedLengthCode287IsInvalid",
         [] {
             BitWriter w;
             BlockHeader(w, true, 1);
             PutFixedText(w, "x");
             FixedLitLen().Put(w, 287);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"FixedDistanceCode30IsInvalid",
         [] {
             BitWriter w;
             BlockHeader(w, true, 1);
             PutFixedText(w, "x");
             FixedLitLen().Put(w, 257);
             // The raw five-bit pattern is written directly, since fixedDist has only symbols
             // 0-29.
             w.PutCode(30, 5);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"FixedDistanceCode31IsInvalid",
         [] {
             BitWriter w;
             BlockHeader(w, true, 1);
             PutFixedText(w, "x");
             FixedLitLen().Put(w, 257);
             w.PutCode(31, 5);
             w.Put(0, 16);
             return w.Finish();
         },
         1, ""},
        {"DistanceOneLengthTenRepeatsTheLastByte",
         [] {
             BitWriter w;
             BlockHeader(w, true, 1);
             PutFixedText(w, "ab");
             // Distance 1 copies bytes that the same match has just written: one b becomes ten
             // more.
             PutFixedMatch(w, 10, 1);
             FixedLitLen().Put(w, 256);
             return w.Finish();
         },
         0, "ab" + std::string(10, 'b')},
        {"OverlappingMatchRepeatsAPattern",
         [] {
             BitWriter w;
             BlockHeader(w, true, 1);
             PutFixedText(w, "abc");
             // Length 20 at distance 3 keeps reading bytes the match itself has just written. Then
             // 258 at distance 10 repeats the digits.
             PutFixedMatch(w, 20, 3);
             PutFixedText(w, "0123456789");
             PutFixedMatch(w, 258, 10);
             FixedLitLen().Put(w, 256);
             return w.Finish();
         },
         0,
         [] {
             // The expected bytes are built one at a time, each taken from distance bytes back, as
             // an overlapping copy must produce them.
             std::string s = "abc";
             for (int i = 0; i < 20; i++)
                 s += s[s.size() - 3];
             s += "0123456789";
             for (int i = 0; i < 258; i++)
                 s += s[s.size() - 10];
             return s;
         }()},
        {"BlocksOfAllTypesFollowOneAnother",
         [] {
             BitWriter w;
             BlockHeader(w, false, 1);
             PutFixedText(w, "fixed ");
             FixedLitLen().Put(w, 256);
             // The stored block starts after the bits up to the next byte boundary are skipped.
             BlockHeader(w, false, 0);
             w.AlignToByte();
             w.Put(7, 16);
             w.Put(~7u & 0xFFFF, 16);
             for (char c : std::string("stored "))
                 w.Put((uint8_t)c, 8);
             std::vector<int> lit = SmallLitLen(258);
             // Fields 1 and 0 declare 258 literal/length lengths and one distance length of 1.
             DynamicHeader(w, true, 1, 0, Spell(Concat(lit, {1})));
             Code l(lit), d(std::vector<int>{1});
             l.Put(w, 'A');
             PutMatch(w, l, d, 3, 1);
             l.Put(w, 256);
             return w.Finish();
         },
         0, "fixed stored AAAA"},
    };
}

TEST(InflateCrafted, EachStreamGivesItsResult) {
    for (const CraftedCase& c : CraftedCases()) {
        SCOPED_TRACE(c.name);
        Inflated r = InflateBlock(c.make());
        EXPECT_EQ(r.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(Text(r.output), c.output);
        }
    }
}

TEST(InflateCrafted, EachStreamGivesItsResultWithMoreInputBehindIt) {
    // With input to spare the wide loop decodes these; bytes after the end of a
    // stream are never used.
    for (uint8_t fill : {0x00, 0xFF}) {
        for (const CraftedCase& c : CraftedCases()) {
            SCOPED_TRACE(c.name);
            Bytes stream = c.make();
            // Forty bytes of zeros or of ones follow the stream; whatever they hold, result and
            // output must stay the same.
            stream.insert(stream.end(), 40, fill);
            Inflated r = InflateBlock(stream);
            EXPECT_EQ(r.result, c.result);
            if (c.result == 0) {
                EXPECT_EQ(Text(r.output), c.output);
            }
        }
    }
}

TEST(InflateCrafted, MatchesOfEveryShortDistanceAndManyLengths) {
    // Overlapping and word-sized copies: each distance 1-40 with lengths around
    // the copy widths, in one long fixed block.
    Bytes expected = Pattern(64, 9);
    BitWriter w;
    BlockHeader(w, true, 1);
    Code lit = FixedLitLen();
    for (uint8_t b : expected)
        lit.Put(w, b);
    // Each distance gets a list of lengths around common copy widths. Each match is followed by a
    // marker literal, so a wrong match shows up in the bytes after it.
    for (int distance = 1; distance <= 40; distance++) {
        for (int length : {3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 64, 100, 258}) {
            PutFixedMatch(w, length, distance);
            for (int i = 0; i < length; i++)
                expected.push_back(expected[expected.size() - distance]);
            // The marker wraps to a byte: distance 40 with length 258 gives 538, kept as 26.
            uint8_t marker = (uint8_t)(distance * 7 + length);
            lit.Put(w, marker);
            expected.push_back(marker);
        }
    }
    lit.Put(w, 256);
    Inflated r = InflateBlock(w.Finish());
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.output == expected);
}

TEST(InflateCrafted, EveryProperPrefixOfAStreamEndsWithoutSuccess) {
    // Truncated input must end in bounded time and never count as a whole stream.
    for (const CraftedCase& c : CraftedCases()) {
        // Only streams that succeed have prefixes worth checking; refused streams already fail.
        if (c.result != 0) continue;
        SCOPED_TRACE(c.name);
        Bytes stream = c.make();
        // n runs from 0, the empty input, up to one byte short of the whole stream.
        for (size_t n = 0; n < stream.size(); n++) {
            Bytes prefix(stream.begin(), stream.begin() + n);
            EXPECT_NE(InflateBlock(prefix).result, 0) << "prefix of " << n << " bytes";
        }
    }
}

// ---------------------------------------------------------------------------
// The window across streams

// Stored blocks of up to 65535 bytes each; the last one final when asked.
void PutStored(BitWriter& w, const Bytes& data, bool final) {
    size_t at = 0;
    // The do/while gives empty data one stored block of length 0. 70000 bytes become blocks of
    // 65535 and 4465, and only the last carries the final bit, when final is set.
    do {
        size_t n = std::min<size_t>(65535, data.size() - at);
        BlockHeader(w, final && at + n == data.size(), 0);
        w.AlignToByte();
        w.Put((uint32_t)n, 16);
        w.Put(~(uint32_t)n & 0xFFFF, 16);
        for (size_t i = 0; i < n; i++)
            w.Put(data[at + i], 8);
        at += n;
    } while (at < data.size());
}

Bytes StoredStream(const Bytes& data) {
    BitWriter w;
    PutStored(w, data, true);
    return w.Finish();
}

TEST(InflateWindow, ExactlyOneOutputAreaIsComplete) {
    // A stream of exactly one output area, so the area has just filled when the stream ends.
    Bytes data = Pattern(kOutputAreaSize, 1);
    Inflated r = InflateBlock(StoredStream(data));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, data);
}

TEST(InflateWindow, DistanceBeforeTheStreamReadsWhatTheLastStreamLeft) {
    // The first stream fills the window exactly; the second starts with matches
    // that reach back before its own start, modulo 32768.
    Bytes first = Pattern(32768, 2);
    // Only this call's result is checked. Its output matters as the window the next call starts
    // from.
    ASSERT_EQ(InflateBlock(StoredStream(first)).result, 0);

    BitWriter w;
    BlockHeader(w, true, 1);
    PutFixedMatch(w, 5, 5);       // window bytes 32763-32767
    PutFixedMatch(w, 4, 32768);   // distance 32768 from position 5: bytes 5-8
    PutFixedMatch(w, 258, 32768); // bytes 9-266
    FixedLitLen().Put(w, 256);
    Inflated r = InflateBlock(w.Finish());
    ASSERT_EQ(r.result, 0);
    // Expected are the last 5 bytes of the first stream, then its bytes 5-8 and 9-266. Distance
    // 32768 from positions 5 and 9 lands on window offsets 5 and 9.
    Bytes expected(first.end() - 5, first.end());
    expected.insert(expected.end(), first.begin() + 5, first.begin() + 9);
    expected.insert(expected.end(), first.begin() + 9, first.begin() + 267);
    EXPECT_EQ(r.output, expected);
}

// The buffer moves its output area down each time it fills: matches that
// straddle a move, or reach from just after one back across it, at short and
// long distances, several moves into a stream.
TEST(InflateWindow, MatchesReachBackAcrossTheBufferMoves) {
    // Pairs of length and distance, from short overlapping copies up to the longest distance.
    const int matches[][2] = {{258, 7}, {200, 30000}, {258, 32768}, {3, 1}, {100, 32768}, {9, 3}};
    const int area = (int)kOutputAreaSize;
    // Leads just before, at and just after the end of two, three and five whole areas. The matches
    // then straddle a move or start just after one.
    for (int lead : {2 * area - 258, 2 * area - 1, 2 * area + 1, 3 * area - 5, 5 * area + 17}) {
        SCOPED_TRACE(lead);
        Bytes expected = Pattern(lead, 4);
        BitWriter w;
        PutStored(w, expected, false);
        BlockHeader(w, true, 1);
        for (const auto& m : matches) {
            PutFixedMatch(w, m[0], m[1]);
            for (int i = 0; i < m[0]; i++)
                expected.push_back(expected[expected.size() - m[1]]);
        }
        FixedLitLen().Put(w, 256);
        // The room is exactly the expected size, so the output cannot run past it.
        Inflated r = InflateBlock(w.Finish(), expected.size());
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.output, expected);
    }
}

// A stream that ends part way into the output area, before or after a move:
// the next stream's distances before its start read each offset modulo 32768
// as a 32 KiB ring would hold it.
TEST(InflateWindow, ANewStreamFindsTheLastStreamsBytesAtTheirRingOffsets) {
    const int matches[][2] = {{5, 5}, {4, 32768}, {258, 32768}, {258, 1000}, {7, 3}};
    for (size_t lead : {32768u + 1, 40000u, 65536u - 1, 65536u + 5000, kOutputAreaSize + 5000,
                        2 * kOutputAreaSize - 1}) {
        SCOPED_TRACE(lead);
        Bytes first = Pattern(lead, 5);
        ASSERT_EQ(InflateBlock(StoredStream(first)).result, 0);
        // A model of a 32 KiB ring: each byte of the first stream sits at its offset modulo 32768,
        // with later bytes overwriting earlier ones.
        Bytes ring(32768);
        for (size_t k = 0; k < lead; k++)
            ring[k % 32768] = first[k];

        BitWriter w;
        BlockHeader(w, true, 1);
        Bytes expected;
        // The new stream's positions start at ring offset 0, not where the first stream ended.
        // With a lead of 70536, distance 5 from position 0 reads offset 32763, which byte 65531 of
        // the first stream filled last.
        size_t pos = 0;
        for (const auto& m : matches) {
            PutFixedMatch(w, m[0], m[1]);
            for (int i = 0; i < m[0]; i++, pos++) {
                uint8_t byte = ring[(pos + 32768 - m[1]) % 32768];
                // Each new byte goes into the ring too, so the later matches at distances 1000 and
                // 3 read the new stream's own output.
                ring[pos % 32768] = byte;
                expected.push_back(byte);
            }
        }
        FixedLitLen().Put(w, 256);
        Inflated r = InflateBlock(w.Finish());
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.output, expected);
    }
}

TEST(InflateWindow, MatchesAcrossTheOutputAreasEdgeAreSplitCorrectly) {
    // Literals up to just before the output area's end, then long matches
    // that straddle it, at distances short and long.
    const int area = (int)kOutputAreaSize;
    // Leads of 258, 100, 3 and 1 bytes short of the area's end.
    for (int lead : {area - 258, area - 100, area - 3, area - 1}) {
        SCOPED_TRACE(lead);
        Bytes data = Pattern(lead, 3);
        BitWriter w;
        PutStored(w, data, false);
        BlockHeader(w, true, 1);
        PutFixedMatch(w, 258, 7);
        PutFixedMatch(w, 200, 30000);
        PutFixedMatch(w, 258, 32768);
        FixedLitLen().Put(w, 256);
        Inflated r = InflateBlock(w.Finish());
        ASSERT_EQ(r.result, 0);
        Bytes expected = data;
        // The expected bytes are copied one at a time from distance back, as overlapping matches
        // produce them.
        auto match = [&](int length, int distance) {
            for (int i = 0; i < length; i++)
                expected.push_back(expected[expected.size() - distance]);
        };
        match(258, 7);
        match(200, 30000);
        match(258, 32768);
        EXPECT_EQ(r.output, expected);
    }
}

// ---------------------------------------------------------------------------
// Round trips against zlib

// Text, runs, structured binary and noise: each exercises other codes.
Bytes MixedData(size_t size) {
    // On each step the generator picks one of five kinds: 40 words, a run of 1-700 equal bytes,
    // 300 little-endian 32-bit counters, 1-3000 bytes of noise, or (once past 40000 bytes) 500
    // bytes copied from 32000-32699 bytes back. The last step usually overshoots, so the result is
    // cut to size; size 0 gives nothing.
    Bytes out;
    const char* words[] = {"the ", "window ", "deflate ", "of ", "archive ", "entry\n", "and "};
    uint32_t x = 7;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        switch ((x >> 16) % 5) {
        case 0:
            for (int i = 0; i < 40; i++) {
                // The word index comes from the state shifted by 0-15 bits, so the 40 words vary
                // within one step.
                const char* word = words[(x >> (i % 16)) % 7];
                out.insert(out.end(), word, word + strlen(word));
            }
            break;
        case 1:
            out.insert(out.end(), 1 + (x >> 20) % 700, (uint8_t)(x >> 8));
            break;
        case 2:
            for (uint32_t i = 0; i < 300; i++) {
                PutLe32(out, i * 4 + (x & 0xFF00));
            }
            break;
        case 3: {
            Bytes noise = Pattern(1 + (x >> 18) % 3000, x);
            out.insert(out.end(), noise.begin(), noise.end());
            break;
        }
        default:
            // A copy of something long ago, to reach far distances.
            if (out.size() > 40000) {
                size_t from = out.size() - 32000 - (x >> 22) % 700;
                for (int i = 0; i < 500; i++)
                    out.push_back(out[from + i]);
            }
        }
    }
    out.resize(size);
    return out;
}

std::vector<Compression> Compressions() {
    // zlib's levels 0 (stored blocks only), 1, 6 and 9; its filtered, Huffman-only, run-length and
    // fixed-code strategies; and smaller windows of 9 and 12 bits, whose matches reach less far
    // back.
    return {
        {0, Z_DEFAULT_STRATEGY, 15, 8},
        {1, Z_DEFAULT_STRATEGY, 15, 8},
        {6, Z_DEFAULT_STRATEGY, 15, 8},
        {9, Z_DEFAULT_STRATEGY, 15, 9},
        {6, Z_FILTERED, 15, 8},
        {6, Z_HUFFMAN_ONLY, 15, 8},
        {6, Z_RLE, 15, 8},
        {6, Z_FIXED, 15, 8},
        {9, Z_DEFAULT_STRATEGY, 9, 1},
        {4, Z_DEFAULT_STRATEGY, 12, 5},
    };
}

TEST(InflateRoundTrip, ZlibStreamsInflateToTheOriginalInMemory) {
    // Sizes include empty, a few bytes, the 32768-byte window, one byte past it, and one large
    // input.
    for (size_t size : {0u, 1u, 100u, 32768u, 32769u, 300000u}) {
        Bytes data = MixedData(size);
        for (const Compression& c : Compressions()) {
            SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(c.level) +
                         " strategy " + std::to_string(c.strategy) + " window " +
                         std::to_string(c.windowBits));
            // One byte of room beyond the data, so output longer than the original would show up.
            Inflated r = InflateBlock(RawDeflate(data, c), size + 1);
            EXPECT_EQ(r.result, 0);
            EXPECT_TRUE(r.output == data);
        }
    }
}

TEST(InflateRoundTrip, MemoryBlockNeverWritesPastTheDestination) {
    Bytes data = MixedData(100000);
    Bytes stream = RawDeflate(data, {6, Z_DEFAULT_STRATEGY, 15, 8});
    for (size_t room : {0u, 1u, 2047u, 2048u, 32768u, 50001u, 99999u}) {
        SCOPED_TRACE(room);
        // 64 guard bytes of 0xA5 follow the room. The rooms include 0 and sizes around 2048 and
        // 32768.
        Bytes dest(room + 64, 0xA5);
        uint32_t produced = (uint32_t)room;
        // The result is not checked. produced must come back equal to the room, filled with the
        // data's first bytes.
        InflateMemory(dest.data(), &produced, stream.data(), (uint32_t)stream.size());
        EXPECT_EQ(produced, room);
        EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + room, data.begin()));
        for (size_t i = room; i < dest.size(); i++)
            ASSERT_EQ(dest[i], 0xA5) << "byte " << i;
    }
}

TEST(InflateRoundTrip, MemoryBlockStopsAtTheEndOfItsSource) {
    // The bytes behind a truncated block are never read: the result is the
    // same whatever follows it.
    Bytes data = MixedData(100000);
    Bytes stream = RawDeflate(data, {6, Z_DEFAULT_STRATEGY, 15, 8});
    for (uint8_t fill : {0x00, 0xFF}) {
        SCOPED_TRACE(fill);
        // Half the stream, then 4096 fill bytes that lie outside the source length passed in. Both
        // fills must end the same way.
        Bytes padded(stream.begin(), stream.begin() + stream.size() / 2);
        size_t cut = padded.size();
        padded.resize(cut + 4096, fill);
        Bytes dest(200000);
        uint32_t produced = (uint32_t)dest.size();
        EXPECT_NE(InflateMemory(dest.data(), &produced, padded.data(), (uint32_t)cut), 0);
        EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + produced, data.begin()));
        EXPECT_EQ(produced % kOutputAreaSize, 0u)
            << "only whole output areas are flushed before the failure";
    }
}

// ---------------------------------------------------------------------------
// Through an input and an output of the caller's own

// Hands the stream out `piece` bytes per refill.
struct PieceInput : InflateInput {
    // The whole stream, how many bytes have been handed out so far, and the most bytes handed out
    // per refill.
    const Bytes* stream;
    size_t taken;
    size_t piece;
};

// Points next at the next piece and returns its size, or 0 once the whole stream has been handed
// out. The cast holds because the test passes a PieceInput.
uint32_t RefillPiece(InflateInput* input) {
    PieceInput* p = static_cast<PieceInput*>(input);
    size_t n = std::min(p->piece, p->stream->size() - p->taken);
    p->next = p->stream->data() + p->taken;
    p->available = (uint32_t)n;
    p->taken += n;
    return (uint32_t)n;
}

// Keeps every flush: its bytes and its size.
struct CollectingOutput : InflateOutput {
    Bytes data;
    std::vector<uint32_t> flushes;
};

// Appends each flush and records its size, so the test can check both the bytes and where the
// flushes fall.
void Collect(InflateOutput* output, const uint8_t* data, uint32_t count) {
    CollectingOutput* c = static_cast<CollectingOutput*>(output);
    c->data.insert(c->data.end(), data, data + count);
    c->flushes.push_back(count);
}

TEST(InflateStreams, EveryRefillSizeGivesTheSameOutputInWholeAreas) {
    // Refills of one byte and of odd sizes stop the fast loop anywhere in a
    // code, a stored block's header or its bytes.
    const size_t size = 2 * kOutputAreaSize + 1000;
    Bytes data = MixedData(size);
    for (const Compression& c :
         {Compression{0, Z_DEFAULT_STRATEGY, 15, 8}, Compression{1, Z_DEFAULT_STRATEGY, 15, 8},
          Compression{9, Z_DEFAULT_STRATEGY, 15, 9}, Compression{6, Z_FIXED, 15, 8}}) {
        Bytes stream = RawDeflate(data, c);
        for (size_t piece : {1u, 3u, 31u, 4096u}) {
            SCOPED_TRACE("level " + std::to_string(c.level) + " strategy " +
                         std::to_string(c.strategy) + " piece " + std::to_string(piece));
            PieceInput input;
            // The input starts empty, so the first bytes come from the first refill.
            input.next = 0;
            input.available = 0;
            input.refill = RefillPiece;
            input.stream = &stream;
            input.taken = 0;
            input.piece = piece;
            CollectingOutput output;
            output.flush = Collect;
            ASSERT_EQ(Inflate(&input, &output), 0);
            EXPECT_TRUE(output.data == data);
            EXPECT_EQ(output.flushes,
                      (std::vector<uint32_t>{kOutputAreaSize, kOutputAreaSize, 1000}));
            // Every byte of the stream was handed out by the end.
            EXPECT_EQ(input.taken, stream.size());
        }
    }
}

// ---------------------------------------------------------------------------
// Through archive entries: the chunks and what reaches the file

std::vector<uint32_t> writeSizes;
// The platform as the harness set it up; CountingWrite forwards to its Write.
Platform realPlatform;

// Records each write's size, then writes through the saved platform.
uint32_t CountingWrite(FileHandle file, const void* buffer, uint32_t count) {
    writeSizes.push_back(count);
    return realPlatform.Write(file, buffer, count);
}

TEST(InflateEntries, DeflateEntriesExtractIntactInWholeChunks) {
    struct Sample {
        std::string name;
        Bytes data;
        Compression compression;
    };
    // An empty file, sizes of 2048 and one byte past it, the 32768-byte window, a large file,
    // stored output longer than 65535 bytes, and run-length matches.
    std::vector<Sample> samples = {
        {"empty.bin", {}, {6, Z_DEFAULT_STRATEGY, 15, 8}},
        {"small.txt", BytesOf("hello, hello, hello"), {9, Z_DEFAULT_STRATEGY, 15, 8}},
        {"chunk.bin", MixedData(2048), {6, Z_DEFAULT_STRATEGY, 15, 8}},
        {"chunk1.bin", MixedData(2049), {1, Z_DEFAULT_STRATEGY, 15, 8}},
        {"window.bin", MixedData(32768), {6, Z_FIXED, 15, 8}},
        {"big.bin", MixedData(250001), {9, Z_DEFAULT_STRATEGY, 15, 9}},
        {"stored.bin", MixedData(70000), {0, Z_DEFAULT_STRATEGY, 15, 8}},
        {"rle.bin", MixedData(100000), {6, Z_RLE, 15, 8}},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        EngineHarness h;
        TestEntry e;
        e.name = s.name;
        // Method 8 is deflate in a zip entry; e.plain keeps the uncompressed bytes.
        e.method = 8;
        e.data = RawDeflate(s.data, s.compression);
        e.plain = s.data;
        h.UseArchive(MakeZip({e}));
        // The platform is saved after UseArchive and swapped only around Run, then restored. Only
        // the extraction's writes are counted, and later cases start from the normal platform.
        realPlatform = platform;
        platform.Write = CountingWrite;
        writeSizes.clear();
        RunOutcome r = h.Run();
        platform = realPlatform;
        ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
        EXPECT_EQ(h.Read("out/" + s.name), s.data);
        // Whole chunks, up to kLargestWrite at once; only a size that is not a
        // whole number of chunks ends with a short write, of what is left.
        size_t total = 0;
        // What a last short write must hold. With a chunk of 2048 bytes, 2049 leaves 1, while 2048
        // and 0 bytes leave nothing, so every write must be whole.
        size_t rest = s.data.size() % kChunkSize;
        for (size_t i = 0; i < writeSizes.size(); i++) {
            SCOPED_TRACE("write " + std::to_string(i));
            if (i + 1 == writeSizes.size() && rest) {
                EXPECT_EQ(writeSizes[i], rest);
            } else {
                EXPECT_EQ(writeSizes[i] % kChunkSize, 0u);
                EXPECT_GT(writeSizes[i], 0u);
                EXPECT_LE(writeSizes[i], kLargestWrite);
            }
            total += writeSizes[i];
        }
        // The writes add up to exactly the file. The empty entry passes only because zero-size
        // writes fail the loop, so it makes no writes at all.
        EXPECT_EQ(total, s.data.size());
    }
}

TEST(InflateEntries, DamagedStreamEndsAsACrcError) {
    Bytes data = MixedData(100000);
    Bytes stream = RawDeflate(data, {6, Z_DEFAULT_STRATEGY, 15, 8});
    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
    };
    // Cut in half, one bit flipped a third of the way in, or the first block's type bits (bits 1
    // and 2 of byte 0) set to 3.
    std::vector<Damage> damages = {
        {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"flipped", [](Bytes& b) { b[b.size() / 3] ^= 0x10; }},
        {"type3", [](Bytes& b) { b[0] |= 6; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        EngineHarness h;
        TestEntry e;
        e.name = "data.bin";
        e.method = 8;
        e.data = stream;
        d.apply(e.data);
        e.plain = data;
        // A second entry follows the damaged one; the run still ends with result 2 and exactly one
        // message.
        TestEntry after;
        after.name = "after.txt";
        after.data = BytesOf("next");
        h.UseArchive(MakeZip({e, after}));
        RunOutcome r = h.Run();
        // Each damage ends in result 2, with a single message naming a bad CRC.
        EXPECT_EQ(r.result, 2);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find("Bad CRC"), std::string::npos) << r.messages[0];
        // A flipped bit can decode into other bytes before the stream fails, so that file is not
        // compared with the data.
        if (std::string(d.name) == "flipped") continue;
        // Only whole output areas reached the file before decoding stopped.
        Bytes written = h.Read("out/data.bin");
        // The file holds a whole number of output areas, each matching the start of the data.
        EXPECT_EQ(written.size() % kOutputAreaSize, 0u);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
    }
}

} // namespace
