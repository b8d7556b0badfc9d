// Writes the seed corpora of the tool's fuzz targets into the folder given:
// archives made with the tests' Zip maker, images and disk sets the builder
// makes of them over the tests' synthetic stub, and the name parts of their
// entries. Run by scripts/fuzz; nothing of it is committed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/disk_split.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/resource_section.h"
#include "tools/capsel-sfx/sfx/image_builder.h"

namespace {

namespace fs = std::filesystem;

std::string root;

void WriteSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(root + "/" + target);
    OutputFile out(root + "/" + target + "/" + name);
    out.Write(bytes.data(), bytes.size());
    out.Close();
}

Bytes ReadBack(const std::string& path) {
    InputFile in(path);
    return in.ReadUpTo(0, (size_t)in.Size());
}

Bytes Text(size_t size, unsigned seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)("capsel self-extractor seed text\n"[(i * seed + i / 7) % 32]);
    return b;
}

Bytes RawDeflate(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    Bytes out(deflateBound(&z, (uLong)data.size()));
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TestEntry Deflated(const std::string& name, const Bytes& plain) {
    TestEntry e;
    e.name = name;
    e.method = 8;
    e.plain = plain;
    e.data = RawDeflate(plain);
    return e;
}

TestEntry Stored(const std::string& name, const Bytes& data) {
    TestEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// Archives with what the readers tell apart: methods, folders, descriptors,
// UTF-8 names marked by the flag or by a Unicode path field, a Unix host,
// encryption's flag, a comment.
std::vector<Bytes> Archives() {
    std::vector<Bytes> zips;
    zips.push_back(MakeZip({Stored("a.txt", BytesOf("hello\n"))}));
    zips.push_back(MakeZip(
        {Stored("dir/", {}), Deflated("dir/b.txt", Text(3000, 3)), Stored("c.bin", Text(100, 5))},
        "a comment"));
    TestEntry described = Deflated("described.txt", Text(900, 7));
    described.flags = 8;
    described.writeDescriptor = true;
    zips.push_back(MakeZip({described, Stored("after.txt", BytesOf("after"))}));
    TestEntry marked = Stored("gr\xC3\xBC\xC3\x9F"
                              "e.txt",
                              BytesOf("utf-8"));
    marked.flags = 0x800;
    TestEntry field = Stored("plain.txt", BytesOf("field"));
    field.extra = UnicodePathField("plain.txt", "\xC3\xA4/\xE2\x82\xAC.txt");
    TestEntry unix = Stored("unix-\xC3\xA9.txt", BytesOf("unix"));
    unix.hostSystem = 3;
    zips.push_back(MakeZip({marked, field, unix}));
    TestEntry locked = Stored("locked.bin", Text(40, 11));
    locked.flags = 1;
    zips.push_back(MakeZip({locked, Stored("open.txt", BytesOf("open"))}));
    std::vector<TestEntry> many;
    for (int i = 0; i < 12; i++)
        many.push_back(i % 3
                           ? Stored("part" + std::to_string(i) + ".bin", Text(1500 + 97 * i, i + 2))
                           : Deflated("part" + std::to_string(i) + ".txt", Text(900, i + 2)));
    zips.push_back(MakeZip(many));
    // Zip64 records everywhere they can stand, and an entry that claims 5 GiB
    // (a Zip64 image).
    TestEntry described64 = Deflated("described64.txt", Text(700, 13));
    described64.flags = 8;
    described64.writeDescriptor = true;
    zips.push_back(MakeZip64({Stored("a64.txt", BytesOf("zip64")), described64}));
    Zip64Shape huge;
    huge.claimedSize = 5ull << 30;
    TestEntry empty = Stored("huge.bin", Bytes{0x03, 0x00});
    empty.method = 8;
    empty.plain = Bytes();
    zips.push_back(MakeZip64({empty}, huge));
    return zips;
}

// The image the builder makes of `zip`; `span` non-zero: the set's disk files,
// disk 1 first.
std::vector<Bytes> Build(const Bytes& zip, uint64_t span, bool exeNames, uint64_t split = 0) {
    fs::path scratch = fs::path(root) / "scratch";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::string stubPath = (scratch / "stub.exe").string(), zipPath = (scratch / "in.zip").string();
    {
        OutputFile s(stubPath), z(zipPath);
        Bytes stub = MakeStub();
        s.Write(stub.data(), stub.size());
        z.Write(zip.data(), zip.size());
        s.Close();
        z.Close();
    }
    InputFile stubFile(stubPath), zipFile(zipPath);
    BuildOptions o;
    o.span = span;
    o.diskFilesExe = exeNames;
    o.split = split;
    o.smallestVolume = 0x800;
    ImageBuilder builder(stubFile, zipFile, o);
    std::string image = (scratch / "image.exe").string();
    std::vector<Bytes> files;
    if (!span && !builder.Split()) {
        OutputFile out(image);
        builder.Write(out);
        out.Close();
        files.push_back(ReadBack(image));
    } else {
        std::vector<std::string> paths;
        {
            std::vector<std::unique_ptr<OutputFile>> disks;
            OutputFile out(image);
            if (exeNames) paths.push_back(image);
            builder.WriteSet(out, [&](unsigned n) -> OutputFile& {
                paths.push_back((scratch / ("disk" + std::to_string(n))).string());
                disks.push_back(std::make_unique<OutputFile>(paths.back()));
                return *disks.back();
            });
            out.Close();
            for (auto& d : disks)
                d->Close();
        }
        for (const std::string& p : paths)
            files.push_back(ReadBack(p));
    }
    fs::remove_all(scratch);
    return files;
}

// A signed image: a certificate table appended and named by the security
// directory.
Bytes Signed(Bytes image) {
    uint32_t offset = (uint32_t)image.size();
    Bytes table(24, 0);
    Put32At(table, 0, (uint32_t)table.size());
    Put16At(table, 4, 0x200);
    Put16At(table, 6, 2);
    image.insert(image.end(), table.begin(), table.end());
    Put32At(image, kStubNt + 24 + 96 + 4 * 8, offset);
    Put32At(image, kStubNt + 24 + 96 + 4 * 8 + 4, (uint32_t)table.size());
    return image;
}

// Each local header's flags, name and extra field, as entry_name_fuzz takes them.
void NameSeeds(const Bytes& zip, int archive) {
    for (size_t at = 0, n = 0; zip.size() - at >= 30 && !memcmp(&zip[at], "PK\3\4", 4); n++) {
        uint16_t flags = (uint16_t)(zip[at + 6] | zip[at + 7] << 8);
        uint32_t compressed =
            zip[at + 18] | zip[at + 19] << 8 | zip[at + 20] << 16 | (uint32_t)zip[at + 21] << 24;
        uint16_t name = (uint16_t)(zip[at + 26] | zip[at + 27] << 8);
        uint16_t extra = (uint16_t)(zip[at + 28] | zip[at + 29] << 8);
        Bytes seed = {(uint8_t)((flags & 0x800) ? 1 : 0), (uint8_t)name};
        seed.insert(seed.end(), zip.begin() + at + 30, zip.begin() + at + 30 + name + extra);
        WriteSeed("entry_name_fuzz", "zip" + std::to_string(archive) + "-" + std::to_string(n),
                  seed);
        at += 30 + name + extra + compressed + ((flags & 8) ? 16 : 0);
    }
}

// walk_diff_fuzz's seeds: lists of records in its own terms (a kind, then its
// choices), each a well-formed archive: files, folders, a descriptor, central
// headers, a duplicate entry and an end record.
void WalkDiffSeeds() {
    const Bytes lists[] = {
        // a local header (name "a", 3 bytes of data), a central header, an end record
        {0, 0, 1, 0, 3, 0, 0, 'x', 'y', 'z', 3, 1, 0, 0, 4, 0},
        // a folder, a file with a descriptor, a nameless entry, the spanning marker
        {5,   0,   1,   0,   3,   0,   0,   1,   2,   4,   0,   8,   0,   0,   'd',
         'a', 't', 'a', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l',
         'm', 'n', 'o', 'p', 2,   0,   0,   0,   0,   0,   0,   4,   0},
        // a file with an extra field, then an end record cut short
        {0, 8, 2, 8, 2, 0x0A, 0, 4, 0, 1, 2, 3, 4, 'h', 'i', 0, 0, 4, 0, 7, 5},
        // with RecreateDuplicates: a file "a", then "b.txt" as its duplicate, an end record
        {0, 32, 1, 0, 3, 0, 0, 'x', 'y', 'z', 0, 48, 2, 0, 7, 0, 0, 0, 0, 4},
        // with Zip64Records: a file "a" with its Zip64 field, a central header,
        // the Zip64 end record and its locator, an end record
        {0, 128, 0, 1, 0, 3, 0, 0, 'x', 'y', 'z', 3, 1, 0, 0, 5, 2, 0, 5, 3, 4, 0},
    };
    int n = 0;
    for (const Bytes& list : lists)
        WriteSeed("walk_diff_fuzz", "records" + std::to_string(n++), list);
}

// The resource fuzzer's seeds: the resource section of an image built with
// an icon of two sizes, and that icon as an .ico file.
void ResourceSeeds() {
    Bytes ico = {0, 0, 1, 0, 2, 0};
    Bytes images;
    for (uint8_t w : {16, 32}) {
        Bytes bitmap(40 + w * 4, 0);
        Put32At(bitmap, 0, 40);
        Put32At(bitmap, 4, w);
        Put32At(bitmap, 8, 2u * w);
        Bytes entry = {w, w, 0, 0, 1, 0, 32, 0};
        PutLe32(entry, (uint32_t)bitmap.size());
        PutLe32(entry, (uint32_t)(6 + 32 + images.size()));
        ico.insert(ico.end(), entry.begin(), entry.end());
        images.insert(images.end(), bitmap.begin(), bitmap.end());
    }
    ico.insert(ico.end(), images.begin(), images.end());
    WriteSeed("resource_fuzz", "icon", ico);
    ResourceChoices choices;
    choices.icon = ReadIconFile(ico);
    choices.version.strings = {{"ProductName", "seed"}, {"FileVersion", "1.0.0.0"}};
    Bytes stub = MakeStub();
    Bytes rebuilt = RebuildResources(stub, ReadPeHeaders(stub), choices);
    // The tree as the image holds it, moved to the fuzzer's section address.
    WriteSeed("resource_fuzz", "tree",
              WriteResourceTree(ReadResources(rebuilt, ReadPeHeaders(rebuilt)), 0x1000));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    root = argv[1];
    try {
        ResourceSeeds();
        WalkDiffSeeds();
        std::vector<Bytes> zips = Archives();
        for (size_t i = 0; i < zips.size(); i++) {
            std::string n = std::to_string(i);
            const Bytes& zip = zips[i];
            for (uint8_t options : {0x00, 0x01, 0x08, 0x18}) {
                Bytes seed = {options};
                seed.insert(seed.end(), zip.begin(), zip.end());
                WriteSeed("zip_build_fuzz", "zip" + n + "-" + std::to_string(options), seed);
            }
            NameSeeds(zip, (int)i);
            Bytes image = Build(zip, 0, true)[0];
            WriteSeed("image_info_fuzz", "image" + n, image);
            WriteSeed("image_info_fuzz", "signed" + n, Signed(image));
            for (bool exe : {true, false}) {
                // A set holds no Zip64 records: the builder refuses one of those.
                std::vector<Bytes> disks;
                try {
                    disks = Build(zip, 0x1000, exe);
                } catch (const ToolError&) {
                    continue;
                }
                Bytes seed = {(uint8_t)(exe ? 1 : 0)};
                for (size_t d = 0; d < disks.size(); d++) {
                    if (d) seed.insert(seed.end(), kDiskCut, kDiskCut + sizeof kDiskCut - 1);
                    seed.insert(seed.end(), disks[d].begin(), disks[d].end());
                }
                WriteSeed("disk_set_fuzz", (exe ? "exe" : "zip") + n, seed);
                WriteSeed("set_extract_fuzz", (exe ? "exe" : "zip") + n, seed);
                if (exe) WriteSeed("image_info_fuzz", "set" + n, disks[0]);
            }
            // Volumes beside the image, of the smallest size that holds the
            // first local header.
            for (uint64_t split : {0x1000, 0x1800}) {
                std::vector<Bytes> disks;
                try {
                    disks = Build(zip, 0, true, split);
                } catch (const ToolError&) {
                    continue;
                }
                if (disks.size() < 2) continue;
                Bytes seed = {3};
                for (size_t d = 0; d < disks.size(); d++) {
                    if (d) seed.insert(seed.end(), kDiskCut, kDiskCut + sizeof kDiskCut - 1);
                    seed.insert(seed.end(), disks[d].begin(), disks[d].end());
                }
                std::string name = "beside" + n + "-" + std::to_string(split);
                WriteSeed("disk_set_fuzz", name, seed);
                WriteSeed("set_extract_fuzz", name, seed);
                WriteSeed("image_info_fuzz", name, disks[0]);
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
