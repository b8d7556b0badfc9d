// build --password: every file entry encrypted with the traditional Zip
// encryption, which the engine decrypts and other Zip tools too; folders stay
// plain, and an archive encrypted already is refused.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "codec/zip_crypto.h"
#include "extract/password.h"
#include "tests/support/engine_harness.h"
#include "tests/support/mixed_archive.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/zip/encryption.h"
#include "tools/capsel-sfx/zip/zip_reader.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

namespace fs = std::filesystem;

// The whole of stderr from a successful build with --password must equal this text:
// ImagesExtractWithThePasswordOnly compares it byte for byte, so any other line the build writes
// there fails that test.
const char kWarning[] = "capsel-sfx build: warning: --password uses the traditional Zip "
                        "encryption, which is weak and leaves the names readable\n";

// Stored and Deflate data, one with a descriptor, a folder and an empty file.
MixedArchive MakeInput() {
    // Tests that check extracted contents keep the returned MixedArchive, so in.files, the name
    // and data expected for each file, comes from the same call that made the zip they wrote.
    return MakeMixedArchive(" of the text\n");
}

// Runs a command: its exit status, and what it wrote on stderr in `err`.
int Said(int (*command)(int, char**), const std::vector<std::string>& args, std::string* err) {
    // Both streams are captured before the command runs, so nothing it prints reaches the test
    // log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(command, args);
    // The captured stdout is read only to end its capture; its text is not used.
    testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return code;
}

// EncryptArchive is called directly, without a stub, so the encrypted archive can be compared
// entry by entry with its plain input and then given to the engine.
TEST(BuildPassword, EncryptsEveryFileForTheEngineAndLeavesFoldersPlain) {
    Scratch s;
    MixedArchive in = MakeInput();
    WriteFile(s.Path("in.zip"), in.zip);
    {
        InputFile input(s.Path("in.zip"));
        OutputFile out(s.Path("crypt.zip"));
        EncryptArchive(input, out, "pass word");
        out.Close();
    }
    InputFile plainFile(s.Path("in.zip"));
    InputFile cryptFile(s.Path("crypt.zip"));
    ZipArchive plain = ReadZipArchive(plainFile);
    ZipArchive crypt = ReadZipArchive(cryptFile);
    // Entries are paired by index, which holds only while encryption keeps their number and order.
    ASSERT_EQ(crypt.entries.size(), plain.entries.size());
    for (size_t i = 0; i < plain.entries.size(); i++) {
        const ZipEntry& p = plain.entries[i];
        const ZipEntry& c = crypt.entries[i];
        SCOPED_TRACE(p.name);
        // A name ending in '/' marks a folder entry; such entries must come out neither encrypted
        // nor larger.
        bool folder = p.name.back() == '/';
        EXPECT_EQ(c.Encrypted(), !folder);
        EXPECT_FALSE(c.HasDescriptor()); // the check byte is the CRC's
        // Each encrypted file grows by exactly the 12-byte encryption header: a stored entry of 20
        // bytes becomes 32, while a folder keeps its size.
        EXPECT_EQ(c.compressedSize, p.compressedSize + (folder ? 0 : 12));
        // The CRC covers the plain data, so encryption must leave it as it was.
        EXPECT_EQ(c.crc32, p.crc32);
    }
    // The right password and one differing in its last letter are both run through the engine on
    // the same bytes.
    Bytes zip = ReadFile(s.Path("crypt.zip"));
    struct Case {
        const char* password;
        bool opens;
    } cases[] = {{"pass word", true}, {"pass wore", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EngineHarness h;
        h.UseArchive(zip);
        // The case's password is held where the engine reads it before the run, as the stub does
        // for PASSWORD= behind SILENT.
        HoldPassword(c.password);
        RunOutcome r = h.Run();
        if (!c.opens) {
            // With the wrong password, any nonzero result counts.
            EXPECT_NE(r.result, 0);
            continue;
        }
        // On failure, the engine's first message is shown to explain it.
        ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
        for (const auto& [name, data] : in.files)
            EXPECT_EQ(h.Read("out/" + name), data) << name;
        // The folder entry must still be made, though it was never encrypted.
        EXPECT_TRUE(fs::is_directory(h.Root() + "/out/docs"));
    }
}

// Same input and same password: only the random encryption headers can make the two outputs
// differ.
TEST(BuildPassword, TwoEncryptionsOfOneArchiveDifferInTheirRandomHeaders) {
    Scratch s;
    WriteFile(s.Path("in.zip"), MakeInput().zip);
    for (const char* name : {"a.zip", "b.zip"}) {
        InputFile input(s.Path("in.zip"));
        OutputFile out(s.Path(name));
        EncryptArchive(input, out, "pw");
        out.Close();
    }
    EXPECT_NE(ReadFile(s.Path("a.zip")), ReadFile(s.Path("b.zip")));
}

// A password with letters beyond ASCII is keyed in UTF-8 here, and the
// self-extractor tries it as typed, in the ANSI code page, first: no header
// may pass the password test with that form, where by chance 1 in 256 would
// (and the entry would then fail its CRC with the right password).
TEST(BuildPassword, NoHeaderOpensWithThePasswordInAnAnsiCodePage) {
    struct Case {
        const char* utf8;
        const char* ansi;
    } cases[] = {{"p\xc3\xa4sswort", "p\xe4sswort"}, // CP1252
                 {"has\xc5\x82o", "has\xb3o"}};      // CP1250
    // With 1500 entries and a 1 in 256 chance for each, about 6 headers (1500 / 256 ≈ 5.9) would
    // pass the ANSI form by chance, so a count of zero shows that the builder picks headers
    // against it.
    std::vector<TestEntry> entries;
    for (unsigned i = 0; i < 1500; i++)
        entries.push_back({"f" + std::to_string(i), {(uint8_t)i, (uint8_t)(i >> 8)}});
    Scratch s;
    WriteFile(s.Path("in.zip"), MakeZip(entries));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        {
            InputFile input(s.Path("in.zip"));
            OutputFile out(s.Path("crypt.zip"));
            // Only the UTF-8 form is given to the builder; the ANSI form is tried against its
            // output below.
            EncryptArchive(input, out, c.utf8);
            out.Close();
        }
        InputFile crypt(s.Path("crypt.zip"));
        ZipArchive archive = ReadZipArchive(crypt);
        ASSERT_EQ(archive.entries.size(), entries.size());
        unsigned opened = 0, openedByAnsi = 0;
        for (const ZipEntry& e : archive.entries) {
            for (const char* form : {c.utf8, c.ansi}) {
                uint8_t header[12];
                // The 12-byte header is read from where the entry's data begins, then decrypted
                // with keys seeded from one form of the password.
                crypt.ReadAt(e.dataOffset, header, sizeof header);
                SeedKeys(form);
                DecryptInPlace(header, sizeof header);
                // The last decrypted header byte is compared with the CRC's high byte, the check
                // that the self-extractor makes when there is no descriptor.
                if (header[11] == (uint8_t)(e.crc32 >> 24))
                    (form == c.utf8 ? opened : openedByAnsi)++;
            }
        }
        // Every entry must pass with the UTF-8 form, and none with the ANSI form.
        EXPECT_EQ(opened, entries.size());
        EXPECT_EQ(openedByAnsi, 0u);
    }
}

// The image built with --password, from an archive, a folder and as a set,
// extracted again by capsel-sfx extract with the password.
TEST(BuildPassword, ImagesExtractWithThePasswordOnly) {
    // Constructed first, before any command runs, so that the engine's texts are loaded.
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    MixedArchive in = MakeInput();
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), in.zip);
    // The folder source needs the docs folder made before its files are written into it.
    fs::create_directories(s.Path("dir/docs"));
    for (const auto& [name, data] : in.files)
        WriteFile(s.Path("dir/" + name), data);
    struct Case {
        const char* label;
        std::vector<std::string> source;
        std::string image; // relative to the case's folder
        std::vector<std::string> more;
    } cases[] = {
        {"--zip", {"--zip", s.Path("in.zip")}, "setup.exe", {}},
        {"folder", {s.Path("dir")}, "setup.exe", {"-q"}},
        {"--zip as a set", {"--zip", s.Path("in.zip")}, "disk1/setup.EXE", {"--span", "4000"}},
        {"folder as a set", {s.Path("dir")}, "disk1/setup.EXE", {"--span", "3000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case's index in the array (&c - cases) gives each case its own folder, case-0 to
        // case-3.
        std::string folder = s.Path(std::string("case-") + std::to_string(&c - cases));
        fs::create_directories(folder);
        std::vector<std::string> args = c.source;
        // Stub, output and password follow the source arguments; the case's extra arguments go
        // last.
        for (const std::string& a :
             {std::string("--stub"), s.Path("stub.exe"), std::string("-o"), folder + "/setup.exe",
              std::string("--password"), std::string("secret")})
            args.push_back(a);
        args.insert(args.end(), c.more.begin(), c.more.end());
        std::string err;
        ASSERT_EQ(Said(RunBuildCommand, args, &err), 0) << err;
        EXPECT_EQ(err, kWarning);
        // A successful build leaves no .crypt-partial file beside its image.
        EXPECT_FALSE(fs::exists(folder + "/setup.exe.crypt-partial"));
        std::string image = folder + "/" + c.image;

        // A password differing only in the case of one letter must fail to extract.
        EXPECT_NE(Said(RunExtractCommand,
                       {image, "-d", folder + "/wrong", "--quiet", "--password", "secreT"}, &err),
                  0);
        ASSERT_EQ(Said(RunExtractCommand,
                       {image, "-d", folder + "/out", "--quiet", "--password", "secret"}, &err),
                  0)
            << err;
        for (const auto& [name, data] : in.files)
            EXPECT_EQ(ReadFile(folder + "/out/" + name), data) << name;
    }
}

// Each refusal must end with the given exit status, the given first line on stderr, and neither
// the output nor its partial file left behind.
TEST(BuildPassword, RefusesAnEmptyOrOverlongPasswordAndAnEncryptedArchive) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), MakeInput().zip);
    TestEntry locked{"locked.txt", Bytes(20, 'x')};
    // Flag bit 0 marks the entry as encrypted without its data being encrypted; the builder must
    // refuse by the flag alone.
    locked.flags = 1;
    WriteFile(s.Path("locked.zip"), MakeZip({{"open.txt", BytesOf("open")}, locked}));
    struct Case {
        const char* label;
        std::string zip, password;
        int code;
        std::string said;
    } cases[] = {
        {"empty", "in.zip", "", 2, "--password needs a password that is not empty"},
        {"255 bytes", "in.zip", std::string(255, 'p'), 2,
         "--password takes at most 254 bytes, all the self-extractor holds"},
        {"encrypted already", "locked.zip", "pw", 1,
         s.Path("locked.zip") + ": entry locked.txt is encrypted already; --password is for an "
                                "archive whose entries are not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string err;
        std::string out = s.Path("out.exe");
        EXPECT_EQ(Said(RunBuildCommand,
                       {"--stub", s.Path("stub.exe"), "--zip", s.Path(c.zip), "-o", out,
                        "--password", c.password},
                       &err),
                  c.code);
        // Only the first line of stderr is compared.
        EXPECT_EQ(err.substr(0, err.find('\n')), "capsel-sfx build: " + c.said);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".crypt-partial"));
    }
    // The longest password the self-extractor holds is taken.
    std::string err;
    // 254 bytes, one less than the refused case, must build.
    EXPECT_EQ(Said(RunBuildCommand,
                   {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o", s.Path("o.exe"),
                    "--password", std::string(254, 'p')},
                   &err),
              0)
        << err;
}

// Other Zip tools decrypt what the builder encrypted.
TEST(BuildPassword, OtherToolsDecryptTheImage) {
    // The image is built with the stub in front of the archive, so each tool must find the archive
    // inside the executable.
    Scratch s;
    MixedArchive in = MakeInput();
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), in.zip);
    std::string err;
    ASSERT_EQ(Said(RunBuildCommand,
                   {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
                    s.Path("image.exe"), "--password", "pass word"},
                   &err),
              0)
        << err;
    struct Case {
        const char* tool;
        const char* command; // extracts image.exe into out-TOOL
    } cases[] = {
        {"unzip", "unzip -qq -P 'pass word' image.exe -d out-unzip"},
        {"7z", "7z x -bd -bso0 '-ppass word' -oout-7z image.exe"},
        {"bsdtar", "mkdir out-bsdtar && bsdtar -xf image.exe --passphrase 'pass word' -C "
                   "out-bsdtar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // A missing tool counts as a failure here, not a skip, and the other tools are still
        // tried.
        if (!HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed (scripts/install-deps)";
            continue;
        }
        // unzip warns (status 1) about offsets that do not count the stub.
        int code = RunIn(s.Root(), c.command);
        EXPECT_TRUE(code == 0 || (code == 1 && !strcmp(c.tool, "unzip"))) << c.command;
        // Each tool extracts into its own out-TOOL folder, which is compared file by file with the
        // input.
        for (const auto& [name, data] : in.files)
            EXPECT_EQ(ReadFile(s.Path(std::string("out-") + c.tool + "/" + name)), data) << name;
    }
}

} // namespace
