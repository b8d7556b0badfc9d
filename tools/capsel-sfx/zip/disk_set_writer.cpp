/*
 * Splits a Zip archive into a spanned disk set by running one placement walk twice. A Cursor
 * tracks the current disk and the offset in its file. Walk moves the Cursor over the spanning
 * signature, each entry's local header, data and descriptor, then the central headers and the end
 * record. PlanSpannedZip runs the walk with no writer and no input to learn each disk file's size.
 * WriteSpannedZip runs it again with real bytes and throws if the sizes differ, so both passes
 * must make the same placement choices.
 */
#include "tools/capsel-sfx/zip/disk_set_writer.h"

#include <algorithm>

#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

// Input bytes are read and passed on in pieces of at most 1 MiB.
const size_t kCopyChunk = 1 << 20;
const uint8_t kSpanningSignature[4] = {'P', 'K', 7, 8};

// Where the next byte of the set goes. Planning and writing run the same
// placements; only writing has somewhere to put the bytes.
class Cursor {
  public:
    // A null `write` makes this a planning cursor. Disk 1 runs from layout.firstStart to firstEnd,
    // and every later disk runs from 0 to span.
    Cursor(const SpanLayout& layout, const std::function<void(const uint8_t*, size_t)>* write,
           const std::function<void(unsigned)>* nextDisk)
        : layout_(layout), write_(write), nextDisk_(nextDisk), at_(layout.firstStart),
          end_(layout.firstEnd) {}

    unsigned Disk() const { return disk_; }
    uint64_t At() const { return at_; }
    // The end offset of each finished disk's file, in disk order. The plan and the written set are
    // compared by this vector.
    std::vector<uint64_t> sizes;

    // Makes room for `count` bytes that must lie on one disk: the rest of this
    // disk is left empty when they do not fit.
    void Keep(uint64_t count, const std::string& what) {
        // For example, with at_ 900 and end_ 1000, a count of 150 moves to the next disk, and 100
        // stays here.
        if (count <= end_ - at_) return;
        // No disk could hold a record this large, so moving on would not help.
        if (count > layout_.span)
            throw ToolError(what + " takes " + std::to_string(count) +
                            " bytes, more than a disk of " + layout_.option + " " +
                            std::to_string(layout_.span) + " holds; choose a larger size");
        NextDisk();
    }

    // Bytes from memory, cut where a disk ends.
    void Put(const uint8_t* data, uint64_t count) {
        while (count) {
            // A disk is only opened when bytes remain, so data that ends exactly at a disk's end
            // does not open an empty disk.
            if (at_ == end_) NextDisk();
            // For example, 300 bytes with 100 left here become a piece of 100, then a piece of 200
            // on the next disk.
            uint64_t piece = std::min(count, end_ - at_);
            // A plan has no bytes to pass on: data may be null.
            if (write_) {
                (*write_)(data, (size_t)piece);
                data += piece;
            }
            at_ += piece;
            count -= piece;
        }
    }
    void Put(const std::vector<uint8_t>& bytes) { Put(bytes.data(), bytes.size()); }

    // Bytes of the input file, copied in chunks.
    void Copy(InputFile* input, uint64_t offset, uint64_t count, std::vector<uint8_t>& chunk) {
        while (count) {
            size_t n = (size_t)std::min<uint64_t>(count, kCopyChunk);
            if (write_) input->ReadAt(offset, chunk.data(), n);
            // When planning, nothing is read and Put only advances the offsets.
            Put(write_ ? chunk.data() : nullptr, n);
            offset += n;
            count -= n;
        }
    }

    // Records the last disk's size, which is never padded.
    void Finish() { sizes.push_back(at_); }

  private:
    void NextDisk() {
        // A planning cursor also sets at_ to end_, so the planned sizes include the padding that
        // writing adds.
        if (layout_.padToSpan && at_ < end_) {
            static const uint8_t kZeros[4096] = {};
            for (uint64_t gap = end_ - at_; write_ && gap;) {
                size_t n = (size_t)std::min<uint64_t>(gap, sizeof kZeros);
                (*write_)(kZeros, n);
                gap -= n;
            }
            at_ = end_;
        }
        sizes.push_back(at_);
        // disk_ counts from 0, so the check fails once a disk number reaches kMaxDisks.
        if (++disk_ >= kMaxDisks)
            throw ToolError("the set would need more than " + std::to_string(kMaxDisks) +
                            " files; choose a larger " + layout_.option);
        // The callback takes a number counted from 1: the first move to a new disk passes 2.
        if (nextDisk_ && write_) (*nextDisk_)(disk_ + 1);
        at_ = 0;
        end_ = layout_.span;
    }

    // Held by reference, so the layout must outlive the cursor.
    const SpanLayout& layout_;
    const std::function<void(const uint8_t*, size_t)>* write_;
    const std::function<void(unsigned)>* nextDisk_;
    unsigned disk_ = 0;
    uint64_t at_, end_;
};

// A local header with its name and extra field, and an encrypted entry's
// 12-byte encryption header, which the password check reads in one piece.
uint64_t WholeHead(const ZipEntry& e) {
    // The local record without its data and descriptor, plus up to 12 bytes of encrypted data. The
    // 12 is capped by compressedSize so a short entry counts no more than it has.
    uint64_t head =
        LocalRecordSize(e) - e.compressedSize - (e.HasDescriptor() ? kDataDescriptorSize : 0);
    return head + (e.Encrypted() ? std::min<uint64_t>(12, e.compressedSize) : 0);
}

uint32_t Offset32(uint64_t at) {
    // Central headers and the end record store offsets in 32 bits.
    if (at > 0xFFFFFFFFu) throw ToolError("a disk's file would pass 4 GiB; choose a smaller span");
    return (uint32_t)at;
}

// One pass over the set; the central directory is planned by the first pass
// and written by the second.
void Walk(const ZipArchive& archive, Cursor& cursor, InputFile* input, SpannedZip* plan) {
    std::vector<uint8_t> chunk(input ? kCopyChunk : 0);
    std::vector<uint16_t> disks;
    std::vector<uint32_t> offsets;
    bool first = true;
    for (const ZipEntry& e : archive.entries) {
        // This is the header alone. The encryption header's bytes go out with the data, but
        // Keep(whole) has already put them on the header's disk.
        uint64_t head =
            LocalRecordSize(e) - e.compressedSize - (e.HasDescriptor() ? kDataDescriptorSize : 0);
        uint64_t whole = WholeHead(e);
        std::string who = "the local header of entry " + QuotedName(e.name);
        if (first) {
            // The signature and the first whole head must share disk 1. If Keep moved on to
            // another disk, disk 1 had no room for them.
            cursor.Keep(4 + whole, who);
            if (cursor.Disk() != 0)
                throw ToolError("--span is too small: disk 1 cannot hold the self-extractor, its "
                                "text block and " +
                                who);
            if (plan) plan->firstHead = 4 + whole;
            cursor.Put(kSpanningSignature, 4);
            first = false;
        } else {
            cursor.Keep(whole, who);
        }
        // Position is taken after Keep, so each central header points where its local header
        // really starts.
        disks.push_back((uint16_t)cursor.Disk());
        offsets.push_back(Offset32(cursor.At()));
        // When planning, zeros of the same length stand in for the header, so placements match the
        // write pass.
        std::vector<uint8_t> header = input ? LocalHeader(e) : std::vector<uint8_t>(head);
        cursor.Put(header);
        cursor.Copy(input, e.dataOffset, e.compressedSize, chunk);
        if (e.HasDescriptor())
            cursor.Put(input ? Descriptor(e) : std::vector<uint8_t>(kDataDescriptorSize));
    }
    // An empty archive still opens with the signature.
    if (first) {
        cursor.Keep(4, "the spanning signature");
        cursor.Put(kSpanningSignature, 4);
    }

    // The central directory, header by header, each whole on one disk.
    uint16_t centralDisk = 0;
    uint32_t centralOffset = 0;
    uint64_t centralSize = 0;
    std::vector<unsigned> centralDisks;
    for (size_t i = 0; i < archive.entries.size(); i++) {
        std::vector<uint8_t> one;
        // Each central header is built before Keep so that its size is known.
        AppendCentralHeader(one, archive.entries[i], disks[i], offsets[i]);
        cursor.Keep(one.size(),
                    "the central header of entry " + QuotedName(archive.entries[i].name));
        if (i == 0) {
            centralDisk = (uint16_t)cursor.Disk();
            centralOffset = Offset32(cursor.At());
        }
        centralDisks.push_back(cursor.Disk());
        cursor.Put(one);
        centralSize += one.size();
    }
    uint16_t count = (uint16_t)archive.entries.size();
    // Built with zero numbers only to learn its size for Keep, before the disk it lands on is
    // known.
    std::vector<uint8_t> end = EndRecord(0, 0, 0, count, 0, 0, archive.comment);
    cursor.Keep(end.size(), "the end record with the archive's comment");
    // Counts the central headers that lie on the end record's disk, after Keep may have moved it.
    uint16_t entriesHere =
        (uint16_t)std::count(centralDisks.begin(), centralDisks.end(), cursor.Disk());
    // With no entries, the empty directory starts where the end record does.
    if (archive.entries.empty()) {
        centralDisk = (uint16_t)cursor.Disk();
        centralOffset = Offset32(cursor.At());
    }
    end = EndRecord((uint16_t)cursor.Disk(), centralDisk, entriesHere, count, (uint32_t)centralSize,
                    centralOffset, archive.comment);
    cursor.Put(end);
    cursor.Finish();
    if (plan) {
        plan->disks = cursor.Disk() + 1;
        plan->fileSizes = cursor.sizes;
    }
}

} // namespace

// Matches what Walk keeps together at the start: just the 4 signature bytes for an empty archive.
uint64_t FirstRecordsSize(const ZipArchive& archive) {
    return 4 + (archive.entries.empty() ? 0 : WholeHead(archive.entries[0]));
}

SpannedZip PlanSpannedZip(const ZipArchive& archive, const SpanLayout& layout) {
    SpannedZip plan;
    Cursor cursor(layout, nullptr, nullptr);
    Walk(archive, cursor, nullptr, &plan);
    return plan;
}

void WriteSpannedZip(const ZipArchive& archive, const SpannedZip& plan, const SpanLayout& layout,
                     InputFile& input, const std::function<void(const uint8_t*, size_t)>& write,
                     const std::function<void(unsigned disk)>& nextDisk) {
    Cursor cursor(layout, &write, &nextDisk);
    Walk(archive, cursor, &input, nullptr);
    // Different sizes mean the two walks placed bytes differently.
    if (cursor.sizes != plan.fileSizes)
        throw ToolError("internal error: the set was written otherwise than planned");
}
