// The bytes a record walk reads, front to back as the self-extractor reads
// them: one file, or a set's disks one after another, where a read stops at
// the end of a disk's file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/capsel-sfx/host/file_io.h"

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // True for a set's disks: the self-extractor walks them with the rules of
    // a set (a record cut by a disk's end begins again on the next disk).
    virtual bool MultiDisk() const = 0;
    // The disk (counted from 0; one file is disk 0) and the offset in its
    // file where the next read starts.
    virtual unsigned Disk() const = 0;
    virtual uint64_t Offset() const = 0;
    // Up to count bytes from there; fewer where the disk's file ends.
    virtual size_t Read(uint8_t* out, size_t count) = 0;
    // Goes on at the next disk's start; false when there is none.
    virtual bool NextDisk() = 0;
    // Passes over count bytes; false when the source ends first.
    virtual bool Skip(uint64_t count) = 0;
    // A place as a message names it: " at 0x1E", or " on disk 2 at 0x1E".
    virtual std::string Where(unsigned disk, uint64_t offset) const = 0;

    // Exactly count bytes at `offset` of one file, leaving the position where
    // it is; false when they are not all there, and always for a set.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t count) {
        (void)offset, (void)out, (void)count;
        return false;
    }

    // Exactly count bytes, read on from the next disk's start when this
    // disk's file ends first; false when the source ends first.
    bool ReadAcross(uint8_t* out, size_t count);
};

// One file from `start` on. A skip passes its end as a seek does, and never
// fails: the reads after it find nothing.
class OneFileSource : public ByteSource {
  public:
    OneFileSource(InputFile& file, uint64_t start) : file_(file), at_(start) {}

    bool MultiDisk() const override { return false; }
    unsigned Disk() const override { return 0; }
    uint64_t Offset() const override { return at_; }
    size_t Read(uint8_t* out, size_t count) override;
    bool NextDisk() override { return false; }
    bool Skip(uint64_t count) override;
    std::string Where(unsigned disk, uint64_t offset) const override;
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override;

  private:
    InputFile& file_;
    uint64_t at_;
};

// A set's disk files, disk 1 first, from `offset` in the file of `disk`
// (counted from 0) on. A skip is carried over to the next disks.
class DiskSetSource : public ByteSource {
  public:
    // `firstEnd`, when not 0, is where disk 1's part of the set ends in its
    // file (an image whose volumes lie beside it may carry a signature after).
    DiskSetSource(const std::vector<std::string>& files, unsigned disk, uint64_t offset,
                  uint64_t firstEnd = 0);

    bool MultiDisk() const override { return true; }
    unsigned Disk() const override { return disk_; }
    uint64_t Offset() const override { return at_; }
    size_t Read(uint8_t* out, size_t count) override;
    bool NextDisk() override;
    bool Skip(uint64_t count) override;
    std::string Where(unsigned disk, uint64_t offset) const override;

  private:
    void Seek(unsigned disk, uint64_t offset);
    uint64_t End() const; // where the current disk's part of the set ends

    std::vector<std::string> files_;
    std::unique_ptr<InputFile> file_;
    unsigned disk_ = 0;
    uint64_t at_ = 0;
    uint64_t firstEnd_ = 0;
};
