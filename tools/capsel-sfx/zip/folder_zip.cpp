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

ZipEntry RecordFor(const FolderEntry& f, const SourceDate& date) {
    ZipEntry e;
    e.name = f.name;
    e.versionMadeBy = 20;
    e.versionNeeded = e.localVersionNeeded = 10;
    // File names here are UTF-8: marked so, the self-extractor creates them as
    // they are. A name whose bytes are not UTF-8 stays unmarked.
    if (HasNonAscii(e.name) && IsUtf8(e.name)) e.flags = e.localFlags = kUtf8NameFlag;
    time_t modified = f.modified;
    if (date.set && modified > date.seconds) modified = (time_t)date.seconds;
    DosTimeOf(modified, &e.dosTime, &e.dosDate, date.set);
    e.localTime = e.dosTime;
    e.localDate = e.dosDate;
    e.externalAttributes = f.folder ? kDosFolderAttribute : 0;
    e.uncompressedSize = f.size;
    return e;
}

// The entry's data is compressed with `method` into `compressed` bytes.
void UseMethod(ZipEntry& e, uint16_t method, uint64_t compressed) {
    e.method = method;
    e.compressedSize = compressed;
    if (method == kMethodStored) return;
    uint16_t version = method == kMethodLzma ? kVersionNeededLzma : 20;
    e.versionNeeded = e.localVersionNeeded = version;
    if (method == kMethodLzma) {
        e.flags |= kFlagLzmaEndMarker;
        e.localFlags |= kFlagLzmaEndMarker;
    }
}

bool Tries(PackMethod method, uint16_t candidate) {
    switch (method) {
    case PackMethod::Deflate:
        return candidate == kMethodDeflate;
    case PackMethod::Lzma:
        return candidate == kMethodLzma;
    case PackMethod::Auto:
        return candidate == kMethodDeflate || candidate == kMethodLzma;
    default:
        return false;
    }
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
    uint16_t method = kMethodStored;
    uint64_t size = 0; // of the bytes to write
    // The bytes to write; when streamed, they are in the scratch file
    // `bodyPath` (compressed) or the file itself (stored).
    std::vector<uint8_t> body;
    bool streamed = false;
    std::string bodyPath;
};

// A file small enough to hold: read whole, compressed in memory by each
// method tried, the smallest output kept (Deflate on a tie); stored when none
// makes it smaller.
PackedFile PackInMemory(const FolderEntry& f, const FolderOptions& options,
                        std::unique_ptr<Deflater>& deflater) {
    PackedFile p;
    InputFile in(f.path);
    if (in.Size() != f.size) Changed(f);
    std::vector<uint8_t> data(f.size);
    if (f.size) in.ReadAt(0, data.data(), data.size());
    p.crc = Crc(0, data.data(), data.size());
    std::vector<uint8_t> best;
    auto offer = [&](uint16_t method, std::vector<uint8_t> packed) {
        if (packed.size() < f.size && (p.method == kMethodStored || packed.size() < best.size())) {
            p.method = method;
            best = std::move(packed);
        }
    };
    if (f.size && Tries(options.method, kMethodDeflate)) {
        if (!deflater) deflater = std::make_unique<Deflater>(options.level, options.effort);
        offer(kMethodDeflate, deflater->Compress(data.data(), data.size()));
    }
#ifdef CAPSEL_LIBLZMA
    if (f.size && Tries(options.method, kMethodLzma))
        offer(kMethodLzma, LzmaCompress(data.data(), data.size()));
#endif
    // What waits for its turn holds no more than its bytes.
    if (p.method != kMethodStored) best.shrink_to_fit();
    p.body = p.method != kMethodStored ? std::move(best) : std::move(data);
    p.size = p.body.size();
    return p;
}

// One method's stream of a large file into its scratch file.
struct ScratchStream {
    uint16_t method;
    std::string path;
    OutputFile file;
    uint64_t size = 0;
    std::unique_ptr<DeflateStream> deflate;
#ifdef CAPSEL_LIBLZMA
    std::unique_ptr<LzmaStream> lzma;
#endif
    ScratchStream(uint16_t m, const std::string& p) : method(m), path(p), file(p) {}
    void Write(const uint8_t* b, size_t n) {
        file.Write(b, n);
        size += n;
    }
    void Add(const uint8_t* b, size_t n) {
#ifdef CAPSEL_LIBLZMA
        if (lzma) return lzma->Add(b, n);
#endif
        deflate->Add(b, n);
    }
    void Finish() {
#ifdef CAPSEL_LIBLZMA
        if (lzma) lzma->Finish();
#endif
        if (deflate) deflate->Finish();
        file.Close();
    }
};

// A large file: streamed through each method tried (zlib, liblzma) into a
// scratch file of its own; the writer copies the smallest of those and the
// file itself into the archive.
PackedFile PackStreaming(const FolderEntry& f, const FolderOptions& options,
                         const std::string& deflateScratch, const std::string& lzmaScratch,
                         const std::function<void(uint64_t)>& read) {
    PackedFile p;
    p.streamed = true;
    InputFile in(f.path);
    if (in.Size() != f.size) Changed(f);
    std::vector<uint8_t> chunk(kChunk);
    std::vector<std::unique_ptr<ScratchStream>> streams;
    if (Tries(options.method, kMethodDeflate)) {
        streams.push_back(std::make_unique<ScratchStream>(kMethodDeflate, deflateScratch));
        ScratchStream* s = streams.back().get();
        s->deflate = std::make_unique<DeflateStream>(
            options.level, [s](const uint8_t* b, size_t n) { s->Write(b, n); });
    }
#ifdef CAPSEL_LIBLZMA
    if (Tries(options.method, kMethodLzma)) {
        streams.push_back(std::make_unique<ScratchStream>(kMethodLzma, lzmaScratch));
        ScratchStream* s = streams.back().get();
        s->lzma = std::make_unique<LzmaStream>(f.size,
                                               [s](const uint8_t* b, size_t n) { s->Write(b, n); });
    }
#else
    (void)lzmaScratch;
#endif
    for (uint64_t done = 0; done < f.size;) {
        size_t n = (size_t)std::min<uint64_t>(f.size - done, kChunk);
        in.ReadAt(done, chunk.data(), n);
        p.crc = Crc(p.crc, chunk.data(), n);
        for (auto& s : streams)
            s->Add(chunk.data(), n);
        done += n;
        read(n);
    }
    p.size = f.size;
    for (auto& s : streams) {
        s->Finish();
        if (s->size < p.size) {
            p.method = s->method;
            p.size = s->size;
            p.bodyPath = s->path;
        }
    }
    return p;
}

void WritePacked(OutputFile& out, const FolderEntry& f, ZipEntry& e, const PackedFile& p) {
    e.crc32 = p.crc;
    UseMethod(e, p.method, p.size);
    WriteRecord(out, e);
    if (!p.streamed) {
        if (!p.body.empty()) out.Write(p.body.data(), p.body.size());
        return;
    }
    bool stored = p.method == kMethodStored;
    InputFile body(stored ? f.path : p.bodyPath);
    if (body.Size() != p.size) Changed(f);
    std::vector<uint8_t> chunk(kChunk);
    uint32_t check = 0;
    for (uint64_t done = 0; done < p.size;) {
        size_t n = (size_t)std::min<uint64_t>(p.size - done, kChunk);
        body.ReadAt(done, chunk.data(), n);
        if (stored) check = Crc(check, chunk.data(), n);
        out.Write(chunk.data(), n);
        done += n;
    }
    // Stored, the file was read twice: both readings must be the same bytes.
    if (stored && check != p.crc) Changed(f);
}

// A later file with the content of an earlier one: that one's data again,
// read back from the archive.
void WriteAgain(OutputFile& out, ZipEntry& e, const ZipEntry& same, uint64_t sameData) {
    e.crc32 = same.crc32;
    UseMethod(e, same.method, same.compressedSize);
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
// done with task t, before task t + FilesAhead can be taken. With --method
// auto a large file streams through both methods: LZMA's scratch file is the
// one FilesAhead names further on.
class PackingPool {
  public:
    PackingPool(const std::vector<FolderEntry>& entries, const std::vector<size_t>& tasks,
                const FolderOptions& options, const std::vector<std::string>& scratch)
        : entries_(entries), tasks_(tasks), options_(options), scratch_(scratch),
          slots_(FilesAhead(options)), ready_(FilesAhead(options), false),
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
        std::unique_ptr<Deflater> deflater; // made when a file first needs it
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
                    p = PackInMemory(f, options_, deflater);
                    HeldLock held(lock_);
                    bytesRead_ += f.size;
                } else {
                    size_t slot = t % slots_.size();
                    // LZMA alone streams into the slot's first name.
                    size_t lzmaSlot =
                        options_.method == PackMethod::Auto ? slot + slots_.size() : slot;
                    p = PackStreaming(f, options_, scratch_[slot], scratch_[lzmaSlot],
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
    if (options.method == PackMethod::Auto)
        for (size_t n = 1; n <= FilesAhead(options); n++)
            names.push_back(scratch + "-lzma" + std::to_string(n));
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
            ZipEntry e = RecordFor(f, options.sourceDate);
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
                WritePacked(out, f, e, p);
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
