// Entry names: archives that build but would not extract as the user expects
// get one warning per entry by name, and none for the names that extract as
// they are; the names the builder marks as UTF-8 follow --names.
#include <ctype.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/built_image.h"
#include "tests/support/case_names.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

// One parameterized case: the entries crafted into an archive, and the fragments that must turn up
// in the build's joined warnings in the given order; an empty list means the build must warn about
// nothing at all.
struct NameWarningCase {
    const char* label;
    std::vector<Crafted> entries;
    std::vector<std::string> warnings; // a part of each expected warning, in order
    bool folderNames = false;          // the names come from a folder's files
};

// A name ending in '/' gets no data, so it is crafted as a folder entry; every other name gets the
// single byte 'x'. The cases pass flags 0x800 to mark a name as UTF-8, and external 0xA1FF0000
// where they expect a symbolic link.
Crafted Entry(const std::string& name, uint16_t flags = 0, uint32_t external = 0x81A40000) {
    Crafted e{name, name.back() == '/' ? Bytes() : BytesOf("x")};
    e.flags = flags;
    e.external = external;
    return e;
}

// The cases pass 0x0A1E here for names labelled "from Windows"; a plain Entry keeps the madeBy
// that Crafted gives it, which the cases label "from Unix".
Crafted Made(Crafted e, uint16_t madeBy) {
    e.madeBy = madeBy;
    return e;
}

// The field is built from the entry's raw name and the UTF-8 name, so the builder sees two names
// for one entry; the "climbs out" case expects the warning to quote the field's name, not the raw
// one.
Crafted WithUnicodePath(Crafted e, const std::string& utf8Name) {
    e.localExtra = UnicodePathField(e.name, utf8Name);
    return e;
}

// Parts are matched as substrings, so one warning can satisfy two parts, such as the quoted name
// and the reason. Cases with {} hold names that must extract as they are, such as a folder named
// twice in different case or components that are just '.'.
const NameWarningCase kNameWarnings[] = {
    {"parent component", {Entry("ok.txt"), Entry("../up.txt")}, {"'../up.txt'", "'..' component"}},
    {"drive", {Entry("C:/x.txt")}, {"'C:/x.txt'", "drive"}},
    {"alternate data stream", {Entry("x.txt:hidden")}, {"'x.txt:hidden'", "':'"}},
    {"reserved device name", {Entry("d/aux.txt")}, {"'d/aux.txt'", "reserved device"}},
    {"symbolic link", {Entry("link", 0, 0xA1FF0000)}, {"'link'", "symbolic link"}},
    {"UTF-8 name with its flag", {Entry("caf\xC3\xA9.txt", 0x800)}, {}},
    {"UTF-8 name without its flag from Unix", {Entry("caf\xC3\xA9.txt")}, {}},
    {"UTF-8 name without its flag from Windows",
     {Made(Entry("caf\xC3\xA9.txt"), 0x0A1E)},
     {"'caf\xC3\xA9.txt' has a name that looks like UTF-8 but is not marked so"}},
    {"name marked as UTF-8 that is not", {Entry("caf\xE9.txt", 0x800)}, {"not valid UTF-8"}},
    {"Unicode path field that climbs out",
     {WithUnicodePath(Entry("up.txt"), "../up.txt")},
     {"'../up.txt'", "'..' component"}},
    {"code page name", {Entry("caf\x82.txt")}, {}},
    {"same name twice", {Entry("a.txt"), Entry("a.txt")}, {"lands on the same file"}},
    {"names that differ in case", {Entry("Read.ME"), Entry("read.me")}, {"'read.me' lands on"}},
    {"names that differ in separators",
     {Entry("d/x"), Entry("d\\x")},
     {"same file as entry 'd/x'"}},
    {"a file and a folder of one name", {Entry("d"), Entry("d/")}, {"lands on the same file"}},
    {"a folder twice", {Entry("d/"), Entry("D/")}, {}},
    {"a control byte, escaped", {Entry("bell\x07.txt", 0, 0xA1FF0000)}, {"'bell\\x07.txt'"}},
    // Names Windows cannot create: the self-extractor stops half-way.
    {"characters Windows does not allow",
     {Entry("a?.txt"), Entry("b*.txt"), Entry("c<.txt"), Entry("d>.txt"), Entry("e|.txt"),
      Entry("f\".txt")},
     {"holds '?'", "holds '*'", "holds '<'", "holds '>'", "holds '|'", "holds '\"'"}},
    {"a line break that would fake the tool's last line",
     {Entry("x\n3 file(s) unzipped successfully")},
     {"'x\\n3 file(s) unzipped successfully'", "\\x0A (a line break)"}},
    {"a trailing dot or blank in a component",
     {Entry("d./a.txt"), Entry("e /b.txt"), Entry("c.txt.")},
     {"'d./a.txt'", "ends in a dot or a blank", "'e /b.txt'", "ends in a dot or a blank",
      "'c.txt.'", "ends in a dot or a blank"}},
    {"a name that only loses its trailing dot",
     {Entry("a.txt"), Entry("A.TXT.")},
     {"ends in a dot", "'A.TXT.' lands on the same file as entry 'a.txt'"}},
    {"dot components are folders", {Entry("./a.txt"), Entry("b/./c.txt")}, {}},
    // Windows ignores case beyond ASCII too, in UTF-8 and in the code page.
    {"UTF-8 names that differ in case",
     {Entry("\xC3\x84.txt", 0x800), Entry("\xC3\xA4.txt", 0x800)},
     {"'\xC3\xA4.txt' lands on the same file as entry '\xC3\x84.txt'"}},
    {"code page names that differ in case", {Entry("\xC4.txt"), Entry("\xE4.txt")}, {"lands on"}},
    {"a UTF-8 name and a code page name of one letter",
     {Entry("\xC3\x84.txt", 0x800), Entry("\xE4.txt")},
     {"lands on"}},
    {"Cyrillic, Greek and a final sigma",
     {Entry("\xD0\x96", 0x800), Entry("\xD0\xB6", 0x800), Entry("\xCE\xA3", 0x800),
      Entry("\xCF\x82", 0x800)},
     {"'\xD0\xB6' lands on", "'\xCF\x82' lands on"}},
    {"code page letters of the 0x80 row",
     {Entry("\x8A"), Entry("\x9A"), Entry("\x9F"), Entry("\xFF")},
     {"'\\x9A' lands on", "'\xFF' lands on"}},
    {"letters that only look alike",
     {Entry("\xC3\x9F", 0x800), Entry("ss"), Entry("\xC3\xA4", 0x800), Entry("a"),
      Entry("\xD0\xB0", 0x800)},
     {}},
    // A backslash in a file's own name is a separator to the self-extractor.
    {"a backslash in a folder's file name", {Entry("a\\b.txt")}, {"holds a backslash"}, true},
    {"plain names", {Entry("a.txt"), Entry("d/"), Entry("d/b.txt")}, {}},
};

// GoogleTest calls this to print a parameter in failure output, so a case shows as its label
// rather than as the raw bytes of its entries.
void PrintTo(const NameWarningCase& c, std::ostream* os) {
    *os << c.label;
}

class NameWarnings : public ::testing::TestWithParam<NameWarningCase> {};

TEST_P(NameWarnings, NameEachEntry) {
    const NameWarningCase& wc = GetParam();
    CraftedArchive a;
    a.entries = wc.entries;
    BuildOptions options;
    options.folderNames = wc.folderNames;
    // folderNames is the only option a case changes; the "backslash in a folder's file name" case
    // is the one that sets it.
    BuiltImage built = BuildImage(MakeStub(), Craft(a), options);
    // Joining the warnings with '\n' lets each part be searched across all of them in one string,
    // and gives the control-byte check below one character it must allow.
    std::string all;
    for (const std::string& w : built.warnings)
        all += w + "\n";
    if (wc.warnings.empty()) {
        EXPECT_EQ(all, "");
    }
    // Each match moves at to the start of that match, not past it. In the trailing-dot case, the
    // second "ends in a dot or a blank" is searched from where "'e /b.txt'" was found, so it has
    // to match the warning for that entry and not the first one.
    size_t at = 0;
    for (const std::string& part : wc.warnings) {
        size_t found = all.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in\n" << all;
        // On a miss, at stays where it was, so the parts that follow are still checked and each
        // one that is missing is reported.
        if (found != std::string::npos) at = found;
    }
    // Every byte other than the joining newlines must be at least 0x20, so control bytes in names
    // have to reach the warnings escaped, as in '\x07' or '\x0A'. Bytes of 0x80 and above pass
    // because of the unsigned cast.
    for (char c : all)
        EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << all;
}

INSTANTIATE_TEST_SUITE_P(Builder, NameWarnings, ::testing::ValuesIn(kNameWarnings),
                         LabelAsTestName());

// Which unmarked names the builder marks as UTF-8, by --names, and that the
// mark reaches both headers of the image.
TEST(Builder, NamesOptionChoosesTheNamesMarkedAsUtf8) {
    // The six entries are: unmarked UTF-8 from Unix, unmarked UTF-8 from Windows (madeBy 0x0A1E),
    // code-page bytes, plain ASCII, a name already marked with 0x800, and a code-page name that
    // carries a Unicode path field.
    CraftedArchive a;
    a.entries = {Entry("unix-caf\xC3\xA9.txt"),
                 Made(Entry("windows-na\xC3\xAFve.txt"), 0x0A1E),
                 Entry("unix-code-page-caf\x82.txt"),
                 Entry("plain.txt"),
                 Entry("marked-\xC3\xA9.txt", 0x800),
                 WithUnicodePath(Entry("field-caf\x82.txt"), "field-caf\xC3\xA9.txt")};
    // marked lists, in entry order, the names the builder must report as newly marked under that
    // option. Auto marks only the Unix UTF-8 name, Utf8 adds the Windows one, and Ansi marks none;
    // the plain and code-page names stay unmarked under every option.
    struct Case {
        NameMarking names;
        std::vector<std::string> marked;
    } cases[] = {
        {NameMarking::Auto, {"unix-caf\xC3\xA9.txt"}},
        {NameMarking::Utf8, {"unix-caf\xC3\xA9.txt", "windows-na\xC3\xAFve.txt"}},
        {NameMarking::Ansi, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.names);
        BuildOptions options;
        options.names = c.names;
        BuiltImage built = BuildImage(MakeStub(), Craft(a), options);
        EXPECT_EQ(built.marked, c.marked);
        Scratch s;
        WriteFile(s.Path("image.exe"), built.bytes);
        // Reading the written image back with the zip reader checks the flags as an extractor
        // would see them, not as the builder reports them.
        InputFile image(s.Path("image.exe"));
        ZipArchive read = ReadZipArchive(image);
        for (const ZipEntry& e : read.entries) {
            // An entry that was already marked keeps its flag under every option, Ansi included;
            // every other entry must carry the flag exactly when it is listed in marked.
            bool marked = e.name.rfind("marked-", 0) == 0 ||
                          std::count(c.marked.begin(), c.marked.end(), e.name) != 0;
            // The mark has to agree in the central directory (flags) and in the local header
            // (localFlags).
            EXPECT_EQ((e.flags & 0x800) != 0, marked) << e.name;
            EXPECT_EQ((e.localFlags & 0x800) != 0, marked) << e.name;
        }
    }
}

} // namespace
