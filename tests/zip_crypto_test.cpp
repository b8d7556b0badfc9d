// Traditional Zip decryption wired into the walk: the password test with its
// check byte, keys seeded per entry, skipped entries untouched, a password
// tried as typed and in the other coding Zip tools key passwords with.
#include <gtest/gtest.h>
#include <stdlib.h>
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
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"
#include "tests/support/scratch_files.h"

namespace {

// The encrypting side of the cipher, for making fixtures: the same keys,
// advanced with each plain byte. `salt` varies the header's random bytes.
Bytes Encrypt(const std::string& password, const Bytes& plain, uint8_t checkByte,
              uint32_t salt = 0) {
    BuildCrcTable();
    SeedKeys(password.c_str());
    Bytes header(12);
    for (int i = 0; i < 11; i++)
        header[i] = (uint8_t)(i * 37 + 5 + (i < 6 ? salt : salt >> 8));
    header[11] = checkByte;
    Bytes out;
    for (const Bytes* part : {(const Bytes*)&header, &plain})
        for (uint8_t p : *part) {
            out.push_back(p ^ KeystreamByte());
            AdvanceKeys(p);
        }
    return out;
}

TestEntry Secret(const std::string& name, const std::string& text, const std::string& password,
                 bool descriptor) {
    TestEntry e{name, {}};
    Bytes plain = BytesOf(text);
    e.plain = plain;
    e.flags = descriptor ? 9 : 1;
    e.writeDescriptor = descriptor;
    uint8_t check = descriptor ? (uint8_t)(e.dosTime >> 8) : (uint8_t)(Crc32Of(plain) >> 24);
    e.data = Encrypt(password, plain, check);
    return e;
}

TEST(ZipCrypto, RightPasswordDecryptsEveryEntryWithKeysSeededPerEntry) {
    for (bool descriptor : {false, true}) {
        SCOPED_TRACE(descriptor ? "check byte from the time" : "check byte from the CRC");
        EngineHarness h;
        h.UseArchive(MakeZip({Secret("a.txt", "first secret", "pw", descriptor),
                              Secret("b.txt", std::string(5000, 'z'), "pw", descriptor)}));
        HoldPassword("pw");
        RunOutcome r = h.Run();
        ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
        EXPECT_EQ(h.Read("out/a.txt"), BytesOf("first secret"));
        EXPECT_EQ(h.Read("out/b.txt"), BytesOf(std::string(5000, 'z')));
    }
}

TEST(ZipCrypto, CheckByteIsTakenFromTheTimeOnlyWithADescriptor) {
    // An entry whose check byte matches the CRC but which has bit 3 set is refused.
    EngineHarness h;
    TestEntry e = Secret("a.txt", "text", "pw", false);
    e.flags = 9;
    e.dosTime = 0x0000; // high byte 0 differs from the CRC's
    h.UseArchive(MakeZip({e}));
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
        h.UseArchive(
            MakeZip({{"plain.txt", BytesOf("plain")}, Secret("s.txt", "secret", "pw", false)}));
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
    h.UseArchive(MakeZip({Secret("s.txt", "secret", "pw", false), {"after.txt", BytesOf("a")}}));
    h.answers = {kAnswerNo};
    RunOutcome r = h.Run(); // no password held: a test would fail
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(h.Read("out/s.txt"), BytesOf("keep"));
    EXPECT_EQ(h.Read("out/after.txt"), BytesOf("a"));
}

// One wrong password in 256 passes the check byte and decrypts to garbage: the
// bad CRC of an encrypted entry says that the password may be to blame.
TEST(ZipCrypto, BadCrcOfAnEncryptedEntryNamesThePasswordToo) {
    for (bool encrypted : {false, true}) {
        EngineHarness h;
        TestEntry e =
            encrypted ? Secret("a.txt", "text", "pw", false) : TestEntry{"a.txt", BytesOf("text")};
        e.crcFromPlain = false;
        e.crc32 = Crc32Of(BytesOf("text")) ^ 1; // the check byte (its high byte) still matches
        h.UseArchive(MakeZip({e}));
        HoldPassword("pw");
        RunOutcome r = h.Run();
        ASSERT_EQ(r.messages.size(), 1u);
        char expected[300];
        snprintf(expected, sizeof expected,
                 "ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file "
                 "transfer error.%s",
                 (h.Root() + "/out/a.txt").c_str(), Crc32Of(BytesOf("text")),
                 Crc32Of(BytesOf("text")) ^ 1,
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
    Bytes cut = MakeZip({Secret("s.txt", "secret", "pw", false)});
    cut.resize(30 + 5 + 7);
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

// Whether `password` (held, as typed) passes the check byte of an entry
// encrypted as `data`.
bool PassesCheck(const char* password, const Bytes& data, uint8_t check) {
    Bytes header(data.begin(), data.begin() + 12);
    SeedKeys(password);
    DecryptInPlace(header.data(), 12);
    return header[11] == check;
}

TEST(ZipCrypto, NonAsciiPasswordOpensArchivesKeyedInEitherCoding) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
    struct Case {
        const char* what;
        const char* typed;
        bool windows; // the Win32 table's other coding: ANSI to UTF-8
    } cases[] = {{"typed in UTF-8 here", kUtf8Password, false},
                 {"typed in the ANSI code page on Windows", kAnsiPassword, true}};
    Scratch s;
    WriteFile(s.Path("a.txt"), BytesOf("first secret"));
    WriteFile(s.Path("b.txt"), BytesOf(std::string(5000, 'z')));
    for (const char* key : {kUtf8Password, kAnsiPassword}) {
        std::string command = "cd '" + s.Root() + "' && zip -q -P '" + key + "' " +
                              (key == kUtf8Password ? "utf8" : "ansi") + ".zip a.txt b.txt";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    for (const Case& c : cases)
        for (const char* archive : {"utf8.zip", "ansi.zip"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + archive);
            EngineHarness h;
            if (c.windows) platform.PasswordInOtherCoding = Latin1ToUtf8;
            h.UseArchive(ReadFile(s.Path(archive)));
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
    TestEntry first = Secret("a.txt", "first secret", kAnsiPassword, false);
    TestEntry second = Secret("b.txt", "second secret", kAnsiPassword, false);
    ASSERT_FALSE(PassesCheck(kUtf8Password, first.data, (uint8_t)(Crc32Of(*first.plain) >> 24)));
    uint8_t check = (uint8_t)(Crc32Of(*second.plain) >> 24);
    for (uint32_t salt = 1; !PassesCheck(kUtf8Password, second.data, check); salt++) {
        ASSERT_LT(salt, 65536u);
        second.data = Encrypt(kAnsiPassword, *second.plain, check, salt);
    }
    EngineHarness h;
    h.UseArchive(MakeZip({first, second}));
    HoldPassword(kUtf8Password);
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(h.Read("out/b.txt"), BytesOf("second secret"));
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
