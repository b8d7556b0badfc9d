#include "tools/capsel-sfx/zip/folder_zip.h"
#include "extract/entry_name.h"
#include "tools/capsel-sfx/zip/entry_names.h"

#include <algorithm>
#include <map>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include <zlib.h>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/folder_listing.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/host/work_threads.h"
#include "tools/capsel-sfx/zip/duplicate_content.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

const size_t kChunk = 1 << 20;
const uint16_t kMethodDeflate = 8;
const uint32_t kDosFolderAttribute = 0x10;

struct Walk {
    const FolderOptions& options;
    std::vector<FolderEntry> entries;
    std::set<std::pair<uint64_t, uint64_t>> open; // the folders on the current path
    std::set<std::pair<uint64_t, uint64_t>> leftOut;
    uint64_t total = 0;
};

void Add(Walk& walk, const std::string& path, const std::string& name, const DiskItem& s) {
    bool folder = s.folder;
    std::string entryName = folder ? name + "/" : name;
    if (entryName.size() > kLongestEntryName)
        throw FileError(path, "its name in the archive has " + std::to_string(entryName.size()) +
                                  " bytes; the self-extractor accepts at most " +
                                  std::to_string(kLongestEntryName));
    FolderEntry e;
    e.name = entryName;
    e.path = path;
    e.folder = folder;
    e.modified = s.modified;
    if (!folder) {
        e.size = s.size;
        walk.total += e.size;
    }
    walk.entries.push_back(std::move(e));
}

void WalkFolder(Walk& walk, const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names = NamesInFolder(dir);
    // In name order, so that a refusal names the same file every time.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string path = dir + "/" + n;
        std::string archiveName = ArchiveNameOf(n);
        if (archiveName.empty())
            throw FileError(path, "has a name the system's code page cannot spell; rename it");
        std::string name = prefix + archiveName;
        DiskItem s;
        std::string reason = LookAt(path, false, &s);
        if (!reason.empty()) throw FileError(path, reason);
        if (s.link) {
            if (!walk.options.followLinks)
                throw FileError(path, "is a symbolic link, which the self-extractor cannot hold; "
                                      "--follow-links packs what it points to");
            reason = LookAt(path, true, &s);
            if (!reason.empty())
                throw FileError(path, "is a symbolic link that leads nowhere: " + reason);
        }
        if (walk.leftOut.count(s.identity)) continue;
        if (!s.folder && !s.regular)
            throw FileError(path, "is neither a file nor a folder; the self-extractor "
                                  "holds only those");
        Add(walk, path, name, s);
        if (!s.folder) continue;
        if (!walk.open.insert(s.identity).second)
            throw FileError(path, "leads back into a folder that contains it (a loop "
                                  "of symbolic links)");
        WalkFolder(walk, path, name + "/");
        walk.open.erase(s.identity);
    }
}

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
    return (uint32_t)crc32(crc, data, (uInt)size);
}

ZipEntry RecordFor(const FolderEntry& f) {
    ZipEntry e;
    e.name = f.name;
    e.versionMadeBy = 20;
    e.versionNeeded = e.localVersionNeeded = 10;
    // File names here are UTF-8: marked so, the self-extractor creates them as
    // they are. A name whose bytes are not UTF-8 stays unmarked.
    if (HasNonAscii(e.name) && IsUtf8(e.name)) e.flags = e.localFlags = kUtf8NameFlag;
    DosTimeOf(f.modified, &e.dosTime, &e.dosDate);
    e.localTime = e.dosTime;
    e.localDate = e.dosDate;
    e.externalAttributes = f.folder ? kDosFolderAttribute : 0;
    e.uncompressedSize = f.size;
    return e;
}

void UseDeflate(ZipEntry& e, uint64_t compressed) {
    e.method = kMethodDeflate;
    e.versionNeeded = e.localVersionNeeded = 20;
    e.compressedSize = compressed;
}

void WriteRecord(OutputFile& out, const ZipEntry& e) {
    std::vector<uint8_t> header = LocalHeader(e);
    out.Write(header.data(), header.size());
}

void Changed(const FolderEntry& f) {
    throw FileError(f.path, "changed while it was packed; pack the folder again");
}

// One file's stored or compressed form, made on a worker thread and written
// by the writer in the entries' order.
struct PackedFile {
    std::exception_ptr error; // what went wrong, thrown when the file's turn comes
    uint32_t crc = 0;
    bool deflated = false;
    uint64_t size = 0; // of the bytes to write
    // The bytes to write; when streamed, they are in the scratch file
    // (deflated) or the file itself (stored).
    std::vector<uint8_t> body;
    bool streamed = false;
};

// A file small enough to hold: read whole, compressed in memory.
PackedFile PackInMemory(const FolderEntry& f, Deflater& deflater) {
    PackedFile p;
    InputFile in(f.path);
    if (in.Size() != f.size) Changed(f);
    std::vector<uint8_t> data(f.size);
    if (f.size) in.ReadAt(0, data.data(), data.size());
    p.crc = Crc(0, data.data(), data.size());
    std::vector<uint8_t> packed;
    if (f.size) packed = deflater.Compress(data.data(), data.size());
    p.deflated = !packed.empty() && packed.size() < f.size;
    // What waits for its turn holds no more than its bytes.
    if (p.deflated) packed.shrink_to_fit();
    p.body = p.deflated ? std::move(packed) : std::move(data);
    p.size = p.body.size();
    return p;
}

// A large file: streamed through zlib into the scratch file; the writer
// copies the smaller of that and the file itself into the archive.
PackedFile PackStreaming(const FolderEntry& f, int level, const std::string& scratch,
                         const std::function<void(uint64_t)>& read) {
    PackedFile p;
    p.streamed = true;
    InputFile in(f.path);
    if (in.Size() != f.size) Changed(f);
    std::vector<uint8_t> chunk(kChunk);
    uint64_t packedSize = 0;
    OutputFile packed(scratch);
    DeflateStream deflate(level, [&](const uint8_t* b, size_t n) {
        packed.Write(b, n);
        packedSize += n;
    });
    for (uint64_t done = 0; done < f.size;) {
        size_t n = (size_t)std::min<uint64_t>(f.size - done, kChunk);
        in.ReadAt(done, chunk.data(), n);
        p.crc = Crc(p.crc, chunk.data(), n);
        deflate.Add(chunk.data(), n);
        done += n;
        read(n);
    }
    deflate.Finish();
    packed.Close();
    p.deflated = packedSize < f.size;
    p.size = p.deflated ? packedSize : f.size;
    return p;
}

void WritePacked(OutputFile& out, const FolderEntry& f, ZipEntry& e, const PackedFile& p,
                 const std::string& scratch) {
    e.crc32 = p.crc;
    e.compressedSize = f.size;
    if (p.deflated) UseDeflate(e, p.size);
    WriteRecord(out, e);
    if (!p.streamed) {
        if (!p.body.empty()) out.Write(p.body.data(), p.body.size());
        return;
    }
    InputFile body(p.deflated ? scratch : f.path);
    if (body.Size() != p.size) Changed(f);
    std::vector<uint8_t> chunk(kChunk);
    uint32_t check = 0;
    for (uint64_t done = 0; done < p.size;) {
        size_t n = (size_t)std::min<uint64_t>(p.size - done, kChunk);
        body.ReadAt(done, chunk.data(), n);
        if (!p.deflated) check = Crc(check, chunk.data(), n);
        out.Write(chunk.data(), n);
        done += n;
    }
    // Stored, the file was read twice: both readings must be the same bytes.
    if (!p.deflated && check != p.crc) Changed(f);
}

// A later file with the content of an earlier one: that one's data again,
// read back from the archive.
void WriteAgain(OutputFile& out, ZipEntry& e, const ZipEntry& same, uint64_t sameData) {
    e.crc32 = same.crc32;
    e.compressedSize = same.compressedSize;
    if (same.method == kMethodDeflate) UseDeflate(e, same.compressedSize);
    WriteRecord(out, e);
    std::vector<uint8_t> chunk((size_t)std::min<uint64_t>(same.compressedSize, kChunk));
    for (uint64_t done = 0; done < same.compressedSize;) {
        size_t n = (size_t)std::min<uint64_t>(same.compressedSize - done, kChunk);
        out.ReadAt(sameData + done, chunk.data(), n);
        out.Write(chunk.data(), n);
        done += n;
    }
}

// Each worker may run this far ahead of the writer, in files.
const size_t kFilesAheadPerJob = 4;

size_t FilesAhead(const FolderOptions& options) {
    return kFilesAheadPerJob * std::max(1u, options.jobs);
}

// The threads that read and compress the files, a bounded window of them
// ahead of the writer: at most FilesAhead files, and bytesInFlight bytes
// (except for a file alone), taken or waiting to be written. Task t's result
// and scratch file are slot t % FilesAhead, free again once the writer is
// done with task t, before task t + FilesAhead can be taken.
class PackingPool {
  public:
    PackingPool(const std::vector<FolderEntry>& entries, const std::vector<size_t>& tasks,
                const FolderOptions& options, const std::vector<std::string>& scratch)
        : entries_(entries), tasks_(tasks), options_(options), scratch_(scratch),
          slots_(scratch.size()), ready_(scratch.size(), false),
          threads_((unsigned)std::min<size_t>(std::max(1u, options.jobs), tasks.size()),
                   [this](unsigned) { Work(); }) {}

    ~PackingPool() {
        lock_.Acquire();
        stop_ = true;
        signal_.WakeAll();
        lock_.Release();
        threads_.Join();
    }

    // Task t's result, once it is there; `waiting(bytesRead)` is called about
    // ten times a second until then, without the lock.
    PackedFile Take(size_t t, const std::function<void(uint64_t)>& waiting) {
        size_t slot = t % slots_.size();
        HeldLock held(lock_);
        while (!ready_[slot]) {
            signal_.Wait(lock_, 100);
            uint64_t read = bytesRead_;
            lock_.Release();
            waiting(read);
            lock_.Acquire();
        }
        return std::move(slots_[slot]);
    }

    // Task t is written: its slot and its bytes are free.
    void Written(size_t t) {
        HeldLock held(lock_);
        ready_[t % slots_.size()] = false;
        written_++;
        inFlight_ -= Weight(t);
        signal_.WakeAll();
    }

    uint64_t BytesRead() {
        HeldLock held(lock_);
        return bytesRead_;
    }

  private:
    uint64_t Weight(size_t t) const {
        uint64_t size = entries_[tasks_[t]].size;
        return size <= options_.inMemoryLimit ? size : kChunk;
    }

    bool MayTake() const {
        if (taken_ >= written_ + slots_.size()) return false;
        return inFlight_ == 0 || inFlight_ + Weight(taken_) <= options_.bytesInFlight;
    }

    void Work() {
        std::unique_ptr<Deflater> deflater;
        lock_.Acquire();
        for (;;) {
            while (!stop_ && taken_ < tasks_.size() && !MayTake())
                signal_.Wait(lock_);
            if (stop_ || taken_ >= tasks_.size()) break;
            size_t t = taken_++;
            inFlight_ += Weight(t);
            lock_.Release();
            PackedFile p;
            try {
                const FolderEntry& f = entries_[tasks_[t]];
                if (f.size <= options_.inMemoryLimit) {
                    if (!deflater)
                        deflater = std::make_unique<Deflater>(options_.level, options_.effort);
                    p = PackInMemory(f, *deflater);
                    HeldLock held(lock_);
                    bytesRead_ += f.size;
                } else {
                    p = PackStreaming(f, options_.level, scratch_[t % slots_.size()],
                                      [this](uint64_t n) {
                                          HeldLock held(lock_);
                                          bytesRead_ += n;
                                      });
                }
            } catch (...) {
                p = PackedFile();
                p.error = std::current_exception();
            }
            lock_.Acquire();
            slots_[t % slots_.size()] = std::move(p);
            ready_[t % slots_.size()] = true;
            signal_.WakeAll();
        }
        lock_.Release();
    }

    const std::vector<FolderEntry>& entries_;
    const std::vector<size_t>& tasks_; // the entries to compress, by index
    const FolderOptions& options_;
    const std::vector<std::string>& scratch_;
    WorkLock lock_;
    WorkSignal signal_;
    // Under the lock:
    std::vector<PackedFile> slots_;
    std::vector<bool> ready_;
    size_t taken_ = 0, written_ = 0;
    uint64_t inFlight_ = 0, bytesRead_ = 0;
    bool stop_ = false;
    // Last: started once the rest is there, joined before it goes.
    WorkThreads threads_;
};

void RemoveFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::error_code ignored;
        std::filesystem::remove(FsPath(path), ignored);
    }
}

} // namespace

void DosTimeOf(time_t t, uint16_t* dosTime, uint16_t* dosDate) {
    struct tm local {};
#ifdef _WIN32
    bool known = localtime_s(&local, &t) == 0;
#else
    bool known = localtime_r(&t, &local) != nullptr;
#endif
    if (!known || local.tm_year < 80) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1; // 1980-01-01
        return;
    }
    if (local.tm_year > 207) {
        *dosTime = (23 << 11) | (59 << 5) | 29;
        *dosDate = (127 << 9) | (12 << 5) | 31; // 2107-12-31 23:59:58
        return;
    }
    *dosTime = (uint16_t)((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    *dosDate = (uint16_t)(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

std::vector<FolderEntry> ListFolder(const std::string& dir, const FolderOptions& options) {
    DiskItem s;
    std::string reason = LookAt(dir, true, &s);
    if (!reason.empty()) throw FileError(dir, reason);
    if (!s.folder) throw FileError(dir, "is not a folder");
    Walk walk{options, {}, {}, {}, 0};
    walk.open.insert(s.identity);
    for (const std::string& path : options.leaveOut) {
        DiskItem out;
        if (LookAt(path, true, &out).empty() && out.regular) walk.leftOut.insert(out.identity);
    }
    std::string root = dir;
#ifdef _WIN32
    // "dir\" as well as "dir/", but the root of a drive ("C:\") keeps its separator.
    bool separatorAtEnd = dir.back() == '/' || dir.back() == '\\';
    if (separatorAtEnd && dir.size() > 1 && !(dir.size() == 3 && dir[1] == ':')) root.pop_back();
#else
    if (dir.size() > 1 && dir.back() == '/') root.pop_back();
#endif
    WalkFolder(walk, root, "");
    std::sort(walk.entries.begin(), walk.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return walk.entries;
}

std::vector<std::string> ScratchFiles(const std::string& scratch, const FolderOptions& options) {
    std::vector<std::string> names = {scratch};
    for (size_t n = 2; n <= FilesAhead(options); n++)
        names.push_back(scratch + std::to_string(n));
    return names;
}

void WriteFolderZip(const std::vector<FolderEntry>& entries, const FolderOptions& options,
                    OutputFile& out, const std::string& scratch,
                    const std::function<void(uint64_t bytes, size_t files)>& progress) {
    std::vector<size_t> first;
    {
        // A copy of every path, gone before the archive is written.
        std::vector<ContentFile> contents;
        contents.reserve(entries.size());
        for (const FolderEntry& f : entries)
            contents.push_back({f.folder ? std::string() : f.path, f.folder ? 0 : f.size});
        first = FirstWithSameContent(contents);
    }
    // The files to compress: each content once.
    std::vector<size_t> tasks;
    for (size_t i = 0; i < entries.size(); i++)
        if (!entries[i].folder && first[i] == i) tasks.push_back(i);
    std::vector<std::string> scratchFiles = ScratchFiles(scratch, options);
    // Room for the whole central directory (with a Zip64 field each, at
    // most): a copy of a growing one would double it.
    std::vector<uint8_t> central;
    size_t room = 0;
    for (const FolderEntry& f : entries)
        room += kCentralHeaderSize + f.name.size() + 28;
    central.reserve(room);
    try {
        PackingPool pool(entries, tasks, options, scratchFiles);
        // The record and data offset of each file whose content a later one
        // repeats, kept for it alone: memory stays small with many files.
        std::vector<bool> repeated(entries.size());
        for (size_t i = 0; i < entries.size(); i++)
            if (first[i] != i) repeated[first[i]] = true;
        std::map<size_t, std::pair<ZipEntry, uint64_t>> sources;
        uint64_t bytesAgain = 0; // of the files written again, which no worker reads
        size_t filesWritten = 0, task = 0;
        auto report = [&](uint64_t read) {
            if (progress) progress(read + bytesAgain, filesWritten);
        };
        for (size_t i = 0; i < entries.size(); i++) {
            const FolderEntry& f = entries[i];
            ZipEntry e = RecordFor(f);
            uint64_t offset = out.Position();
            if (f.folder) {
                WriteRecord(out, e);
            } else if (first[i] != i) {
                const auto& source = sources.at(first[i]);
                WriteAgain(out, e, source.first, source.second);
                bytesAgain += f.size;
            } else {
                PackedFile p = pool.Take(task, report);
                if (p.error) std::rethrow_exception(p.error);
                WritePacked(out, f, e, p, scratchFiles[task % scratchFiles.size()]);
                pool.Written(task++);
            }
            if (repeated[i]) sources[i] = {e, out.Position() - e.compressedSize};
            if (!f.folder) filesWritten++;
            report(pool.BytesRead());
            AppendCentralHeader(central, e, 0, offset);
        }
    } catch (...) {
        RemoveFiles(scratchFiles);
        throw;
    }
    RemoveFiles(scratchFiles);
    uint64_t centralOffset = out.Position();
    out.Write(central.data(), central.size());
    std::vector<uint8_t> end =
        EndRecords(entries.size(), central.size(), centralOffset, out.Position(), "");
    out.Write(end.data(), end.size());
}
