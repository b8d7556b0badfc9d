// The engine's record walk and the tool's walk as the stub does it
// (WalkAsTheStub) over the same archive must agree: the engine's run ends
// cleanly exactly when the tool's walk finds nothing to stop it.
//
// The archive is built from the input as a list of records (local headers,
// central headers, end records, markers, raw bytes, a cut), so that only the
// walk decides: every name is empty or a safe name whose file already exists
// under C:\OUT, and the user answers each overwrite question No, so the engine
// passes over every file's data as the walk does and never inflates, checks a
// CRC or asks for a password; no extra field is a Unicode path field. A local
// header may carry a duplicate field naming an earlier local header (or any
// offset), and the run may set RecreateDuplicates: both walks then check the
// fields as the engine does before its overwrite question.
//
// The same archive, cut into 2 or 3 disk files at points the input's bytes
// after the archive give, is walked again as a set: the engine across the
// disks through the tool's disk folders (each disk prompt answered by
// AnswerDiskPrompt), the tool by WalkAsTheStub over a DiskSetSource. The two
// must again agree.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/little_endian.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/entry_name.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "fuzz/disk_split.h"
#include "fuzz/engine_glue.h"
#include "fuzz/memory_file.h"
#include "image/zip_records.h"
#include "platform/ui_port.h"
#include "tests/support/memory_platform.h"
#include "tools/capsel-sfx/host/disk_set_folders.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/sfx/record_walk.h"

namespace {

// The names an entry may carry: each file already exists under C:\OUT, each
// folder is one the engine may make. The last one is over the name limit.
const std::string kNames[] = {"", "a", "b.txt", "d/", "d/e", "f/", "d\\g", "h\\"};
const char* const kExistingFiles[] = {"C:\\OUT\\a", "C:\\OUT\\b.txt", "C:\\OUT\\d\\e",
                                      "C:\\OUT\\d\\g"};
const unsigned kNameChoices = sizeof kNames / sizeof kNames[0] + 1;

std::string NameFor(uint8_t choice) {
    unsigned n = choice % kNameChoices;
    if (n == kNameChoices - 1) return std::string(kLongestEntryName + 1, 'x');
    return kNames[n];
}

// Reads the input front to back; past its end every byte is 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Done() const { return p_ == end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t Word() { return (uint16_t)(Byte() | Byte() << 8); }
    void Append(std::vector<uint8_t>& out, size_t count) {
        for (size_t i = 0; i < count; i++)
            out.push_back(Byte());
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, (uint16_t)v);
    Put16(out, (uint16_t)(v >> 16));
}

// An extra field of `length` bytes from the input, with every field the
// engine would take for a Unicode path field given another id.
std::vector<uint8_t> ExtraField(Input& in, uint16_t length) {
    std::vector<uint8_t> extra;
    in.Append(extra, length);
    for (size_t at = 0; at + 4 <= extra.size();) {
        if (Le16(&extra[at]) == kUnicodePathField) extra[at] ^= 1;
        at += 4 + Le16(&extra[at + 2]);
    }
    return extra;
}

// A size as the input gives it: mostly the true one, sometimes off by a few
// bytes or anything at all.
uint32_t SizeFor(Input& in, uint32_t truth) {
    uint8_t how = in.Byte();
    switch (how & 3) {
    case 0:
    case 1:
        return truth;
    case 2:
        return truth + (int8_t)in.Byte();
    default:
        return (uint32_t)in.Word() | (uint32_t)in.Word() << 16;
    }
}

// The local headers written so far: where each begins, and the uncompressed
// size it gives; and whether the run sets RecreateDuplicates.
struct Written {
    uint32_t at;
    uint32_t uncompressedSize;
};
std::vector<Written> localHeaders;
bool recreateDuplicates;
bool zip64Records; // the run sets Zip64Records

// A duplicate field naming one of the local headers before, with its size
// and CRC 0 (as the generated headers carry), or anything the input gives.
void AppendDuplicateField(Input& in, std::vector<uint8_t>& extra) {
    uint8_t pick = in.Byte();
    Put16(extra, kDuplicateField);
    Put16(extra, pick & 0x80 ? (uint16_t)(pick & 15) : kDuplicateFieldSize);
    pick &= 0x7F;
    if (pick < localHeaders.size()) {
        Put32(extra, localHeaders[pick].at);
        Put32(extra, localHeaders[pick].uncompressedSize + (in.Byte() & 1));
        Put32(extra, 0);
    } else {
        for (int i = 0; i < 3; i++)
            Put32(extra, (uint32_t)in.Word() | (uint32_t)in.Word() << 16);
    }
}

void LocalRecord(Input& in, std::vector<uint8_t>& out) {
    uint8_t choice = in.Byte();
    uint16_t flags = (choice & 1 ? kFlagEncrypted : 0) | (choice & 2 ? kFlagDataDescriptor : 0) |
                     (choice & 4 ? kUtf8NameFlag : 0);
    if (choice & 32) recreateDuplicates = true;
    // A Zip64 field in front of the others: both sizes (or a cut field), the
    // header's sizes all ones; the descriptor then has 8-byte sizes.
    bool zip64 = (choice & 128) != 0;
    uint8_t zip64Size = zip64 ? in.Byte() : 0;
    if (zip64) zip64Records = true;
    std::string name = NameFor(in.Byte());
    uint16_t extraLength = in.Byte() % 24;
    uint32_t dataLength = in.Byte();
    std::vector<uint8_t> extra = ExtraField(in, extraLength);
    // A duplicate is an empty entry, mostly.
    if (choice & 16) {
        AppendDuplicateField(in, extra);
        if (!(choice & 64)) dataLength = 0;
        extraLength = (uint16_t)extra.size();
    }
    uint32_t uncompressedSize = SizeFor(in, dataLength);
    localHeaders.push_back({(uint32_t)out.size(), uncompressedSize});
    uint32_t compressedSize = SizeFor(in, dataLength);
    if (zip64) {
        uint16_t fieldSize = zip64Size < 128 ? kZip64LocalFieldSize : zip64Size % 16;
        std::vector<uint8_t> field;
        Put16(field, kZip64Field);
        Put16(field, fieldSize);
        Put32(field, uncompressedSize);
        Put32(field, zip64Size & 64 ? in.Byte() : 0);
        Put32(field, compressedSize);
        Put32(field, zip64Size & 32 ? in.Byte() : 0);
        field.resize(4 + fieldSize);
        extra.insert(extra.begin(), field.begin(), field.end());
        extraLength = (uint16_t)extra.size();
        compressedSize = uncompressedSize = kZip64Marker;
    }
    Put32(out, kLocalHeaderSignature);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, choice & 8 ? 8 : 0);
    Put32(out, 0);
    Put32(out, 0); // the CRC: the data is never checked
    Put32(out, compressedSize);
    Put32(out, uncompressedSize);
    Put16(out, (uint16_t)name.size());
    Put16(out, extraLength);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    in.Append(out, dataLength);
    if (flags & kFlagDataDescriptor) in.Append(out, DescriptorSize(zip64));
}

// The Zip64 end record (its size field mostly the least, sometimes more or
// less) or its locator.
void Zip64Record(Input& in, std::vector<uint8_t>& out) {
    uint8_t choice = in.Byte();
    if (choice & 1) {
        Put32(out, kZip64LocatorSignature);
        in.Append(out, kZip64LocatorSize - kSignatureSize);
        return;
    }
    uint8_t extra = choice & 2 ? in.Byte() % 16 : 0;
    Put32(out, kZip64EndSignature);
    Put32(out, choice & 4 ? kZip64EndRestLeast - in.Byte() % 8 : kZip64EndRestLeast + extra);
    Put32(out, 0);
    in.Append(out, kZip64EndRecordSize - 12 + extra);
}

void CentralHeader(Input& in, std::vector<uint8_t>& out) {
    std::string name = NameFor(in.Byte());
    uint16_t extraLength = in.Byte() % 24, commentLength = in.Byte() % 24;
    Put32(out, kCentralHeaderSignature);
    in.Append(out, kCentralNameLength - kSignatureSize);
    Put16(out, (uint16_t)name.size());
    Put16(out, extraLength);
    Put16(out, commentLength);
    in.Append(out, kCentralHeaderSize - kCentralCommentLength - 2);
    out.insert(out.end(), name.begin(), name.end());
    in.Append(out, extraLength + commentLength);
}

void EndRecord(Input& in, std::vector<uint8_t>& out) {
    uint16_t commentLength = in.Byte() % 24;
    Put32(out, kEndRecordSignature);
    in.Append(out, kEndCommentLength - kSignatureSize);
    Put16(out, commentLength);
    in.Append(out, commentLength);
}

// Where the archive's generated signatures begin, each with the length of the
// part a walk reads whole before it can change disks: a local header's fixed
// part, or the four bytes of any other signature.
struct Signature {
    size_t at;
    size_t whole;
};

std::vector<uint8_t> ArchiveFrom(Input& in, std::vector<Signature>* signatures) {
    std::vector<uint8_t> out;
    localHeaders.clear();
    recreateDuplicates = false;
    zip64Records = false;
    while (!in.Done()) {
        uint8_t kind = in.Byte() % 8;
        if (kind < 6)
            signatures->push_back({out.size(), kind < 3 ? kLocalHeaderSize : kSignatureSize});
        switch (kind) {
        case 0:
        case 1:
        case 2:
            LocalRecord(in, out);
            break;
        case 3:
            CentralHeader(in, out);
            break;
        case 4:
            EndRecord(in, out);
            break;
        case 5: {
            uint8_t which = in.Byte();
            if (which & 2)
                Zip64Record(in, out);
            else
                Put32(out, which & 1 ? kSingleDiskMarker : kDescriptorSignature);
            break;
        }
        case 6:
            in.Append(out, in.Byte() % 16);
            break;
        default: {
            // A cut: the archive ends up to 31 bytes before here.
            size_t cut = in.Byte() % 32;
            out.resize(out.size() > cut ? out.size() - cut : 0);
            return out;
        }
        }
    }
    return out;
}

// The record of a run: `flags`, and RecreateDuplicates when the input chose it.
SfxConfig RunConfig(uint32_t flags) {
    SfxConfig c = {};
    c.flags =
        flags | (recreateDuplicates ? RecreateDuplicates : 0) | (zip64Records ? Zip64Records : 0);
    return c;
}

int AnswerNo(const char*, const char*, TextCoding) {
    return kAnswerNo;
}

// RunExtraction over the archive as an image of its own, into C:\OUT on the
// in-memory platform: true when the run ends cleanly.
bool EngineWalks(const std::vector<uint8_t>& archive) {
    MemoryFileSystem fs;
    fs.writeLimit = 1u << 20;
    fs.files["C:\\image.exe"] = archive;
    for (const char* f : kExistingFiles)
        fs.files[f];
    for (const char* f : {"C:", "C:\\OUT", "C:\\OUT\\d"})
        fs.folders.insert(f);
    Platform before = UseMemoryPlatform(&fs);
    int result = RunEngineForFuzzing(RunConfig(0), "C:\\image.exe");
    platform = before;
    // No file may have been written: every question was answered No.
    for (const char* f : kExistingFiles)
        if (!fs.files[f].empty()) __builtin_trap();
    return result == 0;
}

// The archive as a set's bytes: a byte 'P' anywhere but at the start of a
// generated signature becomes 'Q'. A set's walk passes over unknown bytes four
// at a time, so it could meet a signature made by data, sizes or raw bytes and
// read a header whose name is none of kNames; now every signature it can meet
// is one the archive was built with.
std::vector<uint8_t> SetBytes(std::vector<uint8_t> archive,
                              const std::vector<Signature>& signatures) {
    std::vector<bool> start(archive.size());
    for (const Signature& g : signatures)
        if (g.at < archive.size()) start[g.at] = true;
    for (size_t i = 0; i < archive.size(); i++)
        if (archive[i] == 'P' && !start[i]) archive[i] = 'Q';
    return archive;
}

// Cuts the archive into 2 or 3 disks at points from the input. A cut never
// falls inside a signature or a local header's fixed part: both walks would
// read such a record again whole from the next disk's start, out of bytes that
// are no record.
std::vector<DiskBytes> DisksFrom(Input& in, const std::vector<uint8_t>& archive,
                                 const std::vector<Signature>& signatures) {
    size_t count = 2 + in.Byte() % 2;
    std::vector<size_t> cuts;
    for (size_t i = 1; i < count; i++) {
        size_t cut = (archive.size() * i / count + in.Word()) % (archive.size() + 1);
        for (const Signature& g : signatures)
            if (g.at < cut && cut < g.at + g.whole) cut = std::min(g.at + g.whole, archive.size());
        cuts.push_back(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<DiskBytes> disks;
    size_t from = 0;
    for (size_t cut : cuts) {
        disks.push_back({archive.data() + from, cut - from});
        from = cut;
    }
    disks.push_back({archive.data() + from, archive.size() - from});
    return disks;
}

// Folders that no real file system holds: the drive finds the disks' files in
// the memory platform under them.
std::string DiskFolder(size_t n) {
    return "/capsel-fuzz-set/disk" + std::to_string(n + 1);
}

// RunExtraction over the disks as a set named ".ZIP" (the walk starting at 0 on
// disk 1), into C:\OUT on the in-memory platform: true when the run ends cleanly.
bool EngineWalksSet(const std::vector<DiskBytes>& disks) {
    MemoryFileSystem fs;
    fs.writeLimit = 1u << 20;
    for (const char* f : kExistingFiles)
        fs.files[f];
    for (const char* f : {"C:", "C:\\OUT", "C:\\OUT\\d"})
        fs.folders.insert(f);
    std::vector<std::string> folders;
    for (size_t d = 0; d < disks.size(); d++) {
        folders.push_back(DiskFolder(d));
        std::string file = folders.back() + "/SETUP.ZIP";
        for (char& c : file)
            if (c == '/') c = '\\';
        fs.files[file].assign(disks[d].data, disks[d].data + disks[d].size);
    }
    Platform before = UseMemoryPlatform(&fs);
    UseDiskFolders(folders, true);
    int result = RunEngineForFuzzing(RunConfig(MultiDiskSet), "A:\\SETUP.EXE");
    StopUsingDiskFolders();
    platform = before;
    for (const char* f : kExistingFiles)
        if (!fs.files[f].empty()) __builtin_trap();
    return result == 0;
}

bool ToolWalksSet(const std::vector<DiskBytes>& disks) {
    static std::vector<std::unique_ptr<MemoryFile>> files;
    std::vector<std::string> paths;
    for (const DiskBytes& d : disks) {
        if (paths.size() == files.size()) files.push_back(std::make_unique<MemoryFile>());
        files[paths.size()]->Fill(d.data, d.size);
        paths.push_back(files[paths.size()]->Path());
    }
    DiskSetSource source(paths, 0, 0);
    SfxConfig config = RunConfig(MultiDiskSet);
    return WalkAsTheStub(source, 0, nullptr, &config).empty();
}

bool ToolWalks(const std::vector<uint8_t>& archive) {
    static MemoryFile file;
    file.Fill(archive);
    InputFile in(file.Path());
    OneFileSource source(in, 0);
    SfxConfig config = RunConfig(0);
    return WalkAsTheStub(source, 0, nullptr, &config).empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    EngineStartForFuzzing();
    ui.AskOverwrite = AnswerNo;
    diskPromptForFuzzing = AnswerDiskPrompt;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    std::vector<Signature> signatures;
    std::vector<uint8_t> archive = ArchiveFrom(in, &signatures);
    if (EngineWalks(archive) != ToolWalks(archive)) __builtin_trap();
    std::vector<uint8_t> set = SetBytes(archive, signatures);
    std::vector<DiskBytes> disks = DisksFrom(in, set, signatures);
    if (EngineWalksSet(disks) != ToolWalksSet(disks)) __builtin_trap();
    return 0;
}
