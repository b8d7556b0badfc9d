// Reproducible images: the moment --mtime and SOURCE_DATE_EPOCH give, the
// entry times clamped to it in UTC (DOS fields and the extra fields that
// carry times), the PE timestamp, and two builds of one folder that differ in
// everything but content giving the same image.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "image/pe_headers.h"
#include "tests/support/built_image.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/zip/entry_times.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

// 2023-11-14 22:13:20 UTC.
const int64_t kMoment = 1700000000;
// DOS time packs the hour in bits 11 to 15, the minute in bits 5 to 10 and seconds halved below
// them, so 20 seconds becomes 10.
const uint16_t kMomentDosTime = (22 << 11) | (13 << 5) | 10;
// DOS date stores years since 1980 from bit 9, the month from bit 5 and the day below, so 2023
// becomes 43.
const uint16_t kMomentDosDate = ((2023 - 1980) << 9) | (11 << 5) | 14;

// Sets an environment variable for one test and puts the old value back.
class Variable {
  public:
    // A null value removes the variable. getenv's text is copied into old_ because setenv may
    // invalidate the pointer it returned.
    Variable(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        // tzset makes the C library's local-time conversions see a changed TZ at once.
        tzset();
    }
    // Restores the value that was there before, or removes the variable if there was none, then
    // calls tzset again so later tests see the old zone.
    ~Variable() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
        tzset();
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Accepts plain or "@"-prefixed seconds up to 4294967295, and UTC dates with an optional time
// after "T" or a space and an optional "Z". Leap days follow the Gregorian rule: 2000-02-29 and
// 2024-02-29 pass, while 2023-02-29 and 1900-02-29 are refused. Signs, spaces, exponents, short
// fields, offsets, times without seconds and dates outside the range are all refused.
TEST(Moment, MtimeTakesSecondsAndUtcDatesAndNothingElse) {
    const struct {
        const char* text;
        int64_t seconds; // -1: refused
    } cases[] = {
        {"0", 0},
        {"1700000000", kMoment},
        {"@1700000000", kMoment},
        {"4294967295", 4294967295ll},
        {"2023-11-14T22:13:20", kMoment},
        {"2023-11-14 22:13:20", kMoment},
        {"2023-11-14T22:13:20Z", kMoment},
        {"2024-05-01", 1714521600},
        {"2024-02-29", 1709164800},
        {"2000-02-29", 951782400},
        {"", -1},
        {"@", -1},
        {"-1", -1},
        {"4294967296", -1},
        {"12345678901", -1},
        {"1e9", -1},
        {" 1700000000", -1},
        {"2023-02-29", -1},
        {"1900-02-29", -1},
        {"2024-13-01", -1},
        {"2024-00-10", -1},
        {"2024-04-31", -1},
        {"2024-5-1", -1},
        {"2024-05-01T24:00:00", -1},
        {"2024-05-01T12:60:00", -1},
        {"2024-05-01T12:30", -1},
        {"2024-05-01T12:30:00+01", -1},
        {"2024-05-01X", -1},
        {"1969-12-31", -1},
        {"2107-01-01", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The output starts at a marker value and is compared only when the parse succeeds, so a
        // refused input may leave it anything.
        int64_t seconds = -7;
        bool ok = ParseMoment(c.text, &seconds);
        EXPECT_EQ(ok, c.seconds >= 0);
        if (ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

TEST(Moment, SourceDateEpochIsDigitsAndMtimeWinsOverIt) {
    SourceDate date;
    // An unset variable is not an error and leaves the date unset.
    EXPECT_EQ(TakeSourceDateEpoch(nullptr, &date), "");
    EXPECT_FALSE(date.set);
    EXPECT_EQ(TakeSourceDateEpoch("1700000000", &date), "");
    EXPECT_TRUE(date.set);
    EXPECT_EQ(date.seconds, kMoment);
    SourceDate given;
    given.set = true;
    given.seconds = 5;
    // A moment already set, as --mtime sets it, is kept, and the variable's value is ignored
    // without error.
    EXPECT_EQ(TakeSourceDateEpoch("1700000000", &given), "");
    EXPECT_EQ(given.seconds, 5);
    // Each bad value returns a reason naming the variable and leaves the date unset. "99999999999"
    // is refused because it exceeds 4294967295.
    for (const char* bad : {"", "abc", "-5", "2023-11-14", "17e8", "99999999999"}) {
        SCOPED_TRACE(bad);
        SourceDate d;
        std::string why = TakeSourceDateEpoch(bad, &d);
        EXPECT_NE(why.find("SOURCE_DATE_EPOCH"), std::string::npos) << why;
        EXPECT_FALSE(d.set);
    }
}

TEST(Moment, UtcDosTimesDoNotFollowTheTimeZone) {
    // "XYZ-13" is a POSIX zone 13 hours east of UTC. With the final argument true, every zone
    // gives the same fields.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo", "XYZ-13"}) {
        SCOPED_TRACE(zone);
        Variable tz("TZ", zone);
        uint16_t time = 0, date = 0;
        DosTimeOf((time_t)kMoment, &time, &date, true);
        EXPECT_EQ(time, kMomentDosTime);
        EXPECT_EQ(date, kMomentDosDate);
    }
    Variable tz("TZ", "XYZ-13");
    uint16_t time = 0, date = 0;
    // Without that argument the conversion uses local time: in XYZ-13, 22:13:20 becomes 11:13:20
    // on the next day, so the time differs.
    DosTimeOf((time_t)kMoment, &time, &date);
    EXPECT_NE(time, kMomentDosTime); // local time: 13 hours later
}

Bytes Le32Bytes(uint32_t v) {
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

// Builds one ZIP extra-field block: a 2-byte tag, a 2-byte data length, then the data, all
// little-endian.
Bytes Block(uint16_t tag, const Bytes& data) {
    Bytes b = {(uint8_t)tag, (uint8_t)(tag >> 8), (uint8_t)data.size(),
               (uint8_t)(data.size() >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes FileTime(int64_t unixSeconds) {
    // FILETIME counts 100-nanosecond ticks from 1601. 116444736000000000 is the number of ticks
    // between 1601 and 1970.
    uint64_t v = (uint64_t)(unixSeconds * 10000000 + 116444736000000000ll);
    Bytes b(8);
    for (int i = 0; i < 8; i++)
        b[i] = (uint8_t)(v >> (8 * i));
    return b;
}

TEST(ClampEntryTimes, BringsLaterTimesDownAndLeavesEarlierOnes) {
    // Times one day after and one day before the moment.
    const uint32_t later = (uint32_t)kMoment + 86400, earlier = (uint32_t)kMoment - 86400;
    ZipArchive a;
    ZipEntry newer;
    // 2030-01-01 lies after the moment, so both headers' dates must come down.
    newer.dosDate = ((2030 - 1980) << 9) | (1 << 5) | 1;
    newer.dosTime = 0;
    newer.localDate = newer.dosDate;
    newer.localTime = 0;
    // Extended timestamp: three times in the local header, the first in the
    // central one; NTFS: modified, accessed, created; the old Unix field:
    // accessed, modified, then user and group ids, which stay.
    newer.localExtra =
        Cat({Block(0x5455, Cat({{7}, Le32Bytes(later), Le32Bytes(earlier), Le32Bytes(later)})),
             Block(0x000A, Cat({Le32Bytes(0),
                                {1, 0, 24, 0},
                                FileTime(later),
                                FileTime(earlier),
                                FileTime(later)})),
             Block(0x5855, Cat({Le32Bytes(later), Le32Bytes(later), {0xE8, 3, 0xE8, 3}}))});
    // The central extended timestamp keeps flag 7 but carries only the modification time.
    newer.centralExtra = Block(0x5455, Cat({{7}, Le32Bytes(later)}));
    ZipEntry older;
    older.dosDate = older.localDate = ((2002 - 1980) << 9) | (7 << 5) | 15;
    older.dosTime = older.localTime = 0x6B4F;
    // All of older's times are before the moment, so nothing in it may change.
    older.centralExtra = Block(0x5455, Cat({{1}, Le32Bytes(earlier)}));
    ZipEntry damaged = older;
    damaged.localDate = newer.dosDate; // only the local header is later
    // The block claims 0x40 data bytes but only 5 follow, so the clamp must leave this extra field
    // untouched rather than read past it.
    damaged.centralExtra = {0x55, 0x54, 0x40, 0x00, 1, 0xFF, 0xFF, 0xFF, 0x7F}; // size beyond
    a.entries = {newer, older, damaged};
    SourceDate date;
    date.set = true;
    date.seconds = kMoment;
    ClampEntryTimes(a, date);

    const ZipEntry& n = a.entries[0];
    EXPECT_EQ(n.dosDate, kMomentDosDate);
    EXPECT_EQ(n.dosTime, kMomentDosTime);
    EXPECT_EQ(n.localDate, kMomentDosDate);
    EXPECT_EQ(n.localTime, kMomentDosTime);
    const uint32_t m = (uint32_t)kMoment;
    // Only the values after the moment are replaced; the earlier access time and the id bytes stay
    // as they were.
    EXPECT_EQ(
        n.localExtra,
        Cat({Block(0x5455, Cat({{7}, Le32Bytes(m), Le32Bytes(earlier), Le32Bytes(m)})),
             Block(0x000A,
                   Cat({Le32Bytes(0), {1, 0, 24, 0}, FileTime(m), FileTime(earlier), FileTime(m)})),
             Block(0x5855, Cat({Le32Bytes(m), Le32Bytes(m), {0xE8, 3, 0xE8, 3}}))}));
    EXPECT_EQ(n.centralExtra, Block(0x5455, Cat({{7}, Le32Bytes(m)})));

    const ZipEntry& o = a.entries[1];
    EXPECT_EQ(o.dosDate, older.dosDate);
    EXPECT_EQ(o.localTime, older.localTime);
    EXPECT_EQ(o.centralExtra, older.centralExtra);

    const ZipEntry& d = a.entries[2];
    EXPECT_EQ(d.dosDate, older.dosDate);
    // Each header is judged on its own: the local date comes down while the central date, already
    // earlier, stays.
    EXPECT_EQ(d.localDate, kMomentDosDate);
    EXPECT_EQ(d.centralExtra, damaged.centralExtra);

    SourceDate none;
    ZipArchive untouched;
    untouched.entries = {newer};
    // Without a moment the archive is left exactly as it was.
    ClampEntryTimes(untouched, none);
    EXPECT_EQ(untouched.entries[0].dosDate, newer.dosDate);
    EXPECT_EQ(untouched.entries[0].localExtra, newer.localExtra);
}

uint32_t TimeDateStamp(const Bytes& image) {
    // Reads the NT headers' offset from the DOS header, then the TimeDateStamp field of the file
    // header that follows.
    uint32_t nt = Le32(image.data() + kNtHeadersOffsetField);
    return Le32(image.data() + nt + kFileHeaderOffset + kTimeDateStampField);
}

// A --zip build: the archive's later times come down, the PE timestamp is the
// moment; without a moment both stay as they were.
TEST(ReproducibleBuild, ClampsTheArchivesTimesAndStampsTheHeader) {
    Scratch s;
    std::vector<TestEntry> entries(2);
    entries[0].name = "new.txt";
    entries[0].data = BytesOf("written after the moment");
    entries[0].dosDate = ((2030 - 1980) << 9) | (1 << 5) | 1;
    // old.txt keeps TestEntry's default date, which the test expects to survive the clamp
    // unchanged.
    entries[1].name = "old.txt";
    entries[1].data = BytesOf("written before it");
    Bytes stub = MakeStub();
    for (bool reproducible : {false, true}) {
        SCOPED_TRACE(reproducible ? "with a moment" : "without");
        BuildOptions o;
        o.sourceDate.set = reproducible;
        o.sourceDate.seconds = kMoment;
        BuiltImage built = BuildImage(stub, MakeZip(entries), o);
        EXPECT_EQ(TimeDateStamp(built.bytes),
                  reproducible ? (uint32_t)kMoment : TimeDateStamp(stub));
        WriteFile(s.Path("i.exe"), built.bytes);
        InputFile image(s.Path("i.exe"));
        ZipArchive a = ReadZipArchive(image);
        ASSERT_EQ(a.entries.size(), 2u);
        EXPECT_EQ(a.entries[0].dosDate, reproducible ? kMomentDosDate : entries[0].dosDate);
        EXPECT_EQ(a.entries[0].localDate, reproducible ? kMomentDosDate : entries[0].dosDate);
        EXPECT_EQ(a.entries[1].dosDate, entries[1].dosDate);
    }
}

// One folder's content written twice: other times (all after the moment),
// the files made in another order under another umask, built in another
// time zone; with the moment the images are the same, byte for byte.
TEST(ReproducibleBuild, TheSameFolderGivesTheSameImage) {
    // Needs a real stub; the synthetic one is not enough for a full build.
    if (RealStubPath().empty()) GTEST_SKIP() << "no cross-built stub";
    Scratch s;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}, {"sub/deep/c.bin", "gamma"}, {"z.txt", ""}};
    // Writes the files in either order under the given umask, gives file i the time `when + i`,
    // then sets the "sub" folder's time. The old umask is put back afterwards.
    auto make = [&](const std::string& root, bool reversed, mode_t mask, time_t when) {
        mode_t old = umask(mask);
        for (size_t i = 0; i < files.size(); i++) {
            const auto& f = files[reversed ? files.size() - 1 - i : i];
            WriteFile(s.Path(root + "/" + f.first), BytesOf(f.second), when + (time_t)i);
        }
        SetModified(s.Path(root + "/sub"), when + 99);
        umask(old);
    };
    // 1000 and 500000 seconds after the moment, so every time in both folders clamps to the same
    // value.
    make("one", false, 022, (time_t)kMoment + 1000);
    make("two", true, 077, (time_t)kMoment + 500000);
    // The output's name goes into the version information: the same in both.
    std::vector<Bytes> images;
    // The first pass builds "one" in UTC and the second builds "two" in Tokyo time, each into its
    // own folder, and both outputs are named s.exe.
    for (const char* zone : {"UTC", "Asia/Tokyo"}) {
        Variable tz("TZ", zone);
        std::string root = images.empty() ? "one" : "two";
        std::filesystem::create_directories(s.Path("out-" + root));
        // SOURCE_DATE_EPOCH is set only inside the loop body, so the build after the loop runs
        // without it.
        Variable epoch("SOURCE_DATE_EPOCH", "1700000000");
        ASSERT_EQ(RunCommand(RunBuildCommand, {"-q", "--stub", RealStubPath(), s.Path(root), "-o",
                                               s.Path("out-" + root + "/s.exe")}),
                  0);
        images.push_back(ReadFile(s.Path("out-" + root + "/s.exe")));
    }
    EXPECT_TRUE(images[0] == images[1]);
    // Without the moment the times, and so the images, differ.
    ASSERT_EQ(RunCommand(RunBuildCommand, {"-q", "--stub", RealStubPath(), s.Path("two"), "-o",
                                           s.Path("out-one/s.exe")}),
              0);
    // That build, of "two" without a moment, keeps times that differ from the clamped ones in
    // images[0], so the bytes differ.
    EXPECT_FALSE(ReadFile(s.Path("out-one/s.exe")) == images[0]);
}

} // namespace
