// capsel-sfx's record walk as the self-extractor makes it, over one file and
// over a set's disks: where each walk ends, and the words and place of each
// way it stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tools/capsel-sfx/sfx/record_walk.h"

namespace {

// A local header for `name` whose data is `dataSize` bytes (not included).
Bytes Local(const std::string& name, uint32_t dataSize) {
    // The Crafted entry's data only sets the sizes the header records; cases append the data bytes
    // themselves where they want them.
    return CraftLocalHeader({name, Bytes(dataSize, 'x')});
}

// A local header with no data that claims a name of `nameLength` bytes and an
// extra field of `extraLength`, whatever follows it.
Bytes LocalClaiming(const std::string& name, uint16_t nameLength, uint16_t extraLength = 0) {
    Crafted e{name, {}};
    // Both claimed lengths replace the ones the name would give, so the header can promise more
    // name or extra bytes than actually follow it.
    e.localNameLength = nameLength;
    e.localExtraLength = extraLength;
    return CraftLocalHeader(e);
}

Bytes Cat(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The first `count` bytes of b.
Bytes Head(const Bytes& b, size_t count) {
    // count must not exceed b.size(); nothing checks it. Head(kEnd, 21) is the 22-byte end record
    // one byte short.
    return Bytes(b.begin(), b.begin() + count);
}

// The end record of an empty archive, and the signature that opens the
// central directory.
const Bytes kEnd = CraftEndRecord(CraftedArchive(), 0, 0);
// Only the signature: the set walk stops at the central directory, so disks need no whole central
// header after it.
const Bytes kCentralStart = Head(CraftCentralHeader({"a", {}}, 0), 4);

struct WalkCase {
    const char* what;
    std::vector<Bytes> disks; // one file, or the disks of a set
    std::string stop;         // empty when the walk gets to its end
    // Disk index counted from 0 and offset of each local record the central directory lists;
    // messages count disks from 1, so {1, 4} reads as disk 2 at 0x4.
    std::vector<std::pair<unsigned, uint64_t>> listed = {};
    // Offset of the end record the archive records; 0 by default, which is where an empty
    // archive's lone end record sits.
    uint64_t endRecord = 0;
};

// Writes each disk to its own scratch file, disk1 onward, and returns the walk's stop text; set
// chooses a disk set over all the files, otherwise one file made of the first alone.
std::string Walk(const WalkCase& c, bool set) {
    Scratch s;
    std::vector<std::string> files;
    for (size_t d = 0; d < c.disks.size(); d++) {
        files.push_back(s.Path("disk" + std::to_string(d + 1)));
        WriteFile(files.back(), c.disks[d]);
    }
    ListedRecords listed;
    for (const auto& [disk, offset] : c.listed)
        listed.Add(disk, offset);
    // An empty listing means no check at all, rather than a check that finds every record
    // unlisted.
    ListedRecords* check = c.listed.empty() ? nullptr : &listed;
    if (set) {
        DiskSetSource source(files, 0, 0);
        return WalkAsTheStub(source, c.endRecord, check);
    }
    InputFile file(files[0]);
    OneFileSource source(file, 0);
    return WalkAsTheStub(source, c.endRecord, check);
}

TEST(ToolWalkTest, OneFileWalksToTheEndRecord) {
    // A local header for "a" is 31 bytes, a 30-byte fixed part and the one-byte name: data past
    // the end stops at 0x83, 31 + 100, and the unmet listed record stops at the end record at
    // 0x1F, 31. Two end records with 22 recorded stop at the first, at 0.
    const WalkCase cases[] = {
        {"an entry, its central header and the end record",
         {Cat({Local("a", 3), Bytes(3, 'x'), CraftCentralHeader({"a", Bytes(3, 'x')}, 0), kEnd})},
         ""},
        {"the spanning marker is passed over", {Cat({BytesOf("PK00"), kEnd})}, ""},
        {"nothing", {Bytes()}, "the archive ends without an end record at 0x0"},
        {"no signature", {BytesOf("XXXXXXXX")}, "no Zip record at 0x0"},
        {"a signature of no record", {BytesOf("PK\7\x08")}, "an unexpected Zip record at 0x0"},
        {"a local header cut short", {Head(Local("a", 0), 20)}, "a cut-off local header at 0x0"},
        {"a long name", {Cat({LocalClaiming("", 201), kEnd})}, "a name over 200 bytes at 0x0"},
        {"a cut name", {LocalClaiming("ab", 5)}, "a cut-off name or extra field at 0x0"},
        {"a cut extra field", {LocalClaiming("ab", 2, 4)}, "a cut-off name or extra field at 0x0"},
        {"data past the end", {Local("a", 100)}, "the archive ends without an end record at 0x83"},
        {"a central header cut short",
         {Head(CraftCentralHeader({"a", {}}, 0), 14)},
         "a cut-off central header at 0x0"},
        {"an end record cut short", {Head(kEnd, 21)}, "a cut-off end record at 0x0"},
        {"an end record whose comment runs past the end", {Cat({Head(kEnd, 20), Bytes{5, 0}})}, ""},
        {"an end record not the recorded one",
         {Cat({kEnd, kEnd})},
         "an end record other than the recorded one at 0x0",
         {},
         22},
        {"a record the listing lacks",
         {Cat({Local("a", 0), kEnd})},
         "a local record that the central directory does not list at 0x0",
         {{0, 5}}},
        {"a listed record the walk does not meet",
         {Cat({Local("a", 0), kEnd})},
         "the end record at 0x1F without meeting the local record listed at 0x5",
         {{0, 0}, {0, 5}}},
    };
    // Each case's label rides on its failure, so one bad case names itself without stopping the
    // rest.
    for (const WalkCase& c : cases)
        EXPECT_EQ(Walk(c, false), c.stop) << c.what;
}

// Over a set, unknown bytes are passed over four at a time, so the PK\7\x08 that stops a single
// file is skipped here.
TEST(ToolWalkTest, SetWalksToTheCentralDirectory) {
    // 31 bytes of header and 10 of data: the set that ends after them stops at 0x29, 41.
    Bytes local = Local("a", 10);
    // The walk crosses disk ends: data, an extra field and its four-byte head may be split over
    // two disks, but an empty disk inside the extra field or a head spread over three disks is
    // refused, while an empty disk inside the extra field's passed-over data is not; a comment
    // length of 5 needs five bytes within the disks, which the one-file walk does not ask for.
    const WalkCase cases[] = {
        {"an entry, then the central directory on the next disk",
         {Cat({local, Bytes(10, 'x')}), kCentralStart},
         "",
         {{0, 0}}},
        {"data carried over to the next disk",
         {Cat({local, Bytes(4, 'x')}), Cat({Bytes(6, 'x'), kCentralStart})},
         "",
         {{0, 0}}},
        {"a header begun again whole on the next disk",
         {Head(local, 20), Cat({Bytes(local.begin() + 4, local.end()), Bytes(10, 'x'), kEnd})},
         ""},
        {"the end record of a set without entries cut short",
         {Head(kEnd, 21)},
         "a cut-off end record on disk 1 at 0x0"},
        {"an end record whose comment goes on on the next disk",
         {Cat({Head(kEnd, 20), Bytes{5, 0}, BytesOf("ab")}), BytesOf("cde")},
         ""},
        {"an end record whose comment runs past the last disk",
         {Cat({Head(kEnd, 20), Bytes{5, 0}, BytesOf("ab")}), BytesOf("c")},
         "an end record comment that runs past the last disk on disk 1 at 0x0"},
        {"unknown bytes passed over four at a time", {Cat({BytesOf("XXXXPK\7\x08"), kEnd})}, ""},
        {"the set ends",
         {Cat({local, Bytes(10, 'x')})},
         "the last disk ends before the central directory on disk 1 at 0x29"},
        {"a disk too short for a signature",
         {BytesOf("PK"), BytesOf("PK")},
         "a disk that is too short on disk 2 at 0x0"},
        {"a local header cut on the last disk",
         {Head(local, 20)},
         "a cut-off local header on disk 1 at 0x0"},
        {"a local header cut on both disks",
         {Head(local, 20), Bytes(10, 0)},
         "a cut-off local header on disk 2 at 0x0"},
        {"a long name", {LocalClaiming("", 201)}, "a name over 200 bytes on disk 1 at 0x0"},
        {"a name cut by a disk's end",
         {LocalClaiming("ab", 5), kEnd},
         "a name cut by the end of a disk on disk 1 at 0x0"},
        {"an extra field past the last disk",
         {LocalClaiming("ab", 2, 4), BytesOf("xx")},
         "an extra field cut off by the disks' ends on disk 1 at 0x0"},
        {"an extra field going on at the disk after next",
         {LocalClaiming("ab", 2, 8), Bytes(), Cat({Bytes{1, 0, 4, 0}, BytesOf("wxyz"), kEnd})},
         "an extra field cut off by the disks' ends on disk 1 at 0x0"},
        {"an extra field's head cut by a disk's end",
         {Cat({LocalClaiming("ab", 2, 8), Bytes{1, 0}}), Cat({Bytes{4, 0}, BytesOf("wxyz"), kEnd})},
         ""},
        {"an extra field's head going on past the next disk",
         {Cat({LocalClaiming("ab", 2, 8), Bytes{1, 0}}), Bytes{4},
          Cat({Bytes{0}, BytesOf("wxyz"), kEnd})},
         "an extra field cut off by the disks' ends on disk 1 at 0x0"},
        {"an extra field's data passed over across disks",
         {Cat({LocalClaiming("ab", 2, 8), Bytes{1, 0, 4, 0}, BytesOf("w")}), Bytes(), BytesOf("x"),
          Cat({BytesOf("yz"), kEnd})},
         ""},
        {"data past the last disk",
         {Cat({local, Bytes(4, 'x')}), Bytes(5, 'x')},
         "entry data that runs past the last disk on disk 1 at 0x0"},
        {"a record the listing lacks",
         {Cat({local, Bytes(10, 'x'), kCentralStart})},
         "a local record that the central directory does not list on disk 1 at 0x0",
         {{1, 0}}},
        {"a listed record the walk does not meet",
         {Cat({local, Bytes(10, 'x')}), kCentralStart},
         "the end of the records on disk 2 at 0x0 without meeting the local record listed on "
         "disk 2 at 0x4",
         {{0, 0}, {1, 4}}},
    };
    for (const WalkCase& c : cases)
        EXPECT_EQ(Walk(c, true), c.stop) << c.what;
}

} // namespace
