// `capsel-sfx build` over arbitrary Zip bytes, on a synthetic stub: the Zip
// reader, the checks on the entries, the name marking and the plan of the
// normal form or of a set. Byte 0 picks the options, the rest is the archive.
// A refusal (ToolError) is fine; an archive the builder takes must give an
// image that the tool's own readers accept whole: `info` passes every check
// of a single image, and a set's end record, central directory and record
// walk read back with as many entries as the archive has.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_file.h"
#include "tests/support/synthetic_stub.h"
#include "tools/capsel-sfx/commands.h"
#include "tools/capsel-sfx/image_builder.h"
#include "tools/capsel-sfx/image_reader.h"
#include "tools/capsel-sfx/record_walk.h"
#include "tools/capsel-sfx/set_reader.h"
#include "tools/capsel-sfx/tool_error.h"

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceTheTool();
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
    return 0;
}
