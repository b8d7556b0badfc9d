// An entry is decoded at most twice: the first pass reads its headers (and
// stops there when they are no PE file's, or name no certificate table) and
// keeps the certificate table; the second, for a signed program only,
// passes the bytes the Authenticode digest covers to the digest, once the
// signature has named its algorithm.
#include "tools/capsel-sfx/sfx/payload_programs.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/little_endian.h"
#include "codec/inflate.h"
#include "codec/lzma_decode.h"
#include "image/pe_headers.h"
#include "tools/capsel-sfx/pe/authenticode.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

// The headers are looked for in the entry's first bytes: e_lfanew of any
// linker's output points well within them.
const size_t kHeadBytes = 4096;
// A certificate table larger than this is not read: signatures take a few
// kilobytes, with every certificate of a long chain some tens.
const uint32_t kLargestTable = 1u << 20;

using Sink = std::function<bool(const uint8_t* data, size_t count)>;

// The decoder's input: the entry's stored bytes, read a piece at a time;
// once the sink has what it wants, the input ends and the decoder stops.
struct EntryInput : InflateInput {
    InputFile* file;
    uint64_t at, left;
    bool stop = false;
    std::vector<uint8_t> chunk;
};

uint32_t Refill(InflateInput* input) {
    EntryInput* in = static_cast<EntryInput*>(input);
    if (in->stop || in->left == 0) return 0;
    uint32_t n = (uint32_t)std::min<uint64_t>(in->left, in->chunk.size());
    in->file->ReadAt(in->at, in->chunk.data(), n);
    in->at += n;
    in->left -= n;
    in->next = in->chunk.data();
    in->available = n;
    return n;
}

struct EntryOutput : InflateOutput {
    EntryInput* input;
    const Sink* sink;
};

void Flush(InflateOutput* output, const uint8_t* data, uint32_t count) {
    EntryOutput* out = static_cast<EntryOutput*>(output);
    if (!out->input->stop && !(*out->sink)(data, count)) out->input->stop = true;
}

// An LZMA entry: its own header, then the stream, decoded through a window of
// the size the stub would take.
bool DecodeLzma(const ZipEntry& e, EntryInput& in, EntryOutput& out) {
    uint8_t header[kLzmaHeaderSize];
    for (uint32_t got = 0; got < kLzmaHeaderSize;) {
        if (in.available == 0 && Refill(&in) == 0) return false;
        uint32_t n = std::min(in.available, kLzmaHeaderSize - got);
        memcpy(header + got, in.next, n);
        in.next += n;
        in.available -= n;
        got += n;
    }
    LzmaProperties properties;
    if (Le16(header + kLzmaHeaderPropertiesSize) != kLzmaPropertiesSize ||
        !ReadLzmaProperties(header + kLzmaHeaderProperties, &properties))
        return false;
    uint32_t windowSize = LzmaWindowSize(properties, e.uncompressedSize);
    if (windowSize == 0) return false;
    std::vector<uint8_t> window(windowSize);
    std::unique_ptr<LzmaDecoder> decoder(new LzmaDecoder());
    int result = LzmaDecode(decoder.get(), &in, &out, properties, e.uncompressedSize,
                            (e.flags & kFlagLzmaEndMarker) != 0, window.data(), windowSize);
    return result == kLzmaDone || in.stop;
}

// Passes the entry's decoded bytes to `sink` until it answers false or they
// end; false when the data does not decode before that.
bool Decode(InputFile& file, const ZipEntry& e, const Sink& sink) {
    EntryInput in;
    in.file = &file;
    in.at = e.dataOffset;
    in.left = e.compressedSize;
    in.chunk.resize(e.method == kMethodStored ? kCopyChunk : 64 * 1024);
    in.next = nullptr;
    in.available = 0;
    in.refill = Refill;
    if (e.method == kMethodStored) {
        while (uint32_t n = Refill(&in))
            if (!sink(in.next, n)) return true;
        return true;
    }
    EntryOutput out;
    out.flush = Flush;
    out.input = &in;
    out.sink = &sink;
    if (e.method == kMethodLzma) return DecodeLzma(e, in, out);
    int result = Inflate(&in, &out);
    return result == 0 || in.stop;
}

struct Headers {
    uint32_t ntOffset = 0;
    uint32_t directories = 0; // where the data directories begin, in the optional header
    uint32_t tableOffset = 0, tableSize = 0;
    std::string machine;
};

std::string MachineName(uint16_t machine, bool wide) {
    const char* kind = wide ? "PE32+" : "PE32";
    switch (machine) {
    case 0x014C:
        return std::string(kind) + " i386";
    case 0x8664:
        return std::string(kind) + " x64";
    case 0xAA64:
        return std::string(kind) + " arm64";
    case 0x01C4:
        return std::string(kind) + " arm";
    default:
        return std::string(kind) + " machine " + std::to_string(machine);
    }
}

// The PE headers in the entry's first bytes; false when they are no PE file's.
bool ReadHeaders(const std::vector<uint8_t>& head, Headers* h) {
    if (head.size() < kDosHeaderSize || head[0] != 'M' || head[1] != 'Z') return false;
    uint32_t nt = Le32(head.data() + kNtHeadersOffsetField);
    if (nt > head.size() || head.size() - nt < kOptionalHeaderOffset + 2 ||
        memcmp(head.data() + nt, "PE\0\0", 4) != 0)
        return false;
    const uint8_t* optional = head.data() + nt + kOptionalHeaderOffset;
    uint16_t magic = Le16(optional + kOptionalMagicField);
    bool wide = magic == kOptionalMagicPe32Plus;
    if (magic != kOptionalMagicPe32 && !wide) return false;
    h->ntOffset = nt;
    h->directories = wide ? kPe32PlusDataDirectoriesField : kDataDirectoriesField;
    h->machine = MachineName(Le16(head.data() + nt + kFileHeaderOffset + kMachineField), wide);
    uint32_t countField = wide ? kPe32PlusDataDirectoryCountField : kDataDirectoryCountField;
    uint64_t entry = (uint64_t)nt + kOptionalHeaderOffset + h->directories +
                     kDataDirectorySize * kCertificateDirectoryIndex;
    if (head.size() < entry + kDataDirectorySize ||
        Le32(optional + countField) <= kCertificateDirectoryIndex)
        return true; // no directory for a certificate table: unsigned
    h->tableOffset = Le32(head.data() + entry + kDirectoryRvaField);
    h->tableSize = Le32(head.data() + entry + kDirectorySizeField);
    return true;
}

} // namespace

PayloadEntry ExamineEntry(InputFile& file, const ZipEntry& e) {
    PayloadEntry p;
    if (e.Encrypted()) {
        p.kind = PayloadEntry::NotExamined;
        p.problem = "encrypted";
        return p;
    }
    if (e.method != kMethodStored && e.method != kMethodDeflate && e.method != kMethodLzma) {
        p.kind = PayloadEntry::NotExamined;
        p.problem = "compressed with " + MethodName(e.method);
        return p;
    }
    // First pass: the headers, then the certificate table they name.
    std::vector<uint8_t> head, table;
    Headers h;
    bool program = false, signedProgram = false;
    uint64_t position = 0;
    bool decoded = Decode(file, e, [&](const uint8_t* data, size_t count) {
        const uint64_t start = position;
        position += count;
        if (head.size() < kHeadBytes) {
            size_t take = std::min(count, kHeadBytes - head.size());
            head.insert(head.end(), data, data + take);
            if (head.size() >= 2 && (head[0] != 'M' || head[1] != 'Z')) return false;
            if (head.size() < kHeadBytes && position < e.uncompressedSize) return true;
            program = ReadHeaders(head, &h);
            signedProgram = program && h.tableOffset != 0 && h.tableSize != 0;
            if (!signedProgram) return false;
        }
        // The table's bytes in this piece.
        uint64_t from = std::max<uint64_t>(start, h.tableOffset);
        uint64_t to = std::min<uint64_t>(position, (uint64_t)h.tableOffset + h.tableSize);
        if (from < to) table.insert(table.end(), data + (from - start), data + (to - start));
        return position < (uint64_t)h.tableOffset + h.tableSize;
    });
    if (!decoded) {
        p.kind = PayloadEntry::Undecodable;
        p.problem = "its data does not decode";
        return p;
    }
    if (!program && head.size() < kHeadBytes) program = ReadHeaders(head, &h);
    if (!program) return p;
    p.kind = PayloadEntry::Program;
    p.machine = h.machine;
    if (h.tableOffset == 0 || h.tableSize == 0) return p;

    auto unreadable = [&](const std::string& why) {
        p.signature = PayloadEntry::Unreadable;
        p.problem = why;
        return p;
    };
    uint64_t headersEnd = (uint64_t)h.ntOffset + kOptionalHeaderOffset + h.directories +
                          kDataDirectorySize * (kCertificateDirectoryIndex + 1);
    if (h.tableOffset < headersEnd)
        return unreadable("the certificate table lies inside the headers");
    if ((uint64_t)h.tableOffset + h.tableSize > e.uncompressedSize)
        return unreadable("the certificate table lies beyond the file's end");
    if (h.tableSize > kLargestTable)
        return unreadable("the certificate table has " + std::to_string(h.tableSize) +
                          " bytes, more than a signature takes");
    std::string problem;
    std::vector<uint8_t> der = SignatureInTable(table, &problem);
    if (der.empty()) return unreadable(problem);

    // Second pass: the bytes the digest covers.
    const std::vector<DigestRange> ranges =
        AuthenticodeRanges(h.ntOffset, h.tableOffset, h.directories);
    bool again = true;
    SignatureDigest digest =
        CheckSignedDigest(der, [&](const std::function<void(const uint8_t*, size_t)>& add) {
            uint64_t at = 0;
            again = Decode(file, e, [&](const uint8_t* data, size_t count) {
                for (const DigestRange& r : ranges) {
                    uint64_t from = std::max(at, r.offset);
                    uint64_t to = std::min(at + count, r.offset + r.size);
                    if (from < to) add(data + (from - at), (size_t)(to - from));
                }
                at += count;
                return at < h.tableOffset;
            });
        });
    if (!again) {
        p.kind = PayloadEntry::Undecodable;
        p.problem = "its data does not decode";
        return p;
    }
    p.algorithm = digest.algorithm;
    p.problem = digest.problem;
    p.signature = digest.result == SignatureDigest::Matches   ? PayloadEntry::Matches
                  : digest.result == SignatureDigest::Differs ? PayloadEntry::Differs
                                                              : PayloadEntry::Unreadable;
    return p;
}

std::string PayloadVerdict(const PayloadEntry& p) {
    switch (p.kind) {
    case PayloadEntry::NotProgram:
        return "not a program";
    case PayloadEntry::NotExamined:
        return "not looked at: " + p.problem;
    case PayloadEntry::Undecodable:
        return "FAILS: " + p.problem;
    case PayloadEntry::Program:
        break;
    }
    switch (p.signature) {
    case PayloadEntry::Unsigned:
        return "unsigned";
    case PayloadEntry::Matches:
        return "signed, digest matches (" + p.algorithm + ")";
    case PayloadEntry::Differs:
        return "signature FAILS: " + p.problem;
    default:
        return "signature unreadable: " + p.problem;
    }
}
