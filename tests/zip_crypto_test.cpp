// Traditional Zip decryption wired into the walk: the password test with its
// check byte, keys seeded per entry, skipped entries untouched.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>

#include "codec/crc32.h"
#include "codec/zip_crypto.h"
#include "extract/run_state.h"
#include "shell/format.h"
#include "tests/support/engine_harness.h"
#include "ui/port.h"

namespace {

// The encrypting side of the cipher, for making fixtures: the same keys,
// advanced with each plain byte.
Bytes Encrypt(const std::string& password, const Bytes& plain, uint8_t checkByte) {
    BuildCrcTable();
    SeedKeys(password.c_str());
    Bytes header(12);
    for (int i = 0; i < 11; i++)
        header[i] = (uint8_t)(i * 37 + 5);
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

void HoldPassword(const char* password) {
    CopyText(heldPassword, sizeof heldPassword, password);
    passwordHeld = true;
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

} // namespace
