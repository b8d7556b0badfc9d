#include "tools/capsel-sfx/zip/folder_zip.h"
#include "extract/entry_name.h"
#include "tools/capsel-sfx/zip/entry_names.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include <zlib.h>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/folder_listing.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

const uint64_t kLargestCount = 0xFFFFFFFFu;
const size_t kMostEntries = 0xFFFF; // the end record counts entries in 16 bits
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
        if (e.size > kLargestCount)
            throw FileError(path, "has " + std::to_string(e.size) +
                                      " bytes; the self-extractor takes files up to "
                                      "4294967295 bytes");
        walk.total += e.size;
        if (walk.total > kLargestCount)
            throw FileError(path, "brings the files to more than 4294967295 bytes, all "
                                  "the self-extractor counts");
    }
    walk.entries.push_back(std::move(e));
    if (walk.entries.size() > kMostEntries)
        throw FileError(path, "is one entry more than the 65535 an archive for the "
                              "self-extractor holds");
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
    e.uncompressedSize = (uint32_t)f.size;
    return e;
}

void UseDeflate(ZipEntry& e, uint64_t compressed) {
    e.method = kMethodDeflate;
    e.versionNeeded = e.localVersionNeeded = 20;
    e.compressedSize = (uint32_t)compressed;
}

// Where the archive is: its offsets are 32-bit.
uint32_t Offset(OutputFile& out, const FolderEntry& f) {
    if (out.Position() > kLargestCount)
        throw FileError(f.path, "would begin beyond the 4 GiB the archive's offsets "
                                "reach");
    return (uint32_t)out.Position();
}

void WriteRecord(OutputFile& out, const ZipEntry& e) {
    std::vector<uint8_t> header = LocalHeader(e);
    out.Write(header.data(), header.size());
}

void Changed(const FolderEntry& f) {
    throw FileError(f.path, "changed while it was packed; pack the folder again");
}

// A file small enough to hold: read whole, compressed in memory.
void PackInMemory(const FolderEntry& f, const FolderOptions& options, OutputFile& out, ZipEntry& e,
                  const std::function<void()>& read) {
    InputFile in(f.path);
    if (in.Size() != f.size) Changed(f);
    std::vector<uint8_t> data(f.size);
    if (f.size) in.ReadAt(0, data.data(), data.size());
    e.crc32 = Crc(0, data.data(), data.size());
    e.compressedSize = (uint32_t)f.size;
    std::vector<uint8_t> packed;
    if (f.size) packed = DeflateBuffer(data.data(), data.size(), options.effort);
    const std::vector<uint8_t>& body = !packed.empty() && packed.size() < f.size ? packed : data;
    if (&body == &packed) UseDeflate(e, packed.size());
    WriteRecord(out, e);
    if (!body.empty()) out.Write(body.data(), body.size());
    read();
}

// A large file: streamed through zlib into the scratch file, then the
// smaller of that and the file itself is copied into the archive.
void PackStreaming(const FolderEntry& f, OutputFile& out, ZipEntry& e, const std::string& scratch,
                   const std::function<void(uint64_t)>& read) {
    InputFile in(f.path);
    if (in.Size() != f.size) Changed(f);
    std::vector<uint8_t> chunk(kChunk);
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    {
        OutputFile packed(scratch);
        DeflateStream deflate([&](const uint8_t* p, size_t n) {
            packed.Write(p, n);
            packedSize += n;
        });
        for (uint64_t done = 0; done < f.size;) {
            size_t n = (size_t)std::min<uint64_t>(f.size - done, kChunk);
            in.ReadAt(done, chunk.data(), n);
            crc = Crc(crc, chunk.data(), n);
            deflate.Add(chunk.data(), n);
            done += n;
            read(n);
        }
        deflate.Finish();
        packed.Close();
    }
    e.crc32 = crc;
    e.compressedSize = (uint32_t)f.size;
    bool useDeflate = packedSize < f.size;
    if (useDeflate) UseDeflate(e, packedSize);
    WriteRecord(out, e);
    InputFile body(useDeflate ? scratch : f.path);
    uint64_t size = useDeflate ? packedSize : f.size;
    if (body.Size() != size) Changed(f);
    uint32_t check = 0;
    for (uint64_t done = 0; done < size;) {
        size_t n = (size_t)std::min<uint64_t>(size - done, kChunk);
        body.ReadAt(done, chunk.data(), n);
        if (!useDeflate) check = Crc(check, chunk.data(), n);
        out.Write(chunk.data(), n);
        done += n;
    }
    // Stored, the file was read twice: both readings must be the same bytes.
    if (!useDeflate && check != crc) Changed(f);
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

void WriteFolderZip(const std::vector<FolderEntry>& entries, const FolderOptions& options,
                    OutputFile& out, const std::string& scratch,
                    const std::function<void(uint64_t)>& progress) {
    std::vector<uint8_t> central;
    uint64_t readSoFar = 0;
    auto read = [&](uint64_t n) {
        readSoFar += n;
        if (progress) progress(readSoFar);
    };
    try {
        for (const FolderEntry& f : entries) {
            ZipEntry e = RecordFor(f);
            uint32_t offset = Offset(out, f);
            if (f.folder)
                WriteRecord(out, e);
            else if (f.size <= options.inMemoryLimit)
                PackInMemory(f, options, out, e, [&] { read(f.size); });
            else
                PackStreaming(f, out, e, scratch, read);
            AppendCentralHeader(central, e, 0, offset);
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(FsPath(scratch), ignored);
        throw;
    }
    std::error_code ignored;
    std::filesystem::remove(FsPath(scratch), ignored);
    if (out.Position() + central.size() > kLargestCount)
        throw ToolError("the archive would be larger than the 4 GiB its offsets reach");
    uint32_t centralOffset = (uint32_t)out.Position();
    out.Write(central.data(), central.size());
    uint16_t count = (uint16_t)entries.size();
    std::vector<uint8_t> end =
        EndRecord(0, 0, count, count, (uint32_t)central.size(), centralOffset, "");
    out.Write(end.data(), end.size());
}
