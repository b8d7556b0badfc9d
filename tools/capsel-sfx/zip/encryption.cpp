#include "tools/capsel-sfx/zip/encryption.h"

#include <algorithm>
#include <vector>

#include "codec/zip_crypto.h"
#include "tools/capsel-sfx/host/password_codings.h"
#include "tools/capsel-sfx/host/random_bytes.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/zip_reader.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

const uint16_t kEncryptedFlag = 1;
const uint16_t kDescriptorFlag = 8;
const uint16_t kVersionWithEncryption = 20;
const size_t kHeaderSize = 12;
const size_t kChunk = 1 << 20;

void EncryptInPlace(uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; i++) {
        uint8_t plain = data[i];
        data[i] = plain ^ KeystreamByte();
        AdvanceKeys(plain);
    }
}

// A folder entry holds no data: it stays unencrypted, as other tools leave it.
bool IsFolder(const ZipEntry& e) {
    return !e.name.empty() && e.name.back() == '/' && e.compressedSize == 0;
}

uint32_t Offset(OutputFile& out, const std::string& path) {
    if (out.Position() > 0xFFFFFFFFu)
        throw FileError(path, "encrypted, the archive would reach beyond the 4 GiB its "
                              "offsets hold");
    return (uint32_t)out.Position();
}

// Whether one of `others` passes the password test on the encrypted header:
// its last byte, decrypted with that form, is the check byte.
bool OpensWithAnother(const uint8_t* header, uint8_t check,
                      const std::vector<std::string>& others) {
    for (const std::string& other : others) {
        uint8_t plain[kHeaderSize];
        std::copy(header, header + kHeaderSize, plain);
        SeedKeys(other.c_str());
        DecryptInPlace(plain, kHeaderSize);
        if (plain[kHeaderSize - 1] == check) return true;
    }
    return false;
}

void CopyEncrypted(InputFile& input, const ZipEntry& e, const std::string& password,
                   const std::vector<std::string>& others, OutputFile& out) {
    // Random bytes, then the check byte the password test compares: the CRC's
    // high byte, as the local header carries the CRC. The self-extractor tries
    // the password as typed (in its ANSI code page) before the UTF-8 form: a
    // header that a form other than the key's passes by chance (1 in 256)
    // would take the wrong form and fail the entry's CRC, so such a header is
    // drawn again.
    const uint8_t check = (uint8_t)(e.crc32 >> 24);
    uint8_t plain[kHeaderSize];
    uint8_t header[kHeaderSize];
    do {
        RandomBytes(plain, kHeaderSize - 1);
        plain[kHeaderSize - 1] = check;
        std::copy(plain, plain + kHeaderSize, header);
        SeedKeys(password.c_str());
        EncryptInPlace(header, kHeaderSize);
    } while (OpensWithAnother(header, check, others));
    // The test seeded other keys: these stand after the header again.
    SeedKeys(password.c_str());
    EncryptInPlace(plain, kHeaderSize);
    out.Write(header, kHeaderSize);
    std::vector<uint8_t> chunk;
    for (uint64_t done = 0; done < e.compressedSize;) {
        size_t n = (size_t)std::min<uint64_t>(kChunk, e.compressedSize - done);
        chunk.resize(n);
        input.ReadAt(e.dataOffset + done, chunk.data(), n);
        EncryptInPlace(chunk.data(), n);
        out.Write(chunk.data(), n);
        done += n;
    }
}

void CopyPlain(InputFile& input, const ZipEntry& e, OutputFile& out) {
    std::vector<uint8_t> data(e.compressedSize);
    if (!data.empty()) input.ReadAt(e.dataOffset, data.data(), data.size());
    out.Write(data.data(), data.size());
}

} // namespace

std::string PasswordProblem(const std::string& password) {
    if (password.empty()) return "--password needs a password that is not empty";
    if (password.size() > kLongestPassword)
        return "--password takes at most " + std::to_string(kLongestPassword) +
               " bytes, all the self-extractor holds";
    return "";
}

void EncryptArchive(InputFile& input, OutputFile& out, const std::string& password) {
    ZipArchive archive = ReadZipArchive(input);
    for (const ZipEntry& e : archive.entries)
        if (e.Encrypted())
            throw FileError(input.Path(), "entry " + EscapeControls(e.name) +
                                              " is encrypted already; --password is for an "
                                              "archive whose entries are not");
    std::vector<std::string> others = PasswordInAnsiCodePages(password);
    std::vector<uint8_t> central;
    for (ZipEntry e : archive.entries) {
        uint32_t localOffset = Offset(out, input.Path());
        bool folder = IsFolder(e);
        if (!folder) {
            if (e.compressedSize > 0xFFFFFFFFu - kHeaderSize)
                throw FileError(input.Path(), "entry " + EscapeControls(e.name) +
                                                  " is too large to encrypt (4 GiB with its "
                                                  "encryption header)");
            e.flags = (uint16_t)((e.flags | kEncryptedFlag) & ~kDescriptorFlag);
            e.localFlags = (uint16_t)((e.localFlags | kEncryptedFlag) & ~kDescriptorFlag);
            e.versionNeeded = std::max(e.versionNeeded, kVersionWithEncryption);
            e.localVersionNeeded = std::max(e.localVersionNeeded, kVersionWithEncryption);
        }
        ZipEntry written = e;
        if (!folder) written.compressedSize += kHeaderSize;
        std::vector<uint8_t> local = LocalHeader(written);
        out.Write(local.data(), local.size());
        if (folder)
            CopyPlain(input, e, out);
        else
            CopyEncrypted(input, e, password, others, out);
        AppendCentralHeader(central, written, 0, localOffset);
    }
    uint32_t centralOffset = Offset(out, input.Path());
    out.Write(central.data(), central.size());
    uint16_t count = (uint16_t)archive.entries.size();
    std::vector<uint8_t> end =
        EndRecord(0, 0, count, count, (uint32_t)central.size(), centralOffset, archive.comment);
    out.Write(end.data(), end.size());
}
