// The image is the stub with one section added at its end:
//
//   stub headers + sections     as linked; the record in the stub's data is
//                               patched in place
//   .sfx section (last)         text block, then the archive rewritten for
//                               this position, then zeros to the file alignment
//
// The record is filled last but one; its stubCrc is computed over the final
// bytes 0..zipStart-1 with that field as zero, and when the CRC leaves the PE
// headers out, the header checksum is brought up to date after it.
#include "tools/capsel-sfx/image_builder.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "codec/crc32.h"
#include "image/stub_crc.h"
#include "image/text_block.h"
#include "tools/capsel-sfx/pe_image.h"
#include "tools/capsel-sfx/tool_error.h"
#include "tools/capsel-sfx/zip_archive.h"

const char kPayloadSectionName[] = ".sfx";

namespace {

const uint16_t kCompleteMark = 0xFFFF;
const uint16_t kStrongEncryptionFlag = 0x40;

std::string Hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// The record's offset in the stub: its marker must occur exactly once, inside
// initialised data that the loader maps.
uint32_t LocateRecord(const std::vector<uint8_t>& stub, const PeHeaders& headers) {
    uint32_t size = (uint32_t)stub.size();
    int32_t first = FindMarker(stub.data(), size);
    if (first < 0)
        throw ToolError("the stub holds no configuration record (its marker is missing); "
                        "is it a self-extractor stub?");
    int32_t second = FindMarker(stub.data() + first + 1, size - (uint32_t)first - 1);
    if (second >= 0)
        throw ToolError("the stub holds the configuration record's marker more than once (at " +
                        Hex((uint32_t)first) + " and " + Hex((uint32_t)(first + 1 + second)) +
                        "); the builder cannot tell which one the stub checks");
    uint32_t at = (uint32_t)first;
    for (const PeSection& s : headers.sections) {
        uint32_t loaded =
            s.virtualSize != 0 && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
        if (at >= s.rawPointer && at - s.rawPointer < loaded &&
            loaded - (at - s.rawPointer) >= sizeof(SfxConfig))
            return at;
    }
    throw ToolError("the stub's configuration record does not lie in a section's initialised "
                    "data");
}

uint32_t FlagsFor(const BuildOptions& o, const ZipArchive& archive) {
    uint32_t flags = 0;
    if (o.overwrite) flags |= OverwriteWithoutPrompt;
    if (o.autoUnzip) flags |= AutoUnzip;
    if (o.captionTitle) flags |= CaptionAsWindowTitle;
    if (o.captionGiven) flags |= CaptionInTextBlock;
    if (o.introYesNo) flags |= IntroAsksToContinue;
    if (o.introOkCancel) flags |= IntroAsksToContinue | IntroOkCancel;
    if (o.crcSkipsPeHeaders) flags |= CrcSkipsPeHeaders;
    for (const ZipEntry& e : archive.entries)
        if (e.Encrypted()) flags |= PasswordProtected;
    return flags;
}

std::vector<std::string> WarningsFor(const BuildOptions& o, const ZipArchive& archive) {
    std::vector<std::string> warnings;
    for (const ZipEntry& e : archive.entries) {
        if (e.method != 0 && e.method != 8)
            warnings.push_back("entry '" + e.name + "' is compressed with " + MethodName(e.method) +
                               ", which the self-extractor cannot unpack (stored and deflate "
                               "only)");
        if (e.Encrypted() && ((e.flags | e.localFlags) & kStrongEncryptionFlag))
            warnings.push_back("entry '" + e.name +
                               "' uses strong encryption, which the self-extractor cannot "
                               "decrypt (traditional Zip encryption only)");
    }
    if ((o.introYesNo || o.introOkCancel) && o.intro.empty())
        warnings.push_back("the intro buttons have no effect without an intro message");
    return warnings;
}

void PutLe32(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(v >> (8 * i));
}

} // namespace

std::vector<uint8_t> MakeTextBlock(const BuildOptions& o) {
    const std::string* strings[5] = {&o.folder, nullptr, &o.intro, &o.caption, &o.info};
    const char* options[5] = {"--folder", "", "--intro", "--caption", "--info"};
    std::vector<uint8_t> block;
    for (int i = 0; i < 5; i++) {
        std::string text = strings[i] ? *strings[i] : std::string();
        if (text.find('\0') != std::string::npos)
            throw ToolError(std::string(options[i]) + " text must not contain a NUL byte");
        if (kTextLimits[i] && text.size() > kTextLimits[i])
            throw ToolError(std::string(options[i]) + " text has " + std::to_string(text.size()) +
                            " characters; the self-extractor takes at most " +
                            std::to_string(kTextLimits[i]));
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    if (block.size() > kTextBlockMax)
        throw ToolError("the texts take " + std::to_string(block.size()) +
                        " bytes with their terminators; the text block holds at most " +
                        std::to_string(kTextBlockMax));
    return block;
}

BuiltImage BuildImage(const std::vector<uint8_t>& stub, const std::vector<uint8_t>& zip,
                      const BuildOptions& options) {
    if (options.introYesNo && options.introOkCancel)
        throw ToolError("--intro-yes-no and --intro-ok-cancel exclude each other");
    if (stub.size() > 0xFFFFFFFFu) throw ToolError("the stub is too large");
    PeHeaders headers = ReadPeHeaders(stub);
    BuiltImage built;
    built.recordOffset = LocateRecord(stub, headers);
    SfxConfig config;
    memcpy(&config, stub.data() + built.recordOffset, sizeof config);
    if (config.completeMark != 0 || config.zipStart != 0)
        throw ToolError("the stub is already a finished self-extractor image; build from the "
                        "stub as it was linked");

    std::vector<uint8_t> textBlock = MakeTextBlock(options);
    ZipArchive archive = ReadZipArchive(zip.data(), zip.size());
    uint64_t total = 0;
    for (const ZipEntry& e : archive.entries)
        total += e.uncompressedSize;
    if (total > 0xFFFFFFFFu)
        throw ToolError("the entries hold " + std::to_string(total) +
                        " bytes uncompressed; the self-extractor counts at most 4294967295");

    uint32_t textBlockOffset = PlanAppendedSection(stub, headers);
    uint64_t zipStart = (uint64_t)textBlockOffset + textBlock.size();
    NormalZip normal = WriteNormalZip(archive, zip.data(), zipStart, options.sizeLimit);

    std::vector<uint8_t> content = std::move(textBlock);
    content.insert(content.end(), normal.bytes.begin(), normal.bytes.end());
    built.bytes = stub;
    AppendSection(&built.bytes, headers,
                  NewSection{kPayloadSectionName, kPayloadSectionCharacteristics}, content);
    if (built.bytes.size() > options.sizeLimit)
        throw ToolError("the image would be too large: it would end beyond the 32-bit offsets "
                        "the self-extractor reads");

    config.zipStart = (uint32_t)zipStart;
    config.textBlockOffset = textBlockOffset;
    config.endRecordOffset = normal.endRecordOffset;
    config.totalUncompressed = (uint32_t)total;
    config.flags = FlagsFor(options, archive);
    config.completeMark = kCompleteMark;
    config.entryPoint = headers.entryPoint;
    config.stubCrc = 0;
    BuildCrcTable();

    // Without CrcSkipsPeHeaders the header checksum lies inside the CRC region
    // and could not be set afterwards, so it is cleared (the loader does not
    // check it for programs).
    uint32_t checksumAt = headers.optionalOffset + kPeChecksumField;
    if (!options.crcSkipsPeHeaders) PutLe32(built.bytes, checksumAt, 0);

    // A CRC of 0 would switch the check off; a reserved byte of the record,
    // which the CRC covers, then takes another value.
    for (int attempt = 0; attempt < 2 && config.stubCrc == 0; attempt++) {
        if (attempt > 0) config.reserved3[0] ^= 1;
        memcpy(built.bytes.data() + built.recordOffset, &config, sizeof config);
        std::vector<uint8_t> region(built.bytes.begin(), built.bytes.begin() + config.zipStart);
        if (FindMarker(region.data(), config.zipStart) != (int32_t)built.recordOffset ||
            !ComputeStubCrc(region.data(), config.zipStart, config.flags, &config.stubCrc))
            throw ToolError("internal error: the stub CRC cannot be computed over the image");
    }
    PutLe32(built.bytes, built.recordOffset + offsetof(SfxConfig, stubCrc), config.stubCrc);
    if (options.crcSkipsPeHeaders)
        PutLe32(built.bytes, checksumAt, ComputePeChecksum(built.bytes, headers.ntOffset));

    built.config = config;
    built.warnings = WarningsFor(options, archive);
    return built;
}
