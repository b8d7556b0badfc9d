// The LZMA decoder: round trips of liblzma's raw LZMA1 streams (with and
// without the end marker, across lc/lp/pb, dictionaries that make the window
// wrap, input in pieces down to one byte), and crafted streams for each way a
// stream is refused, written by a small range encoder of the test's own that
// can put down any symbol, however wrong.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string.h>

#include <string>
#include <vector>

#include "codec/lzma_decode.h"
#include "tests/support/zip_maker.h"

namespace {

// ---------------------------------------------------------------------------
// Streams from liblzma

// Raw LZMA1 from liblzma's encoder; without `marker` the stream ends with the
// data (LZMA_FILTER_LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM).
Bytes LiblzmaEncode(const Bytes& data, unsigned lc, unsigned lp, unsigned pb, uint32_t dictionary,
                    bool marker, uint32_t preset = 6) {
    // Starts from a zeroed options struct that the preset fills in (match finder, mode, nice
    // length), then overrides lc, lp, pb and the dictionary, so each test picks only what the
    // decoder must cope with.
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    // lzma_lzma_preset returns false on success, so this fails the test only for a preset number
    // liblzma does not support.
    EXPECT_FALSE(lzma_lzma_preset(&options, preset));
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.dict_size = dictionary;
    // LZMA_LZMA1EXT_ALLOW_EOPM lets the encoder write the end-of-payload marker; with 0 the stream
    // stops after the last symbol and the decoder must rely on the size.
    options.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    // The filter list ends with LZMA_VLI_UNKNOWN, as liblzma requires; a single LZMA1EXT filter
    // gives bare range-coded data with no header.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    // Output room is the input plus half again plus 64 bytes; should it run short, lzma_code would
    // not return LZMA_STREAM_END and the expectation below fails.
    Bytes out(data.size() + data.size() / 2 + 64);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    // One LZMA_FINISH call encodes everything, since all the input and all the output room are
    // given at once.
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    // total_out counts the bytes written, so this trims the unused room.
    out.resize(stream.total_out);
    lzma_end(&stream);
    return out;
}

// Sample data of a few kinds.
Bytes Text(size_t size) {
    static const char kWords[] = "the window is the dictionary, and the range coder narrows an "
                                 "interval by each bit's probability; ";
    Bytes out;
    for (size_t i = 0; out.size() < size; i++) {
        // A start stays at least 20 bytes before the array's end and a word is at most 13 bytes (3
        // + 10), so no word reaches the terminating NUL; the step 7919 scatters the starts, so the
        // text repeats in varied pieces.
        const char* word = kWords + (i * 7919) % (sizeof kWords - 20);
        out.insert(out.end(), word, word + 3 + i % 11);
    }
    // The last word may overshoot, so the text is cut to exactly `size`.
    out.resize(size);
    return out;
}
Bytes Noise(size_t size, uint32_t seed = 1) {
    Bytes out(size);
    for (auto& b : out) {
        // A linear congruential step; bits 16-23 of the state make each byte, so one seed gives
        // the same bytes on every run and different seeds give different bytes.
        seed = seed * 1103515245 + 12345;
        b = (uint8_t)(seed >> 16);
    }
    return out;
}
// Structured binary: little-endian counters with runs of zeros, as in tables.
Bytes Records(size_t size) {
    Bytes out;
    for (uint32_t i = 0; out.size() < size; i++) {
        // Every fifth counter gets 0x10000 added, which breaks the pattern in its third byte; e.g.
        // i = 5 gives 240 + 65536 = 0x100F0, written F0 00 01 00.
        uint32_t v = i * 48 + (i % 5 == 0 ? 0x10000 : 0);
        for (int k = 0; k < 4; k++)
            out.push_back((uint8_t)(v >> (8 * k)));
        // One to three zeros follow each counter, so records differ in length and matches land at
        // varied distances.
        out.insert(out.end(), (i % 3) + 1, 0);
    }
    out.resize(size);
    return out;
}

// ---------------------------------------------------------------------------
// Running the decoder

struct PieceInput : InflateInput {
    Bytes data;
    size_t taken = 0;
    // The default, 2^30, hands the whole stream over in one refill; tests set it small to split
    // the stream.
    size_t pieceSize = 1 << 30;
    std::vector<Bytes> extra; // further pieces after the stream's own
};

uint32_t NextPiece(InflateInput* input) {
    PieceInput* source = static_cast<PieceInput*>(input);
    // When the current piece is used up, the first further piece takes its place; with none left,
    // a return of 0 tells the decoder that the input has ended.
    if (source->taken == source->data.size()) {
        if (source->extra.empty()) return 0;
        source->data = source->extra.front();
        source->extra.erase(source->extra.begin());
        source->taken = 0;
    }
    // Each refill gives at most pieceSize bytes and points the cursor (next, available) at them;
    // the decoder reads through that cursor.
    size_t n = std::min(source->pieceSize, source->data.size() - source->taken);
    source->next = source->data.data() + source->taken;
    source->available = (uint32_t)n;
    source->taken += n;
    return (uint32_t)n;
}

struct CollectingOutput : InflateOutput {
    Bytes bytes;
    std::vector<uint32_t> pieces;
};

// Appends the flushed bytes and records each flush's size, so tests can check that output leaves
// in whole windows.
void Collect(InflateOutput* output, const uint8_t* data, uint32_t count) {
    CollectingOutput* sink = static_cast<CollectingOutput*>(output);
    sink->bytes.insert(sink->bytes.end(), data, data + count);
    sink->pieces.push_back(count);
}

struct Decoded {
    int result;
    Bytes bytes;
    std::vector<uint32_t> pieces;
    uint32_t leftInCursor; // input->available when the decoder returned
};

// One decoder object is shared by every run in this file; the runs use it one after another.
LzmaDecoder decoder;

struct LzmaRun {
    // The properties byte is (pb * 5 + lp) * 9 + lc; 0x5D is 93 = (2 * 5 + 0) * 9 + 3.
    uint8_t propertiesByte = 0x5D; // lc=3 lp=0 pb=2
    uint32_t dictionary = 1 << 16;
    // A non-zero value bypasses LzmaWindowSize, so a test can use a window below its 4096 floor or
    // one of an exact size.
    uint32_t windowSize = 0; // 0: LzmaWindowSize
    size_t pieceSize = 1 << 30;
    std::vector<Bytes> extra;

    Decoded Decode(const Bytes& stream, uint64_t size, bool endMarker) const {
        // The five-byte properties header is the lc/lp/pb byte followed by the dictionary size,
        // little-endian; e.g. 1 << 16 gives 5D 00 00 01 00.
        uint8_t bytes[kLzmaPropertiesSize] = {
            propertiesByte, (uint8_t)dictionary, (uint8_t)(dictionary >> 8),
            (uint8_t)(dictionary >> 16), (uint8_t)(dictionary >> 24)};
        LzmaProperties properties;
        // The header must parse here; the tests of refused properties call ReadLzmaProperties
        // directly instead.
        EXPECT_TRUE(ReadLzmaProperties(bytes, &properties));
        uint32_t window = windowSize ? windowSize : LzmaWindowSize(properties, size);
        // The window buffer belongs to this call and outlives LzmaDecode, which writes into it as
        // a ring.
        std::vector<uint8_t> buffer(window);
        PieceInput input;
        input.data = stream;
        input.pieceSize = pieceSize;
        input.extra = extra;
        input.next = nullptr;
        input.available = 0;
        input.refill = NextPiece;
        CollectingOutput output;
        output.flush = Collect;
        Decoded d;
        // size is the expected decoded size and endMarker says whether the stream must end with
        // the marker; the result is one of the kLzma codes.
        d.result = LzmaDecode(&decoder, &input, &output, properties, size, endMarker, buffer.data(),
                              window);
        d.bytes = output.bytes;
        d.pieces = output.pieces;
        d.leftInCursor = input.available;
        // No flush may be larger than the window, since output leaves from the window buffer.
        for (uint32_t piece : d.pieces)
            EXPECT_LE(piece, window);
        return d;
    }
};

// ---------------------------------------------------------------------------
// A range encoder that writes any symbol, for crafted streams

class SymbolWriter {
  public:
    SymbolWriter(unsigned lc = 3, unsigned lp = 0, unsigned pb = 2) : lc_(lc), lp_(lp), pb_(pb) {
        // Every probability starts at 1024, half of the 2048 scale, matching the decoder's start,
        // so both sides adapt in step from the first bit.
        probs_.assign(kLzmaProbabilityCount, 1024);
    }
    void Literal(uint8_t byte) {
        // An is-match bit of 0 marks a literal; its probability is picked by state and position
        // state.
        Bit(IsMatch(), 0);
        unsigned previous = data_.empty() ? 0 : data_.back();
        // Each literal coder has 0x300 probabilities and is picked by the low lp bits of the
        // position and the top lc bits of the previous byte; e.g. lc 3, lp 0 and previous byte
        // 0x61 give 0x61 >> 5 = 3, a coder at kLiteral + 0x900.
        size_t base = kLiteral + 0x300 * ((((uint32_t)data_.size() & ((1u << lp_) - 1)) << lc_) +
                                          (previous >> (8 - lc_)));
        unsigned symbol = 1;
        // States 7 and up follow a match or rep, and the literal is then coded against the byte at
        // the rep0 distance, using offset 0x100 or 0x200 by that byte's bit, until the first bit
        // that differs; after that the plain tree is used.
        bool matched = state_ >= 7;
        unsigned matchByte = matched ? ByteBack(reps_[0]) : 0;
        for (int i = 7; i >= 0; i--) {
            unsigned bit = (byte >> i) & 1;
            if (matched) {
                unsigned matchBit = (matchByte >> i) & 1;
                Bit(base + ((1 + matchBit) << 8) + symbol, bit);
                matched = matchBit == bit;
            } else {
                Bit(base + symbol, bit);
            }
            symbol = (symbol << 1) | bit;
        }
        data_.push_back(byte);
        // The state step after a literal: states 0-3 go to 0, 4-9 lose 3, and 10-11 lose 6.
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    }
    // A match `distance` (0-based) back, `length` 2-273 bytes.
    void Match(uint32_t distance, unsigned length) {
        Bit(IsMatch(), 1);
        // An is-rep bit of 0 marks a new distance rather than one of the last four.
        Bit(kIsRep + state_, 0);
        Length(kMatchLength, length);
        Distance(distance, length);
        // The new distance goes to the front of the last four and the oldest is dropped, so later
        // Rep calls name the same distances the decoder holds.
        reps_[3] = reps_[2];
        reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = distance;
        state_ = state_ < 7 ? 7 : 10;
        // The writer keeps its own copy of the decoded bytes, and the tests compare the decoder's
        // output with it.
        Copy(distance, length);
    }
    void ShortRep() {
        Bit(IsMatch(), 1);
        Bit(kIsRep + state_, 1);
        Bit(kIsRepG0 + state_, 0);
        // An is-rep0-long bit of 0 makes the one-byte short rep; its probability is indexed by
        // state and position state.
        Bit(kIsRep0Long + state_ * 16 + PositionState(), 0);
        state_ = state_ < 7 ? 9 : 11;
        Copy(reps_[0], 1);
    }
    // A match at the index-th last distance (0-3).
    void Rep(unsigned index, unsigned length) {
        Bit(IsMatch(), 1);
        Bit(kIsRep + state_, 1);
        if (index == 0) {
            Bit(kIsRepG0 + state_, 0);
            Bit(kIsRep0Long + state_ * 16 + PositionState(), 1);
        } else {
            Bit(kIsRepG0 + state_, 1);
            if (index == 1) {
                Bit(kIsRepG1 + state_, 0);
            } else {
                Bit(kIsRepG1 + state_, 1);
                // The is-rep-G2 bit tells index 2 from index 3.
                Bit(kIsRepG2 + state_, index == 3);
            }
            // The chosen distance moves to the front and the ones before it shift back by one;
            // e.g. reps [3, 250, 100, 5] with index 2 become [100, 3, 250, 5].
            uint32_t distance = reps_[index];
            for (unsigned i = index; i > 0; i--)
                reps_[i] = reps_[i - 1];
            reps_[0] = distance;
        }
        Length(kRepLength, length);
        state_ = state_ < 7 ? 8 : 11;
        Copy(reps_[0], length);
    }
    // The end marker: a match of length 2 at distance 0xFFFFFFFF.
    void Marker() {
        // The marker is coded like a match, but it copies nothing, leaves the state and the
        // distances alone and adds nothing to data(); every use here writes it last.
        Bit(IsMatch(), 1);
        Bit(kIsRep + state_, 0);
        Length(kMatchLength, 2);
        // Distance 0xFFFFFFFF falls in slot 63 (top bit 31, next bit 1), so it takes 26 direct
        // bits and 4 align bits of the remainder 0x3FFFFFFF.
        Distance(0xFFFFFFFF, 2);
    }
    // The stream: the coder's 5-byte flush after the symbols.
    Bytes Finish() {
        // Five shifts push out the cached byte and the four bytes of low, so the decoder's code
        // value sees every bit that was coded.
        for (int i = 0; i < 5; i++)
            ShiftLow();
        return out_;
    }
    // These are the bytes the symbols stand for, as the decoder should write them, with zeros
    // wherever a copy reached back before the start.
    const Bytes& data() const { return data_; }

  private:
    // The decoder's layout of the probabilities (see codec/lzma_decode.cpp).
    static const size_t kIsMatch = 0, kIsRep = 192, kIsRepG0 = 204, kIsRepG1 = 216, kIsRepG2 = 228,
                        kIsRep0Long = 240, kSlot = 432, kSpecial = 688, kAlign = 803,
                        kMatchLength = 819, kRepLength = 1333, kLiteral = 1847;

    // The is-match probabilities are 16 per state, picked by position state.
    size_t IsMatch() const { return kIsMatch + state_ * 16 + PositionState(); }
    unsigned PositionState() const { return (uint32_t)data_.size() & ((1u << pb_) - 1); }
    uint8_t ByteBack(uint32_t distance) const {
        // A distance past the bytes written reads as 0, so streams that reach too far can still be
        // written for the refusal tests.
        return distance < data_.size() ? data_[data_.size() - 1 - distance] : 0;
    }
    void Copy(uint32_t distance, unsigned length) {
        for (unsigned i = 0; i < length; i++)
            data_.push_back(ByteBack(distance));
    }

    void Bit(size_t index, unsigned bit) {
        uint16_t& p = probs_[index];
        // The 11-bit probability splits the range: bit 0 keeps the lower `bound`, while bit 1 adds
        // it to low and keeps the rest; the probability then moves a 32nd of the way toward the
        // bit just coded.
        uint32_t bound = (range_ >> 11) * p;
        if (!bit) {
            range_ = bound;
            p = (uint16_t)(p + ((2048 - p) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            p = (uint16_t)(p - (p >> 5));
        }
        // Whenever the range drops below 2^24, a byte leaves through ShiftLow and the range grows
        // by 8 bits, which keeps 24 to 32 bits of precision.
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void Direct(uint32_t value, unsigned bits) {
        while (bits--) {
            // Direct bits halve the range with no probability, matching how the decoder reads the
            // middle bits of large distances.
            range_ >>= 1;
            if ((value >> bits) & 1) low_ += range_;
            while (range_ < (1u << 24)) {
                range_ <<= 8;
                ShiftLow();
            }
        }
    }
    void Tree(size_t base, unsigned bits, uint32_t value) {
        // The bit tree is coded most significant bit first; node starts at 1 and gains one bit per
        // step, so an n-bit tree uses indices 1 to 2^n - 1 above base.
        uint32_t node = 1;
        for (int i = (int)bits - 1; i >= 0; i--) {
            unsigned bit = (value >> i) & 1;
            Bit(base + node, bit);
            node = (node << 1) | bit;
        }
    }
    void ReverseTree(size_t base, unsigned bits, uint32_t value) {
        uint32_t node = 1;
        // The reverse tree codes the least significant bit first, the order the decoder uses for
        // the special and align distance bits.
        for (unsigned i = 0; i < bits; i++) {
            unsigned bit = (value >> i) & 1;
            Bit(base + node, bit);
            node = (node << 1) | bit;
        }
    }
    void Length(size_t coder, unsigned length) {
        // Lengths 2-9 use the low tree (3 bits per position state), 10-17 the mid tree and 18-273
        // the 8-bit high tree; e.g. 17 gives l = 15, coded as 7 in the mid tree, and 18 is coded
        // as 0 in the high tree. Each coder holds 514 probabilities: two choice bits, 16 × 8 low,
        // 16 × 8 mid and 256 high.
        unsigned l = length - 2;
        unsigned posState = PositionState();
        if (l < 8) {
            Bit(coder, 0);
            Tree(coder + 2 + posState * 8, 3, l);
        } else if (l < 16) {
            Bit(coder, 1);
            Bit(coder + 1, 0);
            Tree(coder + 2 + 128 + posState * 8, 3, l - 8);
        } else {
            Bit(coder, 1);
            Bit(coder + 1, 1);
            Tree(coder + 2 + 256, 8, l - 16);
        }
    }
    void Distance(uint32_t distance, unsigned length) {
        // The slot tree is chosen by length: lengths 2, 3, 4 and 5-or-more take trees 0 to 3.
        unsigned lengthState = length - 2 < 3 ? length - 2 : 3;
        unsigned slot;
        if (distance < 4) {
            slot = distance;
        } else {
            // From distance 4 up, the slot is twice the index of the top bit plus the bit just
            // below it; e.g. 600 = 0b1001011000 has top bit 9 and next bit 0, so slot 18.
            unsigned top = 31 - __builtin_clz(distance);
            slot = top * 2 + ((distance >> (top - 1)) & 1);
        }
        Tree(kSlot + lengthState * 64, 6, slot);
        if (slot < 4) return;
        unsigned extraBits = (slot >> 1) - 1;
        // base is the slot's smallest distance, with its extra bits below it; for 600 that gives
        // extraBits 8, base 2 << 8 = 512 and rest 88.
        uint32_t base = (2 | (slot & 1)) << extraBits;
        uint32_t rest = distance - base;
        if (slot < 14) {
            // Slots 4-13 code every extra bit in a reverse tree of the special probabilities; e.g.
            // distance 100 (slot 13) codes rest 4 in five bits above base 96.
            ReverseTree(kSpecial + base - slot, extraBits, rest);
        } else {
            // Slots 14 and up send all but the low four bits as direct bits, then those four
            // through the align tree; for 600 that is 88 >> 4 = 5 in four direct bits and 88 & 15
            // = 8 through the align tree.
            Direct(rest >> 4, extraBits - 4);
            ReverseTree(kAlign, 4, rest & 15);
        }
    }
    void ShiftLow() {
        // A byte is settled only when low is below 0xFF000000 or a carry has appeared; until then
        // a later carry could still change it, so it waits while cacheSize_ counts the pending
        // bytes.
        if ((uint32_t)low_ < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = (uint8_t)(low_ >> 32);
            uint8_t temp = cache_;
            do {
                // The cached byte plus the carry goes out first, then the pending 0xFF bytes, each
                // of which a carry turns into 0x00.
                out_.push_back((uint8_t)(temp + carry));
                temp = 0xFF;
            } while (--cacheSize_);
            cache_ = (uint8_t)(low_ >> 24);
        }
        cacheSize_++;
        // Bits 24-31 have moved to the cache, so only the low 24 bits are kept and shifted up,
        // leaving bit 32 clear for the next carry.
        low_ = (low_ & 0x00FFFFFF) << 8;
    }

    unsigned lc_, lp_, pb_;
    std::vector<uint16_t> probs_;
    unsigned state_ = 0;
    uint32_t reps_[4] = {0, 0, 0, 0};
    Bytes data_;
    // Low is 64 bits wide so that a carry out of its 32 bits shows up in bit 32.
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    // cache_ 0 with cacheSize_ 1 make the stream's first byte 0, which the decoder checks.
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
    Bytes out_;
};

// ---------------------------------------------------------------------------
// Properties and the window

TEST(LzmaProperties, ReadsTheByteAndRefusesWhatCannotBeDecoded) {
    struct Case {
        uint8_t byte;
        bool accepted;
        unsigned lc, lp, pb;
    } cases[] = {
        {0x5D, true, 3, 0, 2}, {0, true, 0, 0, 0},         {4, true, 4, 0, 0},
        {36, true, 0, 4, 0},   {9 * 5 * 4, true, 0, 0, 4}, {184, true, 4, 0, 4},
        {5, false, 5, 0, 0},   {9 + 4, false, 4, 1, 0},    {8, false, 8, 0, 0},
        {224, false, 8, 4, 4}, {225, false, 0, 0, 0},      {255, false, 0, 0, 0},
    };
    // Byte 36 is (0 * 5 + 4) * 9, so lp 4; 180 is pb 4, and 184 adds lc 4. The refused bytes: 5
    // and 8 are lc 5 and lc 8, 13 is lc 4 with lp 1 though each passes alone, 224 is lc 8 with lp
    // 4 and pb 4, and from 225 up pb would be 5.
    for (const Case& c : cases) {
        // Dictionary bytes 00 00 10 00, read little-endian, give 0x100000, which is checked for
        // every accepted byte.
        uint8_t bytes[kLzmaPropertiesSize] = {c.byte, 0x00, 0x00, 0x10, 0x00};
        LzmaProperties p;
        EXPECT_EQ(ReadLzmaProperties(bytes, &p), c.accepted) << "byte " << (int)c.byte;
        if (c.accepted) {
            EXPECT_EQ(p.lc, c.lc);
            EXPECT_EQ(p.lp, c.lp);
            EXPECT_EQ(p.pb, c.pb);
            EXPECT_EQ(p.dictionarySize, 0x100000u);
        }
    }
}

TEST(LzmaProperties, WindowIsTheSmallerOfDictionaryAndSizeWithinBounds) {
    struct Case {
        uint32_t dictionary;
        uint64_t size;
        uint32_t window;
    } cases[] = {
        {1 << 16, 1000, 4096},              // small entries still get 4096
        {1 << 16, 0, 4096},                 // so does an empty one
        {1 << 20, 200000, 200000},          // the entry, not the dictionary
        {1024, 1 << 20, 4096},              // a tiny dictionary
        {1 << 20, 1ull << 40, 1 << 20},     // a huge entry: the dictionary
        {16u << 20, 1ull << 33, 16u << 20}, // the limit itself
        {(16u << 20) + 1, 1ull << 33, 0},   // past the limit: refused
        {0xFFFFFFFF, (16u << 20) + 1, 0},   // likewise when the entry sets it
        {0xFFFFFFFF, 16u << 20, 16u << 20}, // a dictionary too big for a small entry
    };
    for (const Case& c : cases) {
        LzmaProperties p = {3, 0, 2, c.dictionary};
        EXPECT_EQ(LzmaWindowSize(p, c.size), c.window) << c.dictionary << " " << c.size;
    }
}

// ---------------------------------------------------------------------------
// Round trips

TEST(LzmaDecode, DecodesLiblzmaStreamsAcrossPropertiesWithAndWithoutTheMarker) {
    // Text compresses well, Records brings short repeats and zero runs, and Noise barely
    // compresses, so liblzma writes it mostly as literals.
    const Bytes samples[] = {Text(70000), Records(50000), Noise(9000)};
    // The combinations take each of lc, lp and pb at 0 and at 4 as well as mixed values, and each
    // keeps lc + lp at 4 or less.
    struct Combo {
        unsigned lc, lp, pb;
    } combos[] = {{3, 0, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 0}, {1, 3, 1}, {2, 2, 3}, {0, 2, 4}};
    for (const Bytes& data : samples) {
        for (const Combo& c : combos) {
            for (bool marker : {true, false}) {
                Bytes stream = LiblzmaEncode(data, c.lc, c.lp, c.pb, 1 << 16, marker);
                LzmaRun run;
                // The header byte is built with the same formula from the options the encoder
                // used.
                run.propertiesByte = (uint8_t)((c.pb * 5 + c.lp) * 9 + c.lc);
                Decoded d = run.Decode(stream, data.size(), marker);
                std::string what = "lc " + std::to_string(c.lc) + " lp " + std::to_string(c.lp) +
                                   " pb " + std::to_string(c.pb) + " marker " +
                                   std::to_string(marker) + " size " + std::to_string(data.size());
                EXPECT_EQ(d.result, kLzmaDone) << what;
                EXPECT_TRUE(d.bytes == data) << what;
                // The decoder read the stream exactly, leaving nothing in the cursor.
                EXPECT_EQ(d.leftInCursor, 0u) << what;
            }
        }
    }
}

TEST(LzmaDecode, TakesInputInPiecesDownToOneByte) {
    Bytes data = Text(20000);
    for (bool marker : {true, false}) {
        Bytes stream = LiblzmaEncode(data, 3, 0, 2, 1 << 16, marker);
        // Pieces of 1 to 5 bytes split the coder's five-byte start and its normalisation bytes
        // across refills.
        for (size_t piece : {1, 2, 3, 5, 64}) {
            LzmaRun run;
            run.pieceSize = piece;
            Decoded d = run.Decode(stream, data.size(), marker);
            EXPECT_EQ(d.result, kLzmaDone) << piece;
            EXPECT_TRUE(d.bytes == data) << piece;
        }
    }
}

// A window smaller than the data wraps many times; the output leaves in whole
// windows and the rest at the end.
TEST(LzmaDecode, SmallWindowsWrapAndFlushWhole) {
    Bytes data = Text(100000);
    Bytes mixed = Noise(30000, 7);
    mixed.insert(mixed.end(), data.begin(), data.begin() + 30000);
    for (const Bytes* sample : {&data, &mixed}) {
        // 4096 is the window's floor, 5000 is no power of two, and 65536 is larger than the
        // 60000-byte mixed sample.
        for (uint32_t dictionary : {4096u, 5000u, 65536u}) {
            Bytes stream = LiblzmaEncode(*sample, 3, 0, 2, dictionary, true);
            LzmaRun run;
            run.dictionary = dictionary;
            Decoded d = run.Decode(stream, sample->size(), true);
            EXPECT_EQ(d.result, kLzmaDone) << dictionary;
            EXPECT_TRUE(d.bytes == *sample) << dictionary;
            // For the mixed sample with 65536, the window is the sample's size and a single flush
            // happens, so only the check on the last piece applies.
            uint32_t window = dictionary < 4096 ? 4096 : dictionary;
            ASSERT_FALSE(d.pieces.empty());
            for (size_t i = 0; i + 1 < d.pieces.size(); i++)
                EXPECT_EQ(d.pieces[i], window) << dictionary;
            // The last flush is whatever remains after the whole windows; e.g. 100000 bytes in
            // 4096-byte windows give 24 full flushes (98304) and a last one of 1696, while 5000
            // gives twenty flushes of 5000.
            EXPECT_EQ(d.pieces.back(), sample->size() - (d.pieces.size() - 1) * window);
        }
    }
}

// A block of noise repeated at a period one short of the window: every match
// reaches back almost the whole window, so just after each wrap its source
// lies a byte ahead of its destination, overlapping it.
TEST(LzmaDecode, MatchesAcrossTheRingStartThatOverlapTheirCopy) {
    // Twelve copies make 49140 bytes.
    Bytes block = Noise(4095, 3);
    Bytes data;
    for (int i = 0; i < 12; i++)
        data.insert(data.end(), block.begin(), block.end());
    // The period is one short of a 4096-byte window and five short of a 4100-byte one.
    for (uint32_t dictionary : {4096u, 4100u}) {
        Bytes stream = LiblzmaEncode(data, 3, 0, 2, dictionary, false);
        LzmaRun run;
        run.dictionary = dictionary;
        Decoded d = run.Decode(stream, data.size(), false);
        EXPECT_EQ(d.result, kLzmaDone);
        EXPECT_TRUE(d.bytes == data);
    }
}

// Windows of a few bytes: every kind of step meets the ring's start, the
// match byte of a literal and the source of a copy lie across it, and the
// position bits (lp, pb) go on counting across the wraps of a window whose
// size is no power of two.
TEST(LzmaDecode, TinyWindowsWrapInsideEveryStep) {
    for (unsigned windowSize : {3u, 5u, 7u}) {
        // With lc 2, lp 1 and pb 2, the literal coder and the position states depend on position
        // bits while the window is 3, 5 or 7 bytes.
        SymbolWriter w(2, 1, 2);
        for (int i = 0; i < 200; i++) {
            w.Literal((uint8_t)(i * 7));
            // Distance i % windowSize is at most windowSize - 1, so each of these matches stays
            // inside the window.
            w.Match((uint32_t)(i % windowSize), 2 + i % 5);
            w.Literal((uint8_t)i); // against the match byte
            w.ShortRep();
            // Rep(1, 3) takes the distance from before the latest match and moves it to the front.
            w.Rep(1, 3);
            w.Match(windowSize - 1, 9); // the whole window back
        }
        w.Marker();
        Bytes data = w.data();
        Bytes stream = w.Finish();
        LzmaRun run;
        // (2 * 5 + 1) * 9 + 2 = 101 encodes the writer's lc 2, lp 1 and pb 2.
        run.propertiesByte = (2 * 5 + 1) * 9 + 2;
        // The window is set directly because LzmaWindowSize would raise these sizes to 4096.
        run.windowSize = windowSize;
        Decoded d = run.Decode(stream, data.size(), true);
        EXPECT_EQ(d.result, kLzmaDone) << windowSize;
        EXPECT_TRUE(d.bytes == data) << windowSize;
        ASSERT_FALSE(d.pieces.empty());
        // Every flush but the last is one whole window.
        for (size_t i = 0; i + 1 < d.pieces.size(); i++)
            EXPECT_EQ(d.pieces[i], windowSize);

        // One byte further back than the window holds.
        SymbolWriter far(2, 1, 2);
        for (int i = 0; i < 20; i++)
            far.Literal((uint8_t)i);
        // Distance windowSize is windowSize + 1 bytes back, one more than the ring holds, even
        // though 20 bytes have been decoded.
        far.Match(windowSize, 2);
        far.Marker();
        Bytes farData = far.data();
        // The same run settings force the tiny window, so the decoder refuses this as invalid.
        EXPECT_EQ(run.Decode(far.Finish(), farData.size(), true).result, kLzmaInvalid);
    }
}

TEST(LzmaDecode, EmptyOutputWithAndWithoutTheMarker) {
    for (bool marker : {true, false}) {
        Bytes stream = LiblzmaEncode(Bytes(), 3, 0, 2, 1 << 16, marker);
        Decoded d = LzmaRun().Decode(stream, 0, marker);
        EXPECT_EQ(d.result, kLzmaDone) << marker;
        EXPECT_TRUE(d.bytes.empty());
        // A stream with the marker also passes where none is asked for.
        if (marker) {
            EXPECT_EQ(LzmaRun().Decode(stream, 0, false).result, kLzmaDone);
        }
    }
    // Five zeros: the coder's start, no symbol.
    EXPECT_EQ(LzmaRun().Decode(Bytes(5, 0), 0, false).result, kLzmaDone);
}

TEST(LzmaDecode, MarkerIsOptionalWithoutEndMarkerAndRequiredWithIt) {
    Bytes data = Records(30000);
    Bytes withMarker = LiblzmaEncode(data, 3, 0, 2, 1 << 16, true);
    Bytes without = LiblzmaEncode(data, 3, 0, 2, 1 << 16, false);
    // The marker is present but not required, and the stream is accepted.
    Decoded d = LzmaRun().Decode(withMarker, data.size(), false);
    EXPECT_EQ(d.result, kLzmaDone);
    EXPECT_TRUE(d.bytes == data);
    // The marker is required but the stream stops at the size, so it is refused; the exact code is
    // not pinned.
    EXPECT_NE(LzmaRun().Decode(without, data.size(), true).result, kLzmaDone);
}

// The crafted writer against the decoder: every kind of step, each rep
// index, the longest length and distances in every slot range.
TEST(LzmaDecode, CraftedStreamsOfEveryStepDecode) {
    SymbolWriter w;
    // 300 literals give the later distances (up to 250) and the 273-byte match bytes to reach back
    // to.
    for (int i = 0; i < 300; i++)
        w.Literal((uint8_t)(i * 13));
    // Distance 0 with length 273 repeats the last byte, where the copy's source and destination
    // overlap the most.
    w.Match(0, 273);
    w.Match(5, 2);
    w.Match(100, 9);
    w.Literal('x');
    // 17 is the top of the mid length tree and 18 is the bottom of the high one.
    w.Match(250, 17);
    w.Match(3, 18);
    // Before these reps the last four distances are 3, 250, 100 and 5, so the short rep copies
    // from 3 back and Rep(1, 4) takes 250.
    w.ShortRep();
    w.Rep(1, 4);
    w.Rep(2, 100);
    w.Rep(3, 5);
    // After Rep(2) and Rep(3) have reordered the list, Rep(0) reuses 5, the distance Rep(3) just
    // moved to the front.
    w.Rep(0, 30);
    w.Literal('y');
    w.Match(700, 40);
    w.Match(600, 3); // slot 18: direct bits
    w.Marker();
    Bytes data = w.data();
    Bytes stream = w.Finish();
    Decoded d = LzmaRun().Decode(stream, data.size(), true);
    EXPECT_EQ(d.result, kLzmaDone);
    EXPECT_TRUE(d.bytes == data);
}

// ---------------------------------------------------------------------------
// Refusals

struct Refusal {
    const char* name;
    Bytes stream;
    uint64_t size;
    bool endMarker;
    // -1 accepts any refusal code, for cases where it is not pinned which check fires first.
    int result; // -1: any refusal
    // 0 lets LzmaWindowSize choose the window.
    uint32_t windowSize = 0;
};

Bytes Literals(SymbolWriter& w, int count) {
    for (int i = 0; i < count; i++)
        w.Literal((uint8_t)(i * 31 + 7));
    // Returns a copy of everything the writer has produced so far, not just these literals.
    return w.data();
}

std::vector<Refusal> CraftedRefusals() {
    std::vector<Refusal> cases;
    auto add = [&](const char* name, SymbolWriter& w, uint64_t size, bool endMarker, int result,
                   uint32_t windowSize = 0) {
        // Finish closes the writer's stream here; no case writes to it afterwards.
        Refusal r = {name, w.Finish(), size, endMarker, result, windowSize};
        cases.push_back(r);
    };
    {
        SymbolWriter w;
        Literals(w, 3);
        w.Match(3, 2); // four bytes back, three decoded
        // Size 5 equals what the writer produces, so only the distance is at fault.
        add("distance past the bytes decoded", w, 5, false, kLzmaInvalid);
    }
    {
        SymbolWriter w;
        // With nothing decoded yet, every match reaches back before the start.
        w.Match(0, 2);
        add("a match first", w, 2, false, kLzmaInvalid);
    }
    {
        SymbolWriter w;
        w.Rep(0, 3);
        add("a rep first", w, 3, false, kLzmaInvalid);
    }
    {
        SymbolWriter w;
        w.ShortRep();
        add("a short rep first", w, 1, false, kLzmaInvalid);
    }
    {
        SymbolWriter w;
        Literals(w, 5000);
        w.Match(4096, 2); // 4097 bytes back through a 4096-byte window
        // The window is forced to 4096; left to LzmaWindowSize it would be 5002 and hold every
        // byte.
        add("distance past the window", w, 5002, false, kLzmaInvalid, 4096);
    }
    {
        SymbolWriter w;
        Literals(w, 10);
        w.Marker();
        // The marker arrives after 10 bytes of an expected 11.
        add("marker before the size", w, 11, true, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 10);
        w.Marker();
        // Even where the marker is optional, it may not come early.
        add("marker before the size, none asked for", w, 11, false, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 11);
        w.Marker();
        // Eleven literals against a size of 10: the eleventh is one too many, whether or not a
        // marker follows.
        add("a literal after the size", w, 10, true, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 11);
        add("a literal after the size, no marker", w, 10, false, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 10);
        w.Match(2, 5);
        w.Marker();
        // 10 + 5 = 15 bytes would run past a size of 12.
        add("a match running past the size", w, 12, true, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 10);
        w.Rep(0, 4);
        // This rep uses the starting distance of 0 and comes after all 10 bytes have been written.
        add("a rep after the size", w, 10, false, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 10);
        w.Match(2, 4);
        add("a match after the size", w, 10, false, kLzmaSizeMismatch);
    }
    {
        SymbolWriter w;
        Literals(w, 10);
        // The stream stops at 10 bytes with no marker although one is required; the code returned
        // is not pinned.
        add("no marker where one is asked for", w, 10, true, -1);
    }
    return cases;
}

// Decodes a refusal's stream: the result it names, or any but kLzmaDone.
void ExpectRefused(const Refusal& c) {
    LzmaRun run;
    // A windowSize of 0 keeps the window that LzmaWindowSize picks.
    run.windowSize = c.windowSize;
    Decoded d = run.Decode(c.stream, c.size, c.endMarker);
    if (c.result < 0)
        EXPECT_NE(d.result, kLzmaDone) << c.name;
    else
        EXPECT_EQ(d.result, c.result) << c.name;
}

TEST(LzmaDecode, RefusesCraftedStreams) {
    for (const Refusal& c : CraftedRefusals())
        ExpectRefused(c);
}

// The crafted cases pass once the fault is taken out: the refusals are the
// faults', not the writer's.
TEST(LzmaDecode, CraftedNeighboursOfTheRefusalsPass) {
    {
        SymbolWriter w;
        Literals(w, 5000);
        w.Match(4095, 2); // the whole window back
        Bytes data = w.data();
        LzmaRun run;
        run.windowSize = 4096;
        Decoded d = run.Decode(w.Finish(), data.size(), false);
        EXPECT_EQ(d.result, kLzmaDone);
        EXPECT_TRUE(d.bytes == data);
    }
    {
        SymbolWriter w;
        Literals(w, 3);
        w.Match(2, 2);
        w.Marker();
        Bytes data = w.data();
        Decoded d = LzmaRun().Decode(w.Finish(), data.size(), true);
        EXPECT_EQ(d.result, kLzmaDone);
        EXPECT_TRUE(d.bytes == data);
    }
}

TEST(LzmaDecode, RefusesDamagedLiblzmaStreams) {
    Bytes data = Text(20000);
    Bytes marked = LiblzmaEncode(data, 3, 0, 2, 1 << 16, true);
    Bytes plain = LiblzmaEncode(data, 3, 0, 2, 1 << 16, false);
    // Both lambdas take the stream by value, so each case damages its own copy.
    auto cut = [](Bytes b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    auto plus = [](Bytes b, uint8_t extra) {
        b.push_back(extra);
        return b;
    };
    Bytes firstByte = marked;
    // The range coder's first byte is 0 (see ShiftLow's starting cache), and any other value is
    // refused.
    firstByte[0] = 1;
    Bytes lastByte = plain;
    // Flipping a bit in the last byte changes the coder's final value; which check fails is not
    // pinned.
    lastByte.back() ^= 0x40;
    // A size one off with the marker gives kLzmaSizeMismatch; without the marker, the code is not
    // pinned.
    Refusal cases[] = {
        {"first byte not 0", firstByte, data.size(), true, kLzmaInvalid},
        {"cut by one byte (marker)", cut(marked, 1), data.size(), true, kLzmaInvalid},
        {"cut by one byte (no marker)", cut(plain, 1), data.size(), false, kLzmaInvalid},
        {"cut in half", cut(marked, marked.size() / 2), data.size(), true, kLzmaInvalid},
        {"only the coder's start", cut(marked, marked.size() - 5), data.size(), true, kLzmaInvalid},
        {"shorter than the coder's start", Bytes(3, 0), 0, false, kLzmaInvalid},
        {"nothing at all", Bytes(), 0, false, kLzmaInvalid},
        {"a byte after the marker", plus(marked, 0), data.size(), true, kLzmaInvalid},
        {"a byte after the marker, none asked for", plus(marked, 0), data.size(), false,
         kLzmaInvalid},
        {"a byte after the last", plus(plain, 0), data.size(), false, kLzmaInvalid},
        {"the coder does not end at 0", lastByte, data.size(), false, -1},
        {"size one short (marker)", marked, data.size() - 1, true, kLzmaSizeMismatch},
        {"size one over (marker)", marked, data.size() + 1, true, kLzmaSizeMismatch},
        {"size one short (no marker)", plain, data.size() - 1, false, -1},
        {"size one over (no marker)", plain, data.size() + 1, false, -1},
    };
    for (const Refusal& c : cases)
        ExpectRefused(c);
}

// Bytes after the stream count wherever they are: in the cursor's piece
// (which the cursor is left at) or in a piece that one more refill brings.
TEST(LzmaDecode, BytesAfterTheStreamInALaterPieceAreRefused) {
    Bytes data = Text(5000);
    for (bool marker : {true, false}) {
        Bytes stream = LiblzmaEncode(data, 3, 0, 2, 1 << 16, marker);
        LzmaRun run;
        // A two-byte piece that only one more refill brings.
        run.extra = {Bytes{0x00, 0x01}};
        Decoded d = run.Decode(stream, data.size(), marker);
        EXPECT_EQ(d.result, kLzmaInvalid) << marker;
        // The cursor is left at the extra piece's two bytes.
        EXPECT_EQ(d.leftInCursor, 2u) << marker;
        Decoded same = LzmaRun().Decode(stream, data.size(), marker);
        EXPECT_EQ(same.result, kLzmaDone);
        EXPECT_EQ(same.leftInCursor, 0u);
        Bytes longer = stream;
        longer.insert(longer.end(), {7, 8, 9});
        // Trailing bytes in the stream's own piece are left in the cursor as well; the result is
        // not checked here.
        EXPECT_EQ(LzmaRun().Decode(longer, data.size(), marker).leftInCursor, 3u);
    }
}

// A failed stream keeps what was flushed (whole windows) and drops the rest.
TEST(LzmaDecode, FailureKeepsOnlyWholeWindowsFlushed) {
    Bytes data = Text(20000);
    // A 4096 dictionary with 20000 bytes gives a 4096-byte window and several flushes before
    // decoding reaches the cut.
    Bytes stream = LiblzmaEncode(data, 3, 0, 2, 4096, true);
    // Cutting the last three bytes makes decoding fail near the end, after some whole windows have
    // already left.
    stream.resize(stream.size() - 3);
    LzmaRun run;
    run.dictionary = 4096;
    Decoded d = run.Decode(stream, data.size(), true);
    EXPECT_EQ(d.result, kLzmaInvalid);
    // Only whole windows reached the output; the partial window at the failure was not flushed.
    EXPECT_EQ(d.bytes.size() % 4096, 0u);
    // What did leave is a prefix of the data.
    EXPECT_TRUE(Bytes(data.begin(), data.begin() + d.bytes.size()) == d.bytes);
}

} // namespace
