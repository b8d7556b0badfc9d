// Resource trees: what the writer lays out is what Windows and the reader
// expect, and every damaged tree is refused rather than followed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/little_endian.h"
#include "image/pe_resources.h"
#include "tests/support/case_names.h"
#include "tests/support/synthetic_stub.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/resource_tree.h"

namespace {

const uint32_t kRva = 0x3000;

Resource Make(ResourceKey type, ResourceKey name, uint16_t language, const std::string& data) {
    Resource r;
    r.type = type;
    r.name = name;
    r.language = language;
    r.data.assign(data.begin(), data.end());
    return r;
}

ResourceKey Id(uint16_t id) {
    ResourceKey k;
    k.id = id;
    return k;
}

ResourceKey Name(const std::u16string& name) {
    ResourceKey k;
    k.named = true;
    k.name = name;
    return k;
}

// The entries of the directory at `at`, as (key field, target field).
std::vector<std::pair<uint32_t, uint32_t>> Entries(const Bytes& b, uint32_t at) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    uint32_t n = Le16(&b[at + kResourceNamedCountField]) + Le16(&b[at + kResourceIdCountField]);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* e = &b[at + kResourceDirectorySize + i * kResourceEntrySize];
        entries.emplace_back(Le32(e), Le32(e + 4));
    }
    return entries;
}

TEST(ResourceTree, WrittenSortedAndReadBack) {
    ResourceTree tree;
    tree.resources = {
        Make(Id(16), Id(1), 0x409, "version"),   Make(Id(3), Id(2), 0x409, "icon two"),
        Make(Name(u"ZED"), Id(7), 0x409, "zed"), Make(Id(3), Id(1), 0x407, "icon one, German"),
        Make(Id(3), Id(1), 0x409, "icon one"),   Make(Name(u"ABC"), Name(u"NAMED"), 0, "abc")};
    Bytes b = WriteResourceTree(tree, kRva);

    // Named types first, by name, then ids ascending; the same one level down.
    std::vector<std::pair<uint32_t, uint32_t>> root = Entries(b, 0);
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(Le16(&b[kResourceNamedCountField]), 2);
    auto nameAt = [&](uint32_t field) {
        uint32_t at = field & ~kResourceHighBit;
        return std::u16string(u"") + (char16_t)Le16(&b[at + 2]) + (char16_t)Le16(&b[at + 4]);
    };
    EXPECT_EQ(nameAt(root[0].first), u"AB");
    EXPECT_EQ(nameAt(root[1].first), u"ZE");
    EXPECT_EQ(root[2].first, 3u);
    EXPECT_EQ(root[3].first, 16u);
    std::vector<std::pair<uint32_t, uint32_t>> icons =
        Entries(b, root[2].second & ~kResourceHighBit);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].first, 1u);
    EXPECT_EQ(icons[1].first, 2u);
    std::vector<std::pair<uint32_t, uint32_t>> languages =
        Entries(b, icons[0].second & ~kResourceHighBit);
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0].first, 0x407u);
    EXPECT_EQ(languages[1].first, 0x409u);
    // Data entries hold RVAs, 8-aligned.
    uint32_t dataEntry = languages[1].second;
    EXPECT_EQ(Le32(&b[dataEntry]) % 8, 0u);
    EXPECT_EQ(std::string((const char*)&b[Le32(&b[dataEntry]) - kRva], Le32(&b[dataEntry + 4])),
              "icon one");

    ResourceTree back = ReadResourceTree(b.data(), (uint32_t)b.size(), kRva, 0);
    ASSERT_EQ(back.resources.size(), tree.resources.size());
    for (const Resource& r : tree.resources) {
        bool found = false;
        for (const Resource& s : back.resources)
            found |= s.type == r.type && s.name == r.name && s.language == r.language &&
                     s.data == r.data;
        EXPECT_TRUE(found) << std::string(r.data.begin(), r.data.end());
    }
}

// One resource (type 16, id 1, language 0x409, "data"): the root at 0, the
// type's directory at 24, the language directory at 48, the data entry at 72
// and the bytes at 88.
Bytes OneResource() {
    ResourceTree tree;
    tree.resources = {Make(Id(16), Id(1), 0x409, "data")};
    return WriteResourceTree(tree, kRva);
}

struct DamageCase {
    const char* label;
    std::function<void(Bytes&)> damage;
    uint32_t treeOffset = 0;
};

class DamagedTree : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedTree, IsRefused) {
    Bytes b = OneResource();
    ASSERT_EQ(b.size(), 96u);
    ASSERT_EQ(Le32(&b[72]), kRva + 88); // the layout the cases rely on
    GetParam().damage(b);
    try {
        ReadResourceTree(b.data(), (uint32_t)b.size(), kRva, GetParam().treeOffset);
        FAIL() << "accepted";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
}

const DamageCase kDamage[] = {
    {"root beyond the section", [](Bytes&) {}, 90},
    {"more entries than the section holds", [](Bytes& b) { Put16At(b, 14, 0x40); }},
    {"subdirectory outside", [](Bytes& b) { Put32At(b, 20, kResourceHighBit | 0x1000); }},
    {"directory pointing back at the root", [](Bytes& b) { Put32At(b, 20, kResourceHighBit); }},
    {"data entry where a directory belongs", [](Bytes& b) { Put32At(b, 20, 72); }},
    {"four levels deep", [](Bytes& b) { Put32At(b, 68, kResourceHighBit | 48); }},
    {"data entry outside", [](Bytes& b) { Put32At(b, 68, 0x90); }},
    {"data before the section", [](Bytes& b) { Put32At(b, 72, kRva - 4); }},
    {"data past its end", [](Bytes& b) { Put32At(b, 76, 9); }},
    {"huge data size", [](Bytes& b) { Put32At(b, 76, 0xFFFFFFF0); }},
    {"name outside",
     [](Bytes& b) {
         Put16At(b, 12, 1);
         Put16At(b, 14, 0);
         Put32At(b, 16, kResourceHighBit | 0x400);
     }},
    {"name longer than the section",
     [](Bytes& b) {
         Put16At(b, 12, 1);
         Put16At(b, 14, 0);
         Put32At(b, 16, kResourceHighBit | 88);
         Put16At(b, 88, 0x7000);
     }},
    {"named entry counted as an id", [](Bytes& b) { Put32At(b, 16, kResourceHighBit | 88); }},
    {"id entry counted as a name",
     [](Bytes& b) {
         Put16At(b, 12, 1);
         Put16At(b, 14, 0);
     }},
    {"id beyond 16 bits", [](Bytes& b) { Put32At(b, 16, 0x10010); }},
    {"named language",
     [](Bytes& b) {
         Put16At(b, 60, 1);
         Put16At(b, 62, 0);
         Put32At(b, 64, kResourceHighBit | 88);
         Put16At(b, 88, 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(ResourceTree, DamagedTree, ::testing::ValuesIn(kDamage),
                         LabelAsTestName());

TEST(ResourceTree, TheSameLanguageTwiceIsRefused) {
    ResourceTree tree;
    tree.resources = {Make(Id(16), Id(1), 0x407, "de"), Make(Id(16), Id(1), 0x409, "us")};
    Bytes b = WriteResourceTree(tree, kRva);
    // The language directory follows the root and the type's directory.
    ASSERT_EQ(Le32(&b[48 + 16]), 0x407u);
    Put32At(b, 48 + 16 + 8, 0x407);
    EXPECT_THROW(ReadResourceTree(b.data(), (uint32_t)b.size(), kRva, 0), ToolError);
}

// Directories listed again and again multiply the walk; the reader refuses
// them once the entries it met outnumber what the section can hold.
TEST(ResourceTree, SharedDirectoriesAreRefusedBeforeTheyMultiply) {
    Bytes b(0x1000, 0);
    // 100 types, all to one directory of 100 names, all to one directory of
    // 100 languages, all to one data entry: a million distinct resources.
    auto directory = [&](uint32_t at, uint32_t target) {
        Put16At(b, at + kResourceIdCountField, 100);
        for (uint32_t i = 0; i < 100; i++) {
            Put32At(b, at + 16 + 8 * i, i + 1);
            Put32At(b, at + 20 + 8 * i, target);
        }
    };
    directory(0, 0x340 | kResourceHighBit);
    directory(0x340, 0x680 | kResourceHighBit);
    directory(0x680, 0xA00);
    Put32At(b, 0xA00, kRva + 0xA10);
    Put32At(b, 0xA04, 4);
    try {
        ReadResourceTree(b.data(), (uint32_t)b.size(), kRva, 0);
        FAIL() << "accepted";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("share"), std::string::npos) << e.what();
    }
}

} // namespace
