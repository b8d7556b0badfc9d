/*
 * Reads a split Zip set whose disks are separate files, front to back as the self-extractor reads
 * them. SetFiles finds one disk per folder, ReadSetContents finds the end record in the last file
 * and gathers the central directory's entries, and WalkSetAsTheStub follows the local records from
 * a start offset on the first disk. Both go through DiskStream, which keeps one open file and an
 * offset. It crosses to the next disk's start only where a caller asks: ReadAcross and Skip carry
 * on, while Read stops at a file's end.
 */
#include "tools/capsel-sfx/set_reader.h"

#include <string.h>
#include <strings.h>

#include <filesystem>
#include <memory>

#include "base/little_endian.h"
#include "tools/capsel-sfx/display_text.h"
#include "tools/capsel-sfx/file_io.h"
#include "tools/capsel-sfx/tool_error.h"

namespace {

namespace fs = std::filesystem;

// Fixed sizes, signature included, of the end record and of a central header.
const uint32_t kEndFixed = 22;
const uint32_t kCentralFixed = 46;

// The set's files as one sequence of disks, read front to back as the
// self-extractor reads them: a read stops at the end of a disk's file.
class DiskStream {
  public:
    // Only a reference to the list is kept, so the list must outlive the stream.
    explicit DiskStream(const std::vector<std::string>& files) : files_(files) {}

    unsigned Disk() const { return disk_; }
    uint64_t At() const { return at_; }

    // Must come before any Read or Skip, since file_ stays null until then; the offset is not
    // checked against the file's size.
    void Seek(unsigned disk, uint64_t at) {
        Open(disk);
        at_ = at;
    }
    // Up to count bytes from this disk's file; fewer at its end.
    size_t Read(uint8_t* out, size_t count) {
        uint64_t size = file_->Size();
        // An offset at or past the file's end reads nothing.
        size_t n = at_ >= size ? 0 : (size_t)std::min<uint64_t>(count, size - at_);
        if (n) file_->ReadAt(at_, out, n);
        at_ += n;
        return n;
    }
    // Exactly count bytes, read on from the next disk's start when this
    // disk's file ends first; false when the last disk ends first.
    bool ReadAcross(uint8_t* out, size_t count) {
        // Reading 10 bytes with 4 left on this disk reads 4, moves to the next disk and reads the
        // other 6; an empty disk in between just moves on again.
        for (size_t got = Read(out, count); got < count; got += Read(out + got, count - got))
            if (!NextDisk()) return false;
        return true;
    }
    bool NextDisk() {
        // disk_ counts from 0, so with three files disk 2 is the last.
        if (disk_ + 1 >= files_.size()) return false;
        Seek(disk_ + 1, 0);
        return true;
    }
    // Passes over count bytes, carried over to the next disks.
    bool Skip(uint64_t count) {
        for (;;) {
            uint64_t size = file_->Size();
            uint64_t left = at_ < size ? size - at_ : 0;
            if (count <= left) {
                at_ += count;
                return true;
            }
            count -= left;
            if (!NextDisk()) return false;
        }
    }

  private:
    void Open(unsigned disk) {
        // The file is reopened only when the disk changes; files_.at throws std::out_of_range for
        // a disk beyond the list.
        if (!file_ || disk != disk_) file_ = std::make_unique<InputFile>(files_.at(disk));
        disk_ = disk;
    }

    const std::vector<std::string>& files_;
    std::unique_ptr<InputFile> file_;
    unsigned disk_ = 0;
    uint64_t at_ = 0;
};

std::string Where(unsigned disk, uint64_t at) {
    char text[64];
    // Disks are shown counting from 1.
    snprintf(text, sizeof text, " on disk %u at 0x%llX", disk + 1, (unsigned long long)at);
    return text;
}

} // namespace

std::vector<std::string> SetFiles(const std::string& imagePath,
                                  const std::vector<std::string>& folders, bool exeNames) {
    // The file is named after the image's stem with .EXE or .ZIP and matched ignoring case; when
    // several match, the last in directory order wins, and a folder that cannot be opened yields
    // no entries.
    std::string name = fs::path(imagePath).stem().string() + (exeNames ? ".EXE" : ".ZIP");
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        std::string found;
        std::error_code error;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, error))
            if (strcasecmp(e.path().filename().string().c_str(), name.c_str()) == 0)
                found = e.path().string();
        if (found.empty())
            throw FileError(folder, "holds no " + EscapeControls(name) + " (a disk of the set)");
        // Disks come in the order of the folders.
        files.push_back(found);
    }
    return files;
}

SetContents ReadSetContents(const std::vector<std::string>& files) {
    SetContents set;
    set.files = files;
    InputFile last(files.back());
    uint64_t size = last.Size();
    // Only the file's last 0xFFFF + 0x10000 + 22 bytes, or all of a shorter file, are searched.
    uint64_t base = size > 0xFFFF + 0x10000 + kEndFixed ? size - (0xFFFF + 0x10000 + kEndFixed) : 0;
    std::vector<uint8_t> tail = last.ReadUpTo(base, (size_t)(size - base));
    int64_t end = -1;
    // Scans backwards from the last offset where 22 bytes fit, so the candidate nearest the end is
    // tried first.
    for (size_t at = tail.size() >= kEndFixed ? tail.size() - kEndFixed + 1 : 0; at-- > 0;) {
        if (memcmp(tail.data() + at, "PK\5\6", 4) != 0) continue;
        // A candidate counts only if its comment ends inside the tail and only zero bytes follow:
        // in a 100-byte tail a record at 70 with an 8-byte comment ends at 100 and is taken, one
        // with a 10-byte comment ends at 102 and is not.
        uint64_t commentEnd = at + kEndFixed + Le16(tail.data() + at + 20);
        bool zerosAfter = commentEnd <= tail.size();
        for (uint64_t i = commentEnd; zerosAfter && i < tail.size(); i++)
            zerosAfter = tail[i] == 0;
        if (zerosAfter) {
            end = (int64_t)at;
            break;
        }
    }
    if (end < 0)
        throw FileError(files.back(), "holds no end record: it is not the set's last disk");
    const uint8_t* r = tail.data() + end;
    set.lastDisk = Le16(r + 4);
    uint16_t centralDisk = Le16(r + 6), count = Le16(r + 10);
    uint32_t centralSize = Le32(r + 12), centralOffset = Le32(r + 16);
    set.comment.assign((const char*)r + kEndFixed, Le16(r + 20));
    // lastDisk counts from 0, so three files need it to be 2.
    if (set.lastDisk + 1u != files.size())
        throw ToolError("the end record is on disk " + std::to_string(set.lastDisk + 1) + ", but " +
                        std::to_string(files.size()) + " disks were found");
    // This bound also keeps the Seek below inside the file list.
    if (centralDisk > set.lastDisk)
        throw ToolError("the central directory starts on disk " + std::to_string(centralDisk + 1) +
                        ", after the last one");

    DiskStream stream(files);
    stream.Seek(centralDisk, centralOffset);
    std::vector<uint8_t> central;
    // The directory is gathered across disks: a read returning 0 at a file's end moves on to the
    // next disk.
    while (central.size() < centralSize) {
        uint8_t chunk[4096];
        size_t n = stream.Read(chunk, std::min<size_t>(sizeof chunk, centralSize - central.size()));
        central.insert(central.end(), chunk, chunk + n);
        if (n == 0 && !stream.NextDisk())
            throw ToolError("the central directory runs past the last disk");
    }
    size_t at = 0;
    for (unsigned i = 0; i < count; i++) {
        // Only `count` entries are parsed, each needing 46 bytes and its signature; bytes after
        // them are ignored.
        if (central.size() - at < kCentralFixed || memcmp(central.data() + at, "PK\1\2", 4) != 0)
            throw ToolError("central directory entry " + std::to_string(i + 1) + " of " +
                            std::to_string(count) + " is missing or damaged");
        SetEntry s;
        ZipEntry& e = s.entry;
        CentralLengths lengths = ReadCentralFixed(central.data() + at + 4, &e);
        size_t nameLength = lengths.name, variable = nameLength + lengths.extra + lengths.comment;
        s.disk = lengths.diskStart;
        // This subtraction cannot wrap, since 46 bytes were checked above.
        if (central.size() - at - kCentralFixed < variable)
            throw ToolError("central directory entry " + std::to_string(i + 1) +
                            " runs past the central directory");
        e.name.assign((const char*)central.data() + at + kCentralFixed, nameLength);
        at += kCentralFixed + variable;
        set.entries.push_back(std::move(s));
    }
    return set;
}

std::string WalkSetAsTheStub(const std::vector<std::string>& files, uint64_t start,
                             ListedRecords* listed) {
    DiskStream s(files);
    s.Seek(0, start);
    for (;;) {
        uint8_t p[26];
        unsigned disk = s.Disk();
        uint64_t at = s.At();
        // When a disk ends before four signature bytes, the partial bytes are dropped and the
        // signature is read again from the next disk's start.
        if (s.Read(p, 4) < 4) {
            // A record begins whole on the next disk.
            if (!s.NextDisk())
                return "the last disk ends before the central directory" + Where(disk, at);
            at = s.At();
            disk = s.Disk();
            if (s.Read(p, 4) < 4) return "a disk that is too short" + Where(disk, at);
        }
        // The stub's walk ends at the central directory, or at the end record
        // of a set without entries.
        if (!memcmp(p, "PK\1\2", 4) || !memcmp(p, "PK\5\6", 4)) {
            unsigned unmetDisk;
            uint64_t unmet;
            if (listed && listed->FirstUnmet(&unmetDisk, &unmet))
                return "the end of the records" + Where(disk, at) +
                       " without meeting the local record listed" + Where(unmetDisk, unmet);
            return "";
        }
        if (memcmp(p, "PK\3\4", 4) != 0) continue; // passed over four bytes at a time
        // Likewise a cut fixed part is read whole again from the next disk's start.
        if (s.Read(p, 26) < 26) {
            if (!s.NextDisk()) return "a cut-off local header" + Where(disk, at);
            if (s.Read(p, 26) < 26) return "a cut-off local header" + Where(s.Disk(), 0);
        }
        LocalFixed h = ReadLocalFixed(p);
        if (h.nameLength > kLongestStubName) return "a name over 200 bytes" + Where(disk, at);
        std::string name(h.nameLength, '\0');
        // The name must lie on one disk, while the extra field and the data may run on across
        // disks.
        if (s.Read((uint8_t*)name.data(), h.nameLength) < h.nameLength)
            return "a name cut by the end of a disk" + Where(disk, at);
        std::vector<uint8_t> extra(h.extraLength);
        if (!s.ReadAcross(extra.data(), extra.size()))
            return "an extra field that runs past the last disk" + Where(disk, at);
        uint64_t skip = 0;
        std::string why = StepOverLocalRecord(h, name, extra, &skip);
        if (!why.empty()) return why + Where(disk, at);
        // A record is ticked off by the disk and offset of its signature.
        if (listed && !listed->Meet(disk, at))
            return "a local record that the central directory does not list" + Where(disk, at);
        if (!s.Skip(skip)) return "entry data that runs past the last disk" + Where(disk, at);
    }
}
