/*
 * Implements the two byte sources a record walk reads: one file read at a moving position, and a
 * set's disk files read one after another. Both clamp each read to the end of the current file
 * through ReadSome, so a short read marks a disk's end. ReadAcross and the set's Skip then go on
 * from the next disk's start through NextDisk, which a single file refuses. The set keeps one
 * disk's file open at a time and cuts disk 1 short at firstEnd when it is given.
 */
#include "tools/capsel-sfx/zip/byte_source.h"

#include <stdio.h>

#include <algorithm>

namespace {

// Up to count bytes of file at `at`; fewer at its end (or at `size`, when
// given), none beyond it.
size_t ReadSome(InputFile& file, uint64_t at, uint8_t* out, size_t count, uint64_t size = 0) {
    // A size of 0 means the whole file; DiskSetSource passes End() instead, so disk 1 stops at
    // firstEnd_.
    if (size == 0) size = file.Size();
    // Example: size 100, at 90, count 32 gives 10 bytes; at 100 or beyond gives 0, so size - at is
    // only taken when it cannot wrap.
    size_t n = at >= size ? 0 : (size_t)std::min<uint64_t>(count, size - at);
    if (n) file.ReadAt(at, out, n);
    return n;
}

} // namespace

bool ByteSource::ReadAcross(uint8_t* out, size_t count) {
    // Each short read means the current disk's file ended, so NextDisk moves on and the rest goes
    // to out + got; a OneFileSource fails at its first short read, since its NextDisk is always
    // false.
    for (size_t got = Read(out, count); got < count; got += Read(out + got, count - got))
        if (!NextDisk()) return false;
    return true;
}

size_t OneFileSource::Read(uint8_t* out, size_t count) {
    size_t n = ReadSome(file_, at_, out, count);
    at_ += n;
    return n;
}

bool OneFileSource::ReadAt(uint64_t offset, uint8_t* out, size_t count) {
    // Reads at an absolute offset without moving at_, and is true only when all count bytes were
    // there.
    return ReadSome(file_, offset, out, count) == count;
}

bool OneFileSource::Skip(uint64_t count) {
    // Past the end all positions read alike: a huge count never wraps around.
    at_ = count > UINT64_MAX - at_ ? UINT64_MAX : at_ + count;
    return true;
}

std::string OneFileSource::Where(unsigned, uint64_t offset) const {
    char text[32];
    snprintf(text, sizeof text, " at 0x%llX", (unsigned long long)offset);
    return text;
}

DiskSetSource::DiskSetSource(const std::vector<std::string>& files, unsigned disk, uint64_t offset,
                             uint64_t firstEnd)
    : files_(files), firstEnd_(firstEnd) {
    Seek(disk, offset);
}

void DiskSetSource::Seek(unsigned disk, uint64_t offset) {
    // Reopens only when no file is open yet or the disk changes, so a seek within the open disk
    // keeps its file; files_.at throws std::out_of_range for a disk past the list.
    if (!file_ || disk != disk_) file_ = std::make_unique<InputFile>(files_.at(disk));
    disk_ = disk;
    at_ = offset;
}

uint64_t DiskSetSource::End() const {
    uint64_t size = file_->Size();
    // Only disk 0 is cut at firstEnd_, and only when firstEnd_ is not 0; a firstEnd_ beyond the
    // file leaves the file's own size.
    return disk_ == 0 && firstEnd_ ? std::min(size, firstEnd_) : size;
}

size_t DiskSetSource::Read(uint8_t* out, size_t count) {
    size_t n = ReadSome(*file_, at_, out, count, End());
    at_ += n;
    return n;
}

bool DiskSetSource::NextDisk() {
    // At the last disk the position stays where it was.
    if (disk_ + 1 >= files_.size()) return false;
    Seek(disk_ + 1, 0);
    return true;
}

bool DiskSetSource::Skip(uint64_t count) {
    for (;;) {
        uint64_t size = End();
        // A position already past the end, as a seek can leave it, counts as 0 bytes left rather
        // than a wrapped difference.
        uint64_t left = at_ < size ? size - at_ : 0;
        if (count <= left) {
            at_ += count;
            return true;
        }
        // Example: 30 bytes left on this disk and count 50 takes the 30, moves to the next disk's
        // start and skips the other 20 there.
        count -= left;
        if (!NextDisk()) return false;
    }
}

std::string DiskSetSource::Where(unsigned disk, uint64_t offset) const {
    char text[64];
    // Disks are shown counted from 1, so disk 0 reads " on disk 1".
    snprintf(text, sizeof text, " on disk %u at 0x%llX", disk + 1, (unsigned long long)offset);
    return text;
}
