// Traditional Zip decryption wired into the walk, on archives that other Zip
// tools encrypted: the password test with its check byte, keys seeded per
// entry, skipped entries untouched, a password tried as typed and in the other
// coding Zip tools key passwords with.
#include <gtest/gtest.h>
#include <string.h>

#include <stdio.h>

#include <algorithm>
#include <string>

#include "base/format.h"
#include "codec/crc32.h"
#include "codec/zip_crypto.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "platform/ui_port.h"
#include "tests/fixtures/zip_crypto_fixtures.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"

namespace {

// The fixtures are archives that other Zip tools encrypted (see
// tests/fixtures/make_zip_crypto_fixtures.py), so that our cipher is checked
// against theirs and not against itself.
template <size_t N> Bytes Fixture(const uint8_t (&bytes)[N]) {
    return Bytes(bytes, bytes + N);
}

uint16_t Le16At(const Bytes& b, size_t at) {
    return (uint16_t)(b[at] | b[at + 1] << 8);
}
uint32_t Le32At(const Bytes& b, size_t at) {
    return Le16At(b, at) | (uint32_t)Le16At(b, at + 2) << 16;
}

// Where entry `index` of `zip` (local records back to back from the start,
// sizes in the local headers) has its encryption header, and the check byte
// its last byte must decrypt to.
struct EncryptedData {
    size_t at = 0;
    uint32_t size = 0; // with the 12-byte header
    uint8_t checkByte = 0;
};

EncryptedData EncryptedDataOf(const Bytes& zip, unsigned index) {
    size_t local = 0;
    for (;; index--) {
        uint16_t flags = Le16At(zip, local + 6);
        EncryptedData d;
        d.at = local + 30 + Le16At(zip, local + 26) + Le16At(zip, local + 28);
        d.size = Le32At(zip, local + 18);
        // With a data descriptor the check byte is the high byte of the time,
        // else that of the CRC.
        d.checkByte = (flags & 8) ? zip[local + 11] : zip[local + 17];
        if (index == 0) return d;
        local = d.at + d.size + ((flags & 8) ? 16 : 0);
    }
}

// The archive with the CRC of an entry changed in its low bit wherever it
// stands (the check byte, its high byte, still matches).
Bytes WithCrcOff(Bytes zip, uint32_t crc) {
    const uint8_t was[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16),
                            (uint8_t)(crc >> 24)};
    unsigned found = 0;
    for (auto at = zip.begin(); (at = std::search(at, zip.end(), was, was + 4)) != zip.end();
         found++)
        *at++ ^= 1;
    EXPECT_EQ(found, 2u) << "the local header and the central directory";
    return zip;
}

TEST(ZipCrypto, KeysDecryptAnotherToolsEntryToItsText) {
    // a.txt is stored: behind the 12-byte header its plain text shows at once.
    for (const Bytes& zip : {Fixture(kTwoKeyedCheckedByTime), Fixture(kTwoKeyedCheckedByCrc)}) {
        EncryptedData d = EncryptedDataOf(zip, 0);
        ASSERT_EQ(d.size, 12u + 12u);
        Bytes data(zip.begin() + d.at, zip.begin() + d.at + d.size);
        BuildCrcTable();
        SeedKeys("pw");
        DecryptInPlace(data.data(), (uint32_t)data.size());
        EXPECT_EQ(data[11], d.checkByte);
        EXPECT_EQ(Bytes(data.begin() + 12, data.end()), BytesOf("first secret"));
    }
}

TEST(ZipCrypto, RightPasswordDecryptsEveryEntryWithKeysSeededPerEntry) {
    struct Case {
        const char* what;
        Bytes archive;
    };
    for (const Case& c : {Case{"check byte from the time", Fixture(kTwoKeyedCheckedByTime)},
                          Case{"check byte from the CRC", Fixture(kTwoKeyedCheckedByCrc)}}) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.UseArchive(c.archive);
        HoldPassword("pw");
        RunOutcome r = h.Run();
        ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
        EXPECT_EQ(h.Read("out/a.txt"), BytesOf("first secret"));
        EXPECT_EQ(h.Read("out/b.txt"), BytesOf(std::string(5000, 'z')));
    }
}

TEST(ZipCrypto, CheckByteIsTakenFromTheTimeOnlyWithADescriptor) {
    // An entry whose check byte matches the CRC but which has bit 3 set is refused.
    Bytes zip = Fixture(kTextKeyedCheckedByCrc);
    size_t central = Le32At(zip, zip.size() - 22 + 16); // one entry, no comment
    ASSERT_EQ(Le32At(zip, central), 0x02014B50u);
    ASSERT_NE(Crc32Of(BytesOf("text")) >> 24, 0u);
    for (size_t flags : {(size_t)6, central + 8}) {
        ASSERT_EQ(zip[flags] & 9, 1);
        zip[flags] |= 8;
    }
    for (size_t time : {(size_t)10, central + 12}) // high byte 0 differs from the CRC's
        zip[time] = zip[time + 1] = 0;
    EngineHarness h;
    h.UseArchive(zip);
    HoldPassword("pw");
    RunOutcome r = h.Run();
    EXPECT_EQ(r.messages, std::vector<std::string>{"Incorrect password specified"});
}

TEST(ZipCrypto, WrongOrMissingPasswordEndsTheRunAfterEarlierEntries) {
    struct Case {
        const char* password; // nullptr: none held
        const char* message;
    } cases[] = {{"wrong", "Incorrect password specified"}, {nullptr, "No password specified"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EngineHarness h;
        h.UseArchive(Fixture(kPlainThenSecret));
        if (c.password) HoldPassword(c.password);
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(h.Read("out/plain.txt"), BytesOf("plain"));
        EXPECT_FALSE(h.Exists("out/s.txt")); // tested before its file is created
    }
}

TEST(ZipCrypto, DeclinedEntryIsNeitherTestedNorDecrypted) {
    EngineHarness h;
    h.Write("out/s.txt", BytesOf("keep"));
    h.UseArchive(Fixture(kSecretThenPlain));
    h.answers = {kAnswerNo};
    RunOutcome r = h.Run(); // no password held: a test would fail
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(h.Read("out/s.txt"), BytesOf("keep"));
    EXPECT_EQ(h.Read("out/after.txt"), BytesOf("a"));
}

// One wrong password in 256 passes the check byte and decrypts to garbage: the
// bad CRC of an encrypted entry says that the password may be to blame.
TEST(ZipCrypto, BadCrcOfAnEncryptedEntryNamesThePasswordToo) {
    uint32_t crc = Crc32Of(BytesOf("text"));
    for (bool encrypted : {false, true}) {
        EngineHarness h;
        if (encrypted) {
            h.UseArchive(WithCrcOff(Fixture(kTextKeyedCheckedByCrc), crc));
        } else {
            TestEntry e{"text.txt", BytesOf("text")};
            e.crcFromPlain = false;
            e.crc32 = crc ^ 1;
            h.UseArchive(MakeZip({e}));
        }
        HoldPassword("pw");
        RunOutcome r = h.Run();
        ASSERT_EQ(r.messages.size(), 1u);
        char expected[300];
        snprintf(expected, sizeof expected,
                 "ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file "
                 "transfer error.%s",
                 (h.Root() + "/out/text.txt").c_str(), crc, crc ^ 1,
                 encrypted ? "\nThe file is encrypted: the password may be wrong." : "");
        std::string want = expected;
        std::replace(want.begin(), want.end(), '/', '\\');
        EXPECT_EQ(r.messages[0], want);
    }
}

TEST(ZipCrypto, EncryptionHeaderCutShortIsReadError14) {
    struct Case {
        const char* what;
        Bytes archive;
    };
    TestEntry tiny{"s.txt", Bytes(5, 1)};
    tiny.flags = 1;
    Bytes cut = Fixture(kSecretThenPlain);
    cut.resize(EncryptedDataOf(cut, 0).at + 7);
    for (const Case& c : {Case{"entry shorter than the header", MakeZip({tiny})},
                          Case{"archive ends in the header", cut}}) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.UseArchive(c.archive);
        HoldPassword("pw");
        RunOutcome r = h.Run();
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find("file transfer error. <14>"), std::string::npos)
            << r.messages[0];
    }
}

// "pässwort" as typed on a UTF-8 system and in Windows-1252 (the ANSI code
// page of Western Windows).
const char kUtf8Password[] = "p\xC3\xA4sswort";
const char kAnsiPassword[] = "p\xE4sswort";

// Whether `password` (held, as typed) passes the check byte of entry `index`.
bool PassesCheck(const char* password, const Bytes& zip, unsigned index) {
    EncryptedData d = EncryptedDataOf(zip, index);
    Bytes header(zip.begin() + d.at, zip.begin() + d.at + 12);
    BuildCrcTable();
    SeedKeys(password);
    DecryptInPlace(header.data(), 12);
    return header[11] == d.checkByte;
}

TEST(ZipCrypto, NonAsciiPasswordOpensArchivesKeyedInEitherCoding) {
    struct Case {
        const char* what;
        const char* typed;
        bool windows; // the Win32 table's other coding: ANSI to UTF-8
    } cases[] = {{"typed in UTF-8 here", kUtf8Password, false},
                 {"typed in the ANSI code page on Windows", kAnsiPassword, true}};
    struct Archive {
        const char* keyedIn;
        Bytes bytes;
    };
    const Archive archives[] = {{"keyed in UTF-8", Fixture(kTwoKeyedInUtf8)},
                                {"keyed in ANSI", Fixture(kTwoKeyedInAnsi)}};
    for (const Case& c : cases)
        for (const Archive& archive : archives) {
            SCOPED_TRACE(std::string(c.what) + ", " + archive.keyedIn);
            EngineHarness h;
            if (c.windows) platform.PasswordInOtherCoding = Latin1ToUtf8;
            h.UseArchive(archive.bytes);
            HoldPassword(c.typed);
            RunOutcome r = h.Run();
            ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
            EXPECT_EQ(h.Read("out/a.txt"), BytesOf("first secret"));
            EXPECT_EQ(h.Read("out/b.txt"), BytesOf(std::string(5000, 'z')));
        }
}

TEST(ZipCrypto, CodingThatOpenedAnEntryIsTriedFirstForTheNext) {
    // An archive keyed in the other coding whose second header the typed form
    // also passes by chance (1 in 256): tried as typed first, that entry would
    // decrypt to garbage and fail its CRC although the password is right.
    Bytes zip = Fixture(kSecondPassesTheUtf8FormByChance);
    ASSERT_FALSE(PassesCheck(kUtf8Password, zip, 0));
    ASSERT_TRUE(PassesCheck(kUtf8Password, zip, 1));
    ASSERT_TRUE(PassesCheck(kAnsiPassword, zip, 1));
    EngineHarness h;
    h.UseArchive(zip);
    HoldPassword(kUtf8Password);
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("first secret"));
    EXPECT_EQ(h.Read("out/second.txt"), BytesOf("second secret"));
}

TEST(ZipCrypto, PasswordTypedHereIsTriedInWindows1252) {
    struct Case {
        const char* typed;
        const char* other; // nullptr: no such form
    } cases[] = {
        {"plain", "plain"},
        {kUtf8Password, kAnsiPassword},
        {"\xE2\x82\xAC \xC5\x93 \xE2\x84\xA2 \xC3\xBF",
         "\x80 \x9C \x99 \xFF"},       // EUR oe TM y-umlaut
        {"\xC4\x80", nullptr},         // U+0100: not in 1252
        {"\xC2\x81", nullptr},         // U+0081: a hole in 1252
        {"\xF0\x9F\x98\x80", nullptr}, // beyond three bytes
        {"\xE0\x83\xA4", nullptr},     // an overlong a-umlaut
        {"p\xC3", nullptr},            // cut sequence
        {"\xE4", nullptr},             // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        char out[16];
        memset(out, 'x', sizeof out);
        bool converted = platform.PasswordInOtherCoding(c.typed, out, sizeof out);
        ASSERT_EQ(converted, c.other != nullptr);
        if (c.other) {
            EXPECT_STREQ(out, c.other);
        }
    }
    // The terminator counts: a form that does not fit is refused.
    char out[6];
    EXPECT_TRUE(platform.PasswordInOtherCoding("p\xC3\xA4sss", out, 6));
    EXPECT_FALSE(platform.PasswordInOtherCoding("p\xC3\xA4ssss", out, 6));
}

} // namespace
