// The resources the builder writes into the image: the stub's own, the
// version information, the icon and the execution level the options ask for,
// in a resource section that the builder makes the stub's last.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "base/little_endian.h"
#include "image/pe_resources.h"
#include "tests/support/built_image.h"
#include "tests/support/case_names.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/manifest_level.h"
#include "tools/capsel-sfx/pe/resource_section.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

namespace {

ResourceTree ResourcesOf(const Bytes& image) {
    return ReadResources(image, ReadPeHeaders(image));
}

std::string Text(const Resource* r) {
    return r ? std::string(r->data.begin(), r->data.end()) : "(none)";
}

TEST(BuilderResources, DefaultVersionInformationNamesTheOutput) {
    BuildOptions o;
    o.resources.outputName = "Setup.EXE";
    BuiltImage built = BuildImage(MakeStub(), Craft(TwoFiles()), o);
    ResourceTree tree = ResourcesOf(built.bytes);
    VersionInfo v = ReadVersionResource(tree.Find(kResourceVersion, 1)->data);
    EXPECT_EQ(std::vector<uint16_t>(v.fileVersion, v.fileVersion + 4),
              (std::vector<uint16_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint16_t>(v.productVersion, v.productVersion + 4),
              (std::vector<uint16_t>{1, 0, 0, 0}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"FileDescription", "Self-extracting archive"},
        {"FileVersion", "1.0.0.0"},
        {"OriginalFilename", "Setup.EXE"},
        {"ProductName", "Setup"},
        {"ProductVersion", "1.0.0.0"}};
    EXPECT_EQ(v.strings, expected);
    // The stub's manifest goes over as it is.
    EXPECT_EQ(Text(tree.Find(kResourceManifest, 1)), kStubManifest);
    for (const Resource& r : tree.resources)
        EXPECT_EQ(r.language, kResourceLanguage);
}

TEST(BuilderResources, OptionsSetTheVersionInformationAndTheLevel) {
    BuildOptions o;
    o.resources.outputName = "x.exe";
    o.resources.product = "Product \xE2\x84\xA2";
    o.resources.company = "Company";
    o.resources.description = "Description";
    o.resources.copyright = "(c) 2026";
    o.resources.fileVersion = "3.2.1.65535";
    o.resources.elevate = true;
    BuiltImage built = BuildImage(MakeStub(), Craft(TwoFiles()), o);
    ResourceTree tree = ResourcesOf(built.bytes);
    VersionInfo v = ReadVersionResource(tree.Find(kResourceVersion, 1)->data);
    EXPECT_EQ(std::vector<uint16_t>(v.productVersion, v.productVersion + 4),
              (std::vector<uint16_t>{3, 2, 1, 65535}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CompanyName", "Company"},       {"FileDescription", "Description"},
        {"FileVersion", "3.2.1.65535"},   {"LegalCopyright", "(c) 2026"},
        {"OriginalFilename", "x.exe"},    {"ProductName", "Product \xE2\x84\xA2"},
        {"ProductVersion", "3.2.1.65535"}};
    EXPECT_EQ(v.strings, expected);
    std::string manifest = Text(tree.Find(kResourceManifest, 1));
    EXPECT_EQ(RequestedLevel(manifest), "requireAdministrator");
    std::string expectedManifest = kStubManifest;
    expectedManifest.replace(expectedManifest.find("asInvoker"), 9, "requireAdministrator");
    EXPECT_EQ(manifest, expectedManifest);
    Scratch s;
    WriteFile(s.Path("x.exe"), built.bytes);
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadImageInfo(s.Path("x.exe"), &info, &error)) << error;
    EXPECT_TRUE(info.Complete());
}

TEST(BuilderResources, IconFileReplacesTheStubsIconWithEverySize) {
    // Two bitmaps (16 and 32 pixels) and a PNG.
    Bytes ico = {0, 0, 1, 0, 3, 0};
    std::vector<Bytes> images;
    for (int32_t w : {16, 32}) {
        Bytes b(40 + 4 * w * w, (uint8_t)w);
        Put32At(b, 0, 40);
        Put32At(b, 4, (uint32_t)w);
        Put32At(b, 8, (uint32_t)(2 * w));
        images.push_back(b);
    }
    images.push_back({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3});
    uint32_t at = 6 + 16 * 3;
    for (size_t i = 0; i < 3; i++) {
        Bytes e(16, 0);
        e[0] = e[1] = (uint8_t)(i == 2 ? 0 : 16 << i);
        Put16At(e, 4, 1);
        Put16At(e, 6, 32);
        Put32At(e, 8, (uint32_t)images[i].size());
        Put32At(e, 12, at);
        at += (uint32_t)images[i].size();
        ico.insert(ico.end(), e.begin(), e.end());
    }
    for (const Bytes& b : images)
        ico.insert(ico.end(), b.begin(), b.end());
    Scratch s;
    WriteFile(s.Path("app.ico"), ico);
    BuildOptions o;
    o.resources.icon = s.Path("app.ico");
    BuiltImage built = BuildImage(MakeStub(), Craft(TwoFiles()), o);
    ResourceTree tree = ResourcesOf(built.bytes);
    ASSERT_EQ(tree.OfType(kResourceIcon).size(), 3u);
    for (uint16_t id = 1; id <= 3; id++)
        EXPECT_EQ(tree.Find(kResourceIcon, id)->data, images[id - 1]);
    std::vector<IconGroupEntry> group = ReadIconGroup(tree.Find(kResourceGroupIcon, 1)->data);
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[2].width, 256u);
    for (uint16_t i = 0; i < 3; i++)
        EXPECT_EQ(group[i].id, i + 1);
}

// What info shows of the resources: those of a new image, none for an image
// made before the builder wrote resources, and a damaged tree as a failure.
TEST(BuilderResources, InfoShowsTheResources) {
    BuildOptions o;
    o.resources.outputName = "x.exe";
    o.resources.fileVersion = "1.2.3.4";
    o.resources.elevate = true;
    Bytes image = BuildImage(MakeStub(), Craft(TwoFiles()), o).bytes;
    PeHeaders h = ReadPeHeaders(image);
    Bytes old = image, damaged = image;
    Put32At(old, h.optionalOffset + kDataDirectoriesField + 8 * kResourceDirectoryIndex, 0);
    Put32At(old, h.optionalOffset + kDataDirectoriesField + 8 * kResourceDirectoryIndex + 4, 0);
    const PeSection& rsrc = h.sections.back();
    ASSERT_EQ(rsrc.name, ".rsrc");
    Put16At(damaged, rsrc.rawPointer + kResourceIdCountField, 0xFF);
    Scratch s;
    const struct {
        const char* name;
        const Bytes& bytes;
        int status;
        const char* shown;
    } cases[] = {
        {"new.exe", image, 0,
         "resources:\n"
         "  icon               none\n"
         "  execution level    requireAdministrator\n"
         "  file version       1.2.3.4\n"
         "  product version    1.2.3.4\n"
         "  FileDescription    \"Self-extracting archive\"\n"
         "  FileVersion        \"1.2.3.4\"\n"
         "  OriginalFilename   \"x.exe\"\n"
         "  ProductName        \"x\"\n"
         "  ProductVersion     \"1.2.3.4\"\n"
         "signature: none\n"},
        {"old.exe", old, 0, "\nresources: none\nsignature: none\n"},
        {"damaged.exe", damaged, 1,
         "\nresources: damaged: the resource tree is damaged: a directory's entry list lies "
         "outside the resource section\n"},
    };
    for (const auto& c : cases) {
        WriteFile(s.Path(c.name), c.bytes);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path(c.name)}), c.status) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.name << "\n" << out;
    }
}

// info reads the level with an XML parser and refuses a manifest that does
// not parse, which Windows would refuse to start.
TEST(BuilderResources, InfoReadsTheManifestAsXml) {
    const struct {
        const char* label;
        std::string manifest;
        int status;
        const char* shown;
    } cases[] = {
        {"the stub's own", kStubManifest, 0, "  execution level    asInvoker\n"},
        {"an earlier element in a comment",
         "<assembly><!-- <requestedExecutionLevel level=\"asInvoker\"/> -->"
         "<requestedExecutionLevel level=\"requireAdministrator\"/></assembly>",
         0, "  execution level    requireAdministrator\n"},
        {"no element", "<assembly/>", 0, "  execution level    not requested in the manifest\n"},
        {"not well-formed", "<assembly><requestedExecutionLevel level=\"asInvoker\"></assembly>", 1,
         "resources: damaged: the manifest is not well-formed XML (line 1: "},
    };
    Scratch s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StubShape shape;
        shape.manifest = c.manifest;
        WriteFile(s.Path("i.exe"), BuildImage(MakeStub(shape), Craft(TwoFiles()), {}).bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), c.status);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    }
}

// A stub whose resource section is followed by relocations, as the linker
// lays them out: .text, .data, .rsrc, .reloc.
Bytes StubWithRelocations(const Bytes& relocations) {
    Bytes f = MakeStub();
    uint32_t oh = kStubNt + 24, slot = oh + 224 + 40 * 3;
    Put16At(f, kStubNt + 6, 4);
    uint32_t raw = (uint32_t)f.size(), rva = 0x4000;
    EXPECT_EQ(Le32(f.data() + oh + 56), rva); // SizeOfImage, after .rsrc
    Bytes section = relocations;
    section.resize(0x200, 0);
    f.insert(f.end(), section.begin(), section.end());
    memcpy(f.data() + slot, ".reloc", 6);
    Put32At(f, slot + 8, (uint32_t)relocations.size());
    Put32At(f, slot + 12, rva);
    Put32At(f, slot + 16, 0x200);
    Put32At(f, slot + 20, raw);
    Put32At(f, slot + 36, 0x42000040);
    Put32At(f, oh + 56, rva + 0x1000);
    Put32At(f, oh + 8, Le32(f.data() + oh + 8) + 0x200);
    Put32At(f, oh + 96 + 8 * kRelocationDirectoryIndex, rva);
    Put32At(f, oh + 96 + 8 * kRelocationDirectoryIndex + 4, (uint32_t)relocations.size());
    return f;
}

TEST(BuilderResources, RelocationsMoveDownAndTheResourcesGoLast) {
    // One block: page 0x1000, two entries.
    const Bytes relocations = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x05, 0x30, 0x09, 0x30};
    Bytes stub = StubWithRelocations(relocations);
    PeHeaders before = ReadPeHeaders(stub);
    ResourceChoices choices;
    choices.version.strings = {{"ProductName", "p"}};
    choices.icon = {IconImage{16, 16, 0, 1, 32, Bytes(2000, 7)}}; // larger than the old section
    Bytes rebuilt = RebuildResources(stub, before, choices);
    PeHeaders after = ReadPeHeaders(rebuilt);

    ASSERT_EQ(after.sections.size(), 4u);
    const PeSection &reloc = after.sections[2], &rsrc = after.sections[3];
    const PeSection& oldRsrc = before.sections[2];
    EXPECT_EQ(reloc.name, ".reloc");
    EXPECT_EQ(reloc.virtualAddress, oldRsrc.virtualAddress);
    EXPECT_EQ(reloc.rawPointer, oldRsrc.rawPointer);
    EXPECT_EQ(reloc.characteristics, 0x42000040u);
    EXPECT_EQ(Bytes(rebuilt.begin() + reloc.rawPointer,
                    rebuilt.begin() + reloc.rawPointer + relocations.size()),
              relocations);
    EXPECT_EQ(after.directories[kRelocationDirectoryIndex].rva, reloc.virtualAddress);
    EXPECT_EQ(after.directories[kRelocationDirectoryIndex].size, relocations.size());
    EXPECT_EQ(rsrc.name, ".rsrc");
    EXPECT_EQ(rsrc.virtualAddress, reloc.virtualAddress + 0x1000);
    EXPECT_EQ(rsrc.rawPointer, reloc.rawPointer + 0x200);
    EXPECT_EQ(after.directories[kResourceDirectoryIndex].rva, rsrc.virtualAddress);
    EXPECT_EQ(after.directories[kResourceDirectoryIndex].size, rsrc.virtualSize);
    EXPECT_EQ(rsrc.rawSize % 0x200, 0u);
    EXPECT_GT(rsrc.rawSize, oldRsrc.rawSize);
    EXPECT_EQ(rebuilt.size(), (size_t)rsrc.rawPointer + rsrc.rawSize);
    EXPECT_EQ(after.sizeOfImage, rsrc.virtualAddress + 0x1000);
    EXPECT_EQ(after.sizeOfInitializedData,
              before.sizeOfInitializedData - oldRsrc.rawSize + rsrc.rawSize);
    EXPECT_EQ(after.entryPoint, before.entryPoint);
    // Code and data: the same bytes at the same places.
    EXPECT_TRUE(std::equal(stub.begin() + 0x200, stub.begin() + oldRsrc.rawPointer,
                           rebuilt.begin() + 0x200));

    ResourceTree tree = ReadResources(rebuilt, after);
    EXPECT_EQ(Text(tree.Find(kResourceManifest, 1)), kStubManifest);
    EXPECT_EQ(tree.Find(kResourceIcon, 1)->data, Bytes(2000, 7));
    EXPECT_EQ(ReadVersionResource(tree.Find(kResourceVersion, 1)->data).strings,
              choices.version.strings);
}

struct ResourceRefusal {
    const char* label;
    std::function<Bytes()> stub;
    std::function<void(BuildOptions&, const Scratch&)> options;
    const char* message;
};

class ResourceRefusals : public ::testing::TestWithParam<ResourceRefusal> {};

TEST_P(ResourceRefusals, NameTheProblem) {
    const ResourceRefusal& rc = GetParam();
    Scratch s;
    BuildOptions o;
    rc.options(o, s);
    try {
        BuildImage(rc.stub(), Craft(TwoFiles()), o);
        ADD_FAILURE() << "built an image";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find(rc.message), std::string::npos) << e.what();
    }
}

Bytes Stub(std::function<void(StubShape&)> bend) {
    StubShape shape;
    bend(shape);
    return MakeStub(shape);
}

// The synthetic stub's resource section: the third section header.
const uint32_t kRsrcHeader = kStubNt + 24 + 224 + 80;

const ResourceRefusal kResourceRefusals[] = {
    {"elevate without a manifest", [] { return Stub([](StubShape& s) { s.resources = false; }); },
     [](BuildOptions& o, const Scratch&) { o.resources.elevate = true; }, "no manifest"},
    {"elevate with a manifest that asks for no level",
     [] { return Stub([](StubShape& s) { s.manifest = "<assembly/>"; }); },
     [](BuildOptions& o, const Scratch&) { o.resources.elevate = true; },
     "no requestedExecutionLevel with level=\"asInvoker\""},
    {"icon file missing", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch& s) { o.resources.icon = s.Path("none.ico"); }, "none.ico"},
    {"icon file not an icon", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch& s) {
         WriteFile(s.Path("a.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
         o.resources.icon = s.Path("a.png");
     },
     "a.png: not a valid icon"},
    {"file version out of range", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch&) { o.resources.fileVersion = "1.2.3.70000"; },
     "--file-version takes four numbers"},
    {"product not UTF-8", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch&) { o.resources.product = "caf\xE9"; },
     "--product text is not valid UTF-8"},
    {"company with a NUL", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch&) { o.resources.company = std::string("a\0b", 3); },
     "--company text must not contain a NUL"},
    {"output name not UTF-8", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch&) { o.resources.outputName = "\xFF.exe"; },
     "the output file name text is not valid UTF-8"},
    {"damaged resource tree in the stub",
     [] {
         Bytes b = MakeStub();
         Put16At(b, Le32(b.data() + kRsrcHeader + 20) + kResourceIdCountField, 0x100);
         return b;
     },
     [](BuildOptions&, const Scratch&) {}, "stub.exe: the resource tree is damaged"},
    {"resource directory in no section",
     [] {
         Bytes b = MakeStub();
         Put32At(b, kStubNt + 24 + 96 + 8 * kResourceDirectoryIndex, 0x90000);
         return b;
     },
     [](BuildOptions&, const Scratch&) {}, "lies in no section"},
    {"icon holding the record's marker", [] { return MakeStub(); },
     [](BuildOptions& o, const Scratch& s) {
         Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 24, 0, 0, 0, 22, 0, 0, 0};
         Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
         png.insert(png.end(), kSfxMarker, kSfxMarker + 8);
         png.resize(24, 0);
         ico.insert(ico.end(), png.begin(), png.end());
         WriteFile(s.Path("marked.ico"), ico);
         o.resources.icon = s.Path("marked.ico");
     },
     "the resources hold the configuration record's marker"},
    {"no room for the header of a resource section",
     [] {
         return Stub([](StubShape& s) {
             s.resources = false;
             s.slotInUse = true;
         });
     },
     [](BuildOptions&, const Scratch&) {}, "no room for the header of one"},
    {"data directory in the resources",
     [] {
         Bytes b = MakeStub();
         Put32At(b, kStubNt + 24 + 96 + 8 * 6, Le32(b.data() + kRsrcHeader + 12) + 0x40);
         Put32At(b, kStubNt + 24 + 96 + 8 * 6 + 4, 28);
         return b;
     },
     [](BuildOptions&, const Scratch&) {}, "data directory 6 lies in its resource"},
};

INSTANTIATE_TEST_SUITE_P(BuilderResources, ResourceRefusals, ::testing::ValuesIn(kResourceRefusals),
                         LabelAsTestName());

// Only relocations may follow the resource section: anything else there
// would have to move, and something may refer to it.
TEST(BuilderResources, OtherSectionsAfterTheResourcesAreRefused) {
    Bytes b = StubWithRelocations({0, 0x10, 0, 0, 8, 0, 0, 0});
    memcpy(b.data() + kRsrcHeader + 40, ".tls\0\0", 6);
    Put32At(b, kStubNt + 24 + 96 + 8 * kRelocationDirectoryIndex, 0); // no relocations there
    try {
        RebuildResources(b, ReadPeHeaders(b), ResourceChoices());
        FAIL() << "rebuilt";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("section '.tls' follows its resource section"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
