// `capsel-sfx build` over arbitrary Zip bytes, on a synthetic stub: the Zip
// reader, the checks on the entries, the name marking and the plan of the
// normal form or of a set. Byte 0 picks the options, the rest is the archive.
// A refusal (ToolError) is fine; an archive the builder takes must give an
// image that the tool's own readers accept whole: `info` passes every check
// of a single image, and a set's end record, central directory and record
// walk read back with as many entries as the archive has.
//
// A single image the builder takes without a warning (what --strict builds)
// must also extract through the engine, RunExtraction on the in-memory
// platform, exactly when its entries' data is good: the outcome is foretold
// here, entry by entry in the walk's order, with zlib (the data inflates to
// bytes whose CRC is the entry's, no encrypted file without a password, no
// more bytes than the platform's disk holds), and the engine must agree.
#include <stddef.h>
#include <stdint.h>

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/password.h"
#include "extract/paths.h"
#include "extract/engine.h"
#include "extract/run_state.h"
#include "fuzz/engine_glue.h"
#include "fuzz/memory_file.h"
#include "tests/support/memory_platform.h"
#include "tests/support/synthetic_stub.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/sfx/image_builder.h"
#include "tools/capsel-sfx/sfx/image_reader.h"
#include "tools/capsel-sfx/sfx/record_walk.h"
#include "tools/capsel-sfx/zip/disk_set_reader.h"
#include "tools/capsel-sfx/zip/entry_names.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

// Byte 0: bits 0-1 the name marking, bit 2 overwrite, bit 3 a set, bit 4 its
// disk files named ".ZIP", bits 5-7 the span.
BuildOptions OptionsFrom(uint8_t b) {
    BuildOptions o;
    const NameMarking markings[4] = {NameMarking::Auto, NameMarking::Utf8, NameMarking::Ansi,
                                     NameMarking::Auto};
    o.names = markings[b & 3];
    o.overwrite = (b & 4) != 0;
    if (b & 8) {
        o.span = 0x1000u << ((b >> 5) & 3);
        if (b & 0x80) o.span += 0x123; // a span that is not a multiple of the alignment
        o.diskFilesExe = (b & 0x10) == 0;
    }
    return o;
}

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

const unsigned kMostDisks = 64; // more are planned, but not written here

void CheckSet(ImageBuilder& builder, const BuildOptions& o, size_t entries) {
    static std::vector<std::unique_ptr<MemoryFile>> disks;
    static MemoryFile program;
    unsigned count = builder.Set().disks;
    if (count > kMostDisks) return;
    while (disks.size() < count)
        disks.push_back(std::make_unique<MemoryFile>());
    std::vector<std::unique_ptr<OutputFile>> open;
    {
        OutputFile out(program.Path());
        builder.WriteSet(out, [&](unsigned n) -> OutputFile& {
            open.push_back(std::make_unique<OutputFile>(disks.at(n - 1)->Path()));
            return *open.back();
        });
        out.Close();
        for (auto& f : open)
            f->Close();
    }
    std::vector<std::string> files;
    for (unsigned n = 1; n <= count; n++)
        files.push_back(n == 1 && o.diskFilesExe ? program.Path() : disks[n - 1]->Path());
    ImageInfo info;
    std::string error;
    Check(ReadImageInfo(program.Path(), &info, &error) && info.Complete());
    SetContents set = ReadSetContents(files);
    Check(set.entries.size() == entries);
    ListedRecords listed;
    for (const SetEntry& e : set.entries)
        listed.Add(e.disk, e.entry.localOffset);
    DiskSetSource source(files, 0, o.diskFilesExe ? info.config.zipStart : 0);
    Check(WalkAsTheStub(source, 0, &listed).empty());
}

// The bytes the engine's disk holds; a run that writes more fails.
const uint64_t kDiskBytes = 64u << 20;

// What an entry's data gives: its bytes inflated (or stored) until the
// stream ends or its data does, as the engine reads it; false when the
// entry cannot be extracted: an encrypted file (no password is held), a
// method other than stored or Deflate, or bytes whose CRC is not the entry's.
// `written` counts the bytes extracted, up to just beyond kDiskBytes.
bool DataExtracts(const ZipEntry& e, InputFile& zip, uint64_t* written) {
    if (StubTakesForFolder(e)) return true; // made, its data passed over
    if (e.Encrypted()) return false;
    if (e.compressedSize == 0) return e.crc32 == 0;
    if (e.method != 0 && e.method != 8) return false;
    std::vector<uint8_t> data = zip.ReadUpTo(e.dataOffset, e.compressedSize);
    uLong crc = crc32(0, nullptr, 0);
    if (e.method == 0) {
        *written += data.size();
        return crc32(crc, data.data(), (uInt)data.size()) == e.crc32;
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) __builtin_trap();
    z.next_in = data.data();
    z.avail_in = (uInt)data.size();
    uint8_t out[1 << 16];
    int status = Z_OK;
    while (status == Z_OK && *written <= kDiskBytes) {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        size_t made = sizeof out - z.avail_out;
        crc = crc32(crc, out, (uInt)made);
        *written += made;
        if (made == 0 && status == Z_OK) break; // the data ended inside the stream
    }
    inflateEnd(&z);
    return crc == e.crc32;
}

bool ArchiveExtracts(const ZipArchive& archive, InputFile& zip) {
    uint64_t written = 0;
    for (const ZipEntry& e : archive.entries)
        if (!DataExtracts(e, zip, &written) || written > kDiskBytes) return false;
    return true;
}

// Runs the engine over the image into C:\OUT on the in-memory platform:
// RunExtraction's result, 0 when the whole archive was extracted.
int ExtractWithTheEngine(const std::vector<uint8_t>& image, const SfxConfig& config) {
    MemoryFileSystem fs;
    fs.writeLimit = kDiskBytes;
    fs.files["C:\\image.exe"] = image;
    fs.folders.insert("C:");
    fs.folders.insert("C:\\OUT");
    Platform before = UseMemoryPlatform(&fs);
    int result = RunEngineForFuzzing(config, "C:\\image.exe");
    platform = before;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
    EngineStartForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile stub, zip, image;
    static bool ready = false;
    if (!ready) {
        stub.Fill(MakeStub());
        ready = true;
    }
    if (size < 1) return 0;
    BuildOptions o = OptionsFrom(data[0]);
    zip.Fill(data + 1, size - 1);
    InputFile stubFile(stub.Path()), zipFile(zip.Path());
    std::unique_ptr<ImageBuilder> builder;
    try {
        builder = std::make_unique<ImageBuilder>(stubFile, zipFile, o);
    } catch (const ToolError&) {
        return 0;
    }
    if (o.span) {
        CheckSet(*builder, o, ReadZipArchive(zipFile).entries.size());
        return 0;
    }
    {
        OutputFile out(image.Path());
        builder->Write(out);
        out.Close();
    }
    std::string path = image.Path();
    char* argv[] = {&path[0]};
    Check(RunInfoCommand(1, argv) == 0);
    if (builder->Warnings().empty()) {
        bool extracts = ArchiveExtracts(ReadZipArchive(zipFile), zipFile);
        Check((ExtractWithTheEngine(image.Contents(), builder->Config()) == 0) == extracts);
    }
    return 0;
}
