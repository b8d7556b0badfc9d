/*
 * Runs a user's signing command on an unsigned image and accepts the result only after proving it.
 * TakeUnsigned reads the unsigned image and records its header offset, archive start, size and
 * digests of the stub part and the archive part. It must run before the command, because the
 * command may rewrite its own input. SignImage then fills the template and runs it. CheckSigned
 * reads the output back through ReadImageInfo and requires the stub's checks, a certificate table
 * with no problem and a matching Authenticode digest. It then compares positions and both part
 * digests with the values taken before.
 */
#include "tools/capsel-sfx/sfx/image_signing.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <vector>

#include "base/little_endian.h"
#include "image/pe_headers.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/shell_command.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/authenticode.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/sfx/image_reader.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

const char kSignInput[] = "{in}";
const char kSignOutput[] = "{out}";

namespace {

// What signing must leave as it is, taken before the command runs (which
// could change its own input too): the SHA-256 of the stub's part and of the
// archive's, each without the two header fields that signing writes.
struct Unsigned {
    uint32_t ntOffset = 0;
    uint32_t zipStart = 0;
    uint64_t size = 0;
    std::string stub, archive;
};

// Hashes only the bytes of AuthenticodeRanges that lie at or after `from`, reading in kCopyChunk
// pieces. A range wholly before `from` gets start >= end and adds nothing, while a range
// straddling zipStart contributes only its part from zipStart onward.
std::string PartDigest(InputFile& file, uint32_t ntOffset, uint64_t from, uint64_t to) {
    return Sha256Hex([&](const std::function<void(const uint8_t*, size_t)>& add) {
        std::vector<uint8_t> chunk(kCopyChunk);
        for (const DigestRange& r : AuthenticodeRanges(ntOffset, (uint32_t)to)) {
            uint64_t start = std::max(r.offset, from), end = r.offset + r.size;
            for (uint64_t at = start; at < end;) {
                size_t n = (size_t)std::min<uint64_t>(kCopyChunk, end - at);
                file.ReadAt(at, chunk.data(), n);
                add(chunk.data(), n);
                at += n;
            }
        }
    });
}

Unsigned TakeUnsigned(const std::string& path) {
    ImageInfo info;
    std::string error;
    // A file that is no image stops the build here with the reader's own message.
    if (!ReadImageInfo(path, &info, &error)) throw ToolError(error);
    InputFile file(path);
    Unsigned u;
    u.ntOffset = Le32(info.head.data() + kNtHeadersOffsetField);
    u.zipStart = info.config.zipStart;
    u.size = file.Size();
    u.stub = PartDigest(file, u.ntOffset, 0, u.zipStart);
    u.archive = PartDigest(file, u.ntOffset, u.zipStart, u.size);
    return u;
}

// What the check of the signed file found wrong, if anything.
std::string CheckSigned(const Unsigned& before, const std::string& signedPath) {
    ImageInfo info;
    std::string error;
    if (!ReadImageInfo(signedPath, &info, &error))
        return "the signed file is no self-extractor image: " + error;
    if (!info.stubCrcOk) return "the signed image fails the stub CRC check";
    if (!info.endRecordOk) return "the signed image fails the end record check";
    if (!info.entryPointOk) return "the signed image fails the entry point check";
    if (!info.Complete()) return "the signed image's record or text block is damaged";
    if (!info.signedImage) return "the signed file carries no signature (no certificate table)";
    if (!info.signatureProblem.empty()) return "the signature is refused: " + info.signatureProblem;
    InputFile signedFile(signedPath);
    const uint32_t nt = Le32(info.head.data() + kNtHeadersOffsetField);
    SignatureDigest digest =
        CheckSignatureDigest(signedFile, nt, info.certificateOffset, info.certificateSize);
    if (digest.result != SignatureDigest::Matches)
        return "the signature's digest does not match the signed file: " + digest.problem;
    // The table must start at or after the unsigned file's old end. A certificateOffset below
    // before.size means the command wrote over bytes of the unsigned file instead of appending.
    if (nt != before.ntOffset || info.config.zipStart != before.zipStart ||
        info.certificateOffset < before.size)
        return "the signing command moved the stub's headers, the archive or its end";
    // The new nt equals before.ntOffset here, so the same ranges are hashed as before and the two
    // digests are comparable.
    if (PartDigest(signedFile, nt, 0, before.zipStart) != before.stub)
        return "the signing command changed the stub or its text block";
    if (PartDigest(signedFile, nt, before.zipStart, before.size) != before.archive)
        return "the signing command changed the archive";
    return "";
}

} // namespace

// Reports the first missing placeholder; {in} is checked before {out}.
std::string SigningCommandProblem(const std::string& command) {
    for (const char* key : {kSignInput, kSignOutput})
        if (command.find(key) == std::string::npos)
            return std::string("--sign's COMMAND has no ") + key +
                   " (the unsigned file is {in}, the signed one {out})";
    return "";
}

void SignImage(const std::string& command, const std::string& unsignedPath,
               const std::string& signedPath, const std::string& image) {
    std::error_code ignored;
    // Removes any earlier file at {out} first, so a leftover cannot pass for the command's output;
    // a failure to remove, such as no file being there, is ignored.
    std::filesystem::remove(FsPath(signedPath), ignored);
    std::string line =
        FillTemplate(command, {{"in", ShellWord(unsignedPath)}, {"out", ShellWord(signedPath)}});
    const Unsigned before = AboutFile(unsignedPath, [&] { return TakeUnsigned(unsignedPath); });
    // Flushes the tool's buffered output so that it appears before anything the command prints.
    fflush(stdout);
    std::string why;
    int status = RunShellCommand(line, &why);
    // A negative status means the command could not be run, and `why` holds the reason; any
    // nonzero status is the command's own exit status.
    if (status < 0) throw FileError(image, "signing failed: the --sign command " + why);
    if (status != 0)
        throw FileError(image, "signing failed: the --sign command exited with status " +
                                   std::to_string(status));
    std::string notThere = NotARegularFile(signedPath);
    // The command must have left a regular file at {out}; when something else is there,
    // NotARegularFile's description is added to the message.
    if (!std::filesystem::exists(FsPath(signedPath), ignored) || !notThere.empty())
        throw FileError(image,
                        "signing failed: the --sign command wrote no signed file to {out} (" +
                            EscapeControls(signedPath) + ")" +
                            (notThere.empty() ? "" : ": it is " + notThere));
    std::string problem = CheckSigned(before, signedPath);
    if (!problem.empty()) throw FileError(image, "the signed image fails its check: " + problem);
}
