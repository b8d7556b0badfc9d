// The image is the stub with the text block and the archive after its last
// section's raw data (the overlay, where installers keep their data), written
// as a stream: only the stub, the text block and the archive's central
// directory are held in memory, the entries' data is copied in chunks.
//
//   stub headers + sections     as linked; the record in the stub's data is
//                               patched in place, and the header checksum;
//                               the resource section rebuilt as the last
//                               section (resource_section.cpp)
//   text block                  at the end of the last section's raw data
//   archive                     rewritten for this position; the image ends
//                               with its end record's comment
//
// The headers keep the stub's sizes: the loader maps the sections only, so
// SizeOfImage stays small however large the archive. The stub reads the text
// block and the archive through the file, at the offsets the record gives.
// Signing appends its certificate table after the archive.
//
// The record is filled last but one; its stubCrc is computed over the final
// bytes 0..zipStart-1 with that field as zero, and when the CRC leaves the PE
// headers out, the header checksum is brought up to date after it.
#include "tools/capsel-sfx/sfx/image_builder.h"

#include <stddef.h>
#include <stdio.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "codec/crc32.h"
#include "base/little_endian.h"
#include "codec/lzma_decode.h"
#include "extract/folder_variables.h"
#include "extract/paths.h"
#include "extract/run_program.h"
#include "image/stub_crc.h"
#include "image/text_block.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/pe/resource_section.h"
#include "tools/capsel-sfx/sfx/image_fields.h"
#include "tools/capsel-sfx/sfx/payload_programs.h"
#include "tools/capsel-sfx/sfx/windows_names.h"
#include "tools/capsel-sfx/zip/zip_reader.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

namespace {

const uint16_t kStrongEncryptionFlag = 0x40;

// The record's offset in the stub: its marker must occur exactly once, inside
// initialised data that the loader maps. A program with the marker twice is
// most likely one that carries a stub, as capsel-sfx does.
uint32_t LocateRecord(const std::string& name, const std::vector<uint8_t>& stub,
                      const PeHeaders& headers) {
    uint32_t size = (uint32_t)stub.size();
    int32_t first = FindMarker(stub.data(), size);
    if (first < 0)
        throw NotAStubError(name, "it holds no configuration record (its marker is missing)");
    // A finished image's record comes first, marked complete; its archive may
    // hold more markers.
    SfxConfig record{};
    memcpy(&record, stub.data() + first, std::min<size_t>(sizeof record, size - (uint32_t)first));
    const char* finished = "it is already a finished self-extractor image; build from the stub "
                           "as it was linked";
    if (record.completeMark == kConfigCompleteMark) throw NotAStubError(name, finished);
    int32_t second = FindMarker(stub.data() + first + 1, size - (uint32_t)first - 1);
    if (second >= 0)
        throw NotAStubError(name, "it holds the configuration record's marker more than once (at " +
                                      Hex((uint32_t)first) + " and " +
                                      Hex((uint32_t)(first + 1 + second)) +
                                      "): a program that carries a stub, such as capsel-sfx?");
    if (record.completeMark != 0 || record.zipStart != 0) throw NotAStubError(name, finished);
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

// The program of a --run command, with "\\" separators.
std::string RunProgram(const std::string& command) {
    char program[kTextLimits[0] + 1];
    SplitRunCommand(command.c_str(), program, sizeof program);
    return program;
}

// The entry that a --run program names, as the self-extractor matches them
// (Windows names ignore case; "/" and "\\" alike); null when there is none.
const ZipEntry* FindRunEntry(const ZipArchive& archive, const std::string& program) {
    for (const ZipEntry& e : archive.entries) {
        std::string name = NameTheStubUses(e, nullptr);
        std::replace(name.begin(), name.end(), '/', '\\');
        if (name.size() == program.size() &&
            std::equal(name.begin(), name.end(), program.begin(), [](char a, char b) {
                return tolower((unsigned char)a) == tolower((unsigned char)b);
            }))
            return &e;
    }
    return nullptr;
}

const uint32_t kUnixTypeMask = 0170000, kUnixSymlink = 0120000;

bool IsFolderName(const std::string& name) {
    return IsSeparator(name.back());
}

const char* UnsafeNameReason(NameProblem problem) {
    switch (problem) {
    case kNameHasColon:
        return "holds a drive or a ':'";
    case kNameHasParent:
        return "has a '..' component";
    case kNameHasDeviceName:
        return "names a reserved device (such as CON or AUX)";
    default:
        return "is unsafe";
    }
}

// Why the self-extractor cannot unpack an LZMA entry, if it cannot: its
// header must be whole, its properties valid and the window its stream asks
// for no larger than the one the self-extractor allocates. An encrypted
// entry's header is not readable here; the run checks it.
std::string LzmaEntryProblem(InputFile& zip, const ZipEntry& e) {
    if (e.Encrypted()) return "";
    uint8_t header[kLzmaHeaderSize];
    if (e.compressedSize < kLzmaHeaderSize) return "its LZMA header is cut short";
    zip.ReadAt(e.dataOffset, header, sizeof header);
    LzmaProperties properties;
    if (Le16(header + kLzmaHeaderPropertiesSize) != kLzmaPropertiesSize ||
        !ReadLzmaProperties(header + kLzmaHeaderProperties, &properties))
        return "its LZMA header is not valid";
    if (LzmaWindowSize(properties, e.uncompressedSize) == 0)
        return "its LZMA dictionary (" + std::to_string(properties.dictionarySize) +
               " bytes) is larger than the " + std::to_string(kLzmaDictionaryLimit) +
               " the self-extractor allocates";
    return "";
}

std::vector<std::string> WarningsFor(const BuildOptions& o, const ZipArchive& archive,
                                     InputFile& zip) {
    std::vector<std::string> warnings;
    // The entries met so far by the hash of their landing key: a few bytes
    // each, however many entries there are. A candidate's key is made again
    // to compare.
    std::unordered_multimap<size_t, size_t> landed;
    std::hash<std::u32string> hash;
    for (const ZipEntry& e : archive.entries) {
        bool utf8 = false;
        const std::string name = NameTheStubUses(e, &utf8);
        const std::string who = "entry " + QuotedName(name);
        if (e.method != kMethodStored && e.method != kMethodDeflate && e.method != kMethodLzma)
            warnings.push_back(who + " is compressed with " + MethodName(e.method) +
                               ", which the self-extractor cannot unpack (stored, deflate and "
                               "lzma only)");
        else if (e.method == kMethodLzma)
            if (std::string why = LzmaEntryProblem(zip, e); !why.empty())
                warnings.push_back(who + " is compressed with lzma, but " + why +
                                   "; the self-extractor will refuse it and stop there");
        if (e.Encrypted() && ((e.flags | e.localFlags) & kStrongEncryptionFlag))
            warnings.push_back(who + " uses strong encryption, which the self-extractor cannot "
                                     "decrypt (traditional Zip encryption only)");
        NameProblem problem = CheckNameSafety(name.data(), (uint32_t)name.size());
        if (utf8 && !IsUtf8(name))
            warnings.push_back(who + " is marked as UTF-8, but its name is not valid UTF-8; the "
                                     "self-extractor will refuse it and stop there");
        else if (problem != kNameSafe)
            warnings.push_back(who + ": the name " + UnsafeNameReason(problem) +
                               "; the self-extractor will refuse it and stop there");
        else if (std::string why = WindowsNameProblem(name, o.folderNames); !why.empty())
            warnings.push_back(who + ": the name " + why);
        if ((e.versionMadeBy >> 8) == kHostUnix &&
            ((e.externalAttributes >> 16) & kUnixTypeMask) == kUnixSymlink)
            warnings.push_back(who + " is a symbolic link; the self-extractor writes it as a small "
                                     "file holding the link's target");
        // Left unmarked by --names auto: the archive was not made on a Unix host.
        if (o.names == NameMarking::Auto && !utf8 && HasNonAscii(name) && IsUtf8(name))
            warnings.push_back(who + " has a name that looks like UTF-8 but is not marked so; the "
                                     "self-extractor writes it in the system's code page (--names "
                                     "utf8 marks it)");
        const std::u32string key = LandingKey(name, utf8);
        const size_t keyHash = hash(key);
        std::string first;
        bool landedBefore = false;
        for (auto [it, end] = landed.equal_range(keyHash); it != end && !landedBefore; ++it) {
            bool firstUtf8 = false;
            first = NameTheStubUses(archive.entries[it->second], &firstUtf8);
            landedBefore = LandingKey(first, firstUtf8) == key;
        }
        if (!landedBefore)
            landed.emplace(keyHash, (size_t)(&e - archive.entries.data()));
        else if (!(IsFolderName(name) && IsFolderName(first)))
            warnings.push_back(who + " lands on the same file as entry " + QuotedName(first) +
                               " (Windows names ignore case); the self-extractor will ask "
                               "whether to overwrite the file it has just written");
    }
    if ((o.introYesNo || o.introOkCancel) && o.intro.empty())
        warnings.push_back("the intro buttons have no effect without an intro message");
    if (!o.run.empty() && !FindRunEntry(archive, RunProgram(o.run)))
        warnings.push_back("--run program " + QuotedName(RunProgram(o.run)) +
                           " is not an entry of the archive; the self-extractor starts "
                           "only a program that its run unzips, so it will not start it");
    return warnings;
}

// The size of the image with the whole archive in it.
uint64_t OneImageSize(const ZipArchive& archive, uint64_t zipStart) {
    uint64_t at = zipStart + kEndRecordSize + archive.comment.size();
    std::vector<uint8_t> central;
    for (const ZipEntry& e : archive.entries) {
        at += LocalRecordSize(e);
        central.clear();
        AppendCentralHeader(central, e, 0, 0);
        at += central.size();
    }
    return at;
}

} // namespace

// What keeps the --run program from starting where Smart App Control or
// SmartScreen decide: no signature, or one that does not hold. Empty when it
// is signed, or cannot be looked at (encrypted).
std::string RunSignatureWarning(InputFile& zip, const ZipArchive& archive, const std::string& run) {
    const std::string program = RunProgram(run);
    const ZipEntry* e = FindRunEntry(archive, program);
    if (!e) return "";
    const PayloadEntry p = ExamineEntry(zip, *e);
    const std::string who = "--run program " + QuotedName(program);
    const char* why = "Smart App Control and SmartScreen may block an unsigned program started "
                      "from a temporary folder";
    if (p.kind == PayloadEntry::NotProgram)
        return who +
               " is no Windows program (no PE headers), so it carries no Authenticode "
               "signature; " +
               why;
    if (p.kind != PayloadEntry::Program || p.signature == PayloadEntry::Matches) return "";
    if (p.signature == PayloadEntry::Unsigned)
        return who + " is not signed: " + why + "; sign it before it is packed";
    return who + " has a signature that does not hold (" + p.problem +
           "), so Windows takes it for unsigned: " + why;
}

const char kDedupeWithSplit[] = "--dedupe does not combine with --split: a duplicate names an "
                                "earlier entry by its place, which may lie in another volume";

const char kDedupeWithSpan[] = "--dedupe does not combine with --span: a duplicate names an "
                               "earlier entry by its place, which in a set may lie on another "
                               "disk";

bool FolderNamesVariables(const std::string& folder) {
    size_t at = 0, count = 0;
    while ((at = folder.find('%', at)) != std::string::npos) {
        size_t end = folder.find('%', at + 1);
        if (end == std::string::npos)
            throw ToolError("--folder has a lone \"%\"; name a variable as %NAME%");
        if (end == at + 1)
            throw ToolError("--folder has \"%%\", a variable without a name; name one as %NAME%");
        if (end - at - 1 > kLongestVariableName)
            throw ToolError("--folder names a variable of " + std::to_string(end - at - 1) +
                            " characters (" + QuotedName(folder.substr(at, end - at + 1)) +
                            "); the self-extractor expands names of at most " +
                            std::to_string(kLongestVariableName));
        count++;
        at = end + 1;
    }
    return count != 0;
}

std::vector<uint8_t> MakeTextBlock(const BuildOptions& o) {
    std::vector<uint8_t> block;
    for (int i = 0; i < 5; i++) {
        const std::string& text = o.*kTextFields[i].text;
        const char* option = kTextFields[i].option;
        if (text.find('\0') != std::string::npos)
            throw ToolError(std::string(option) + " text must not contain a NUL byte");
        // The stub keeps the run command in a buffer of the folder's size.
        const uint32_t limit = i == 1 ? kTextLimits[0] : kTextLimits[i];
        if (limit && text.size() > limit)
            throw ToolError(std::string(option) + " text has " + std::to_string(text.size()) +
                            " characters; the self-extractor takes at most " +
                            std::to_string(limit));
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    if (block.size() > kTextBlockMax)
        throw ToolError("the texts take " + std::to_string(block.size()) +
                        " bytes with their terminators; the text block holds at most " +
                        std::to_string(kTextBlockMax));
    return block;
}

std::vector<uint8_t> ReadStub(InputFile& stub) {
    return AboutFile(stub.Path(), [&] {
        if (stub.Size() > kStubSizeLimit)
            throw ToolError("the stub has " + std::to_string(stub.Size()) +
                            " bytes; a self-extractor stub has at most " +
                            std::to_string(kStubSizeLimit));
        return stub.ReadUpTo(0, (size_t)stub.Size());
    });
}

ImageBuilder::ImageBuilder(InputFile& stubFile, InputFile& zipFile, const BuildOptions& options)
    : ImageBuilder(stubFile.Path(), ReadStub(stubFile), zipFile, options) {}

ImageBuilder::ImageBuilder(const std::string& stubName, std::vector<uint8_t> stub,
                           InputFile& zipFile, const BuildOptions& options)
    : zipFile_(zipFile), options_(options), stub_(std::move(stub)) {
    if (options.introYesNo && options.introOkCancel)
        throw ToolError("--intro-yes-no and --intro-ok-cancel exclude each other");
    if (options.runWait && options.run.empty()) throw ToolError("--run-wait needs --run");
    if (options.tempFolder && options.run.empty()) throw ToolError("--temp needs --run");
    if (options.dedupe && options.span) throw ToolError(kDedupeWithSpan);
    if (options.tempFolder && !options.folder.empty())
        throw ToolError("--temp extracts into a new temporary folder; it takes no --folder");
    const std::string program = RunProgram(options.run);
    if (!options.run.empty() &&
        (program.empty() || IsSeparator(program[0]) || !IsSafeProgramName(program.c_str())))
        throw ToolError("--run program " + QuotedName(program) +
                        " must be a path inside the folder: no \"..\", drive, \":\", leading "
                        "separator or device name");
    textBlock_ = MakeTextBlock(options);
    const ResourceChoices choices = ChooseResources(options.resources);
    AboutFile(stubName, [&] {
        if (stub_.size() < 2 || stub_[0] != 'M' || stub_[1] != 'Z')
            throw NotAStubError(stubName, "it is not a Windows executable (no MZ header)");
        headers_ = ReadPeHeaders(stub_);
        recordOffset_ = LocateRecord(stubName, stub_, headers_);
        memcpy(&config_, stub_.data() + recordOffset_, sizeof config_);
        PlanOverlay(stub_, headers_); // the stub's own refusals come first
        stub_ = RebuildResources(stub_, headers_, choices);
        headers_ = ReadPeHeaders(stub_);
        if (FindMarker(stub_.data(), (uint32_t)stub_.size()) != (int32_t)recordOffset_ ||
            FindMarker(stub_.data() + recordOffset_ + 1,
                       (uint32_t)(stub_.size() - recordOffset_ - 1)) >= 0)
            throw ToolError("the resources hold the configuration record's marker, which the "
                            "stub's own checks would take for the record");
        textBlockOffset_ = PlanOverlay(stub_, headers_);
    });

    std::string runWarning;
    AboutFile(zipFile.Path(), [&] {
        archive_ = ReadZipArchive(zipFile);
        ClampEntryTimes(archive_, options.sourceDate);
        // Before --dedupe empties the entries that repeat others.
        if (!options.run.empty()) runWarning = RunSignatureWarning(zipFile, archive_, options.run);
        // Readers that search for the end record from the file's end (this
        // tool's passes over zeros and a certificate table after it) could
        // take a record inside the comment for the archive's end.
        if (HoldsEndSignature(archive_.comment))
            throw ToolError("the archive comment holds an end record signature (PK\\5\\6), "
                            "which readers of the image could take for the archive's end");
        marked_ = MarkUtf8Names(archive_, options.names);
        uint64_t total = 0;
        for (const ZipEntry& e : archive_.entries)
            total += e.uncompressedSize;
        if (total >> 48)
            throw ToolError("the entries hold " + std::to_string(total) +
                            " bytes uncompressed; the self-extractor counts at most 2^48 - 1");
        // The meter counts the duplicates' bytes: they are written too. A
        // total of 4 GiB or more makes a Zip64 image, below.
        config_.totalUncompressed = (uint32_t)total;
        config_.totalUncompressedHigh = (uint16_t)(total >> 32);
        if (options.dedupe) {
            duplicates_ = FindDuplicateEntries(archive_, zipFile);
            MakeDuplicateEntries(archive_, duplicates_);
        }
    });

    uint64_t zipStart = (uint64_t)textBlockOffset_ + textBlock_.size();
    uint64_t oneImage = OneImageSize(archive_, zipStart);
    bool split = options.split && oneImage > options.split;
    // A set beside the image takes Zip64 sizes (its offsets lie within
    // volumes of at most 4 GiB), not a count past the classic field's.
    bool zip64Sizes = std::any_of(archive_.entries.begin(), archive_.entries.end(),
                                  [](const ZipEntry& e) { return e.Zip64Sizes(); });
    if (split && archive_.entries.size() >= kZip64CountMarker)
        throw ToolError("--split writes no Zip64 end record: the archive has 65535 entries or "
                        "more");
    if (options.span && (archive_.entries.size() >= kZip64CountMarker || zip64Sizes))
        throw ToolError("--span writes no Zip64 records: the archive has 65535 entries or more, "
                        "or one of 4 GiB or more");
    if (split) {
        zipStart += kVolumeTableSize;
        imageSize_ = PlanVolumes(zipStart);
    } else if (options.span) {
        imageSize_ = PlanSet(zipStart);
    } else {
        if (!options.split && oneImage >= options.loaderLimit)
            throw ToolError("the image would be " + std::to_string(oneImage) +
                            " bytes; Windows does not start, and signing tools do not sign, an "
                            "executable of " +
                            std::to_string(options.loaderLimit) +
                            " bytes or more: --split SIZE (such as --split 1G) writes the archive "
                            "into volumes beside a smaller image");
        normal_ = PlanNormalZip(archive_, zipStart, options.sizeLimit);
        // The fields keep their size: the second plan only carries the offsets.
        if (!duplicates_.empty()) {
            PlaceDuplicateEntries(archive_, duplicates_, normal_.localOffsets, zipStart);
            normal_ = PlanNormalZip(archive_, zipStart, options.sizeLimit);
        }
        imageSize_ = zipStart + normal_.size;
    }
    image_.assign(stub_.begin(), stub_.begin() + textBlockOffset_);
    if (options.sourceDate.set)
        Set32(image_.data() + headers_.ntOffset + kFileHeaderOffset + kTimeDateStampField,
              (uint32_t)options.sourceDate.seconds);
    if (imageSize_ > options.sizeLimit)
        throw ToolError("the image would be too large: it would end beyond " +
                        std::to_string(options.sizeLimit) + " bytes");

    config_.zipStart = (uint32_t)zipStart;
    config_.textBlockOffset = textBlockOffset_;
    config_.endRecordOffset = (uint32_t)normal_.endRecordOffset;
    config_.flags = FlagsFor(options_, archive_);
    // Only an archive with Zip64 records, or a total the 32-bit field cannot
    // hold, makes a Zip64 image; any other is the image it always was.
    if (options_.volumesBeside && (zip64Sizes || config_.totalUncompressedHigh != 0)) {
        config_.flags |= Zip64Records;
    } else if (normal_.zip64 || config_.totalUncompressedHigh != 0) {
        if (options_.span)
            throw ToolError("--span writes no Zip64 records: the entries hold 4 GiB or more "
                            "uncompressed");
        config_.flags |= Zip64Records;
        config_.endRecordOffset = kZip64EndRecordDecoy;
        config_.endRecordOffset64 = normal_.endRecordOffset;
    }
    // A set's end record lies on its last disk: there is nothing to check.
    if (options_.span) config_.endRecordOffset = 0;
    config_.completeMark = kConfigCompleteMark;
    config_.entryPoint = headers_.entryPoint;
    config_.stubCrc = 0;
    BuildCrcTable();

    // Without CrcSkipsPeHeaders the header checksum lies inside the CRC region
    // and could not be set afterwards, so it is cleared (the loader does not
    // check it for programs).
    if (!options.crcSkipsPeHeaders)
        Set32(image_.data() + headers_.optionalOffset + kPeChecksumField, 0);
    image_.insert(image_.end(), textBlock_.begin(), textBlock_.end());

    // A CRC of 0 would switch the check off; a reserved byte of the record,
    // which the CRC covers, then takes another value.
    for (int attempt = 0; attempt < 2 && config_.stubCrc == 0; attempt++) {
        if (attempt > 0) config_.reserved3[0] ^= 1;
        memcpy(image_.data() + recordOffset_, &config_, sizeof config_);
        std::vector<uint8_t> region = image_;
        if (FindMarker(region.data(), config_.zipStart) != (int32_t)recordOffset_ ||
            !ComputeStubCrc(region.data(), config_.zipStart, config_.flags, &config_.stubCrc))
            throw ToolError("internal error: the stub CRC cannot be computed over the image");
    }
    Set32(image_.data() + recordOffset_ + offsetof(SfxConfig, stubCrc), config_.stubCrc);
    warnings_ = WarningsFor(options, archive_, zipFile_);
    if (!runWarning.empty()) warnings_.push_back(runWarning);
}

uint64_t ImageBuilder::PlanVolumes(uint64_t zipStart) {
    uint64_t size = options_.split;
    if (size < options_.smallestVolume || size > 0xFFFFFFFFu)
        throw ToolError("--split " + std::to_string(size) + " is out of range: a volume has from " +
                        std::to_string(options_.smallestVolume) + " to 4294967295 bytes");
    if (options_.dedupe) throw ToolError(kDedupeWithSplit);
    layout_.span = size;
    layout_.firstStart = zipStart;
    layout_.firstEnd = size;
    layout_.padToSpan = true;
    layout_.option = "--split";
    if (zipStart + FirstRecordsSize(archive_) > size)
        throw ToolError("--split " + std::to_string(size) +
                        " is too small: the image must hold the self-extractor with its text "
                        "block and the first local header, " +
                        std::to_string(zipStart + FirstRecordsSize(archive_)) + " bytes");
    set_ = PlanSpannedZip(archive_, layout_);
    options_.span = size;
    options_.diskFilesExe = true;
    options_.volumesBeside = true;
    // The volume table closes the text block: the count and the sizes.
    uint8_t table[kVolumeTableSize];
    Set16(table, (uint16_t)set_.disks);
    Set32(table + 2, (uint32_t)size);
    Set32(table + 6, (uint32_t)set_.fileSizes.back());
    textBlock_.insert(textBlock_.end(), table, table + sizeof table);
    if (textBlock_.size() > kTextBlockMax)
        throw ToolError("the texts leave no room in the text block for the table of volumes "
                        "that --split adds (" +
                        std::to_string(kVolumeTableSize) + " bytes); shorten them");
    return set_.fileSizes[0];
}

uint64_t ImageBuilder::PlanSet(uint64_t zipStart) {
    uint64_t span = options_.span;
    if (span > 0xFFFFFFFFu)
        throw ToolError("--span " + std::to_string(span) +
                        " is too large: a disk's file is read with 32-bit offsets");
    uint64_t first = FirstRecordsSize(archive_);
    // Disk 1 holds the self-extractor with its text block and the first local
    // header. With ".EXE" naming they share one file, the Zip data being the
    // program's overlay, which ends where disk 1's share of the data does;
    // with ".ZIP" naming they are two files that both count against the span.
    layout_.span = span;
    layout_.firstStart = options_.diskFilesExe ? zipStart : 0;
    layout_.firstEnd = options_.diskFilesExe ? span : span > zipStart ? span - zipStart : 0;
    uint64_t needed = zipStart + first;
    if (span < needed)
        throw ToolError("--span " + std::to_string(span) +
                        " is too small: disk 1 must hold the self-extractor with its text block "
                        "(" +
                        std::to_string(zipStart) +
                        " bytes) and the first local header; "
                        "it needs at least " +
                        std::to_string(needed));
    set_ = PlanSpannedZip(archive_, layout_);
    return options_.diskFilesExe ? set_.fileSizes[0] : zipStart;
}

void ImageBuilder::FinishChecksum(OutputFile& out, PeChecksum& checksum) {
    if (!options_.crcSkipsPeHeaders) return;
    uint8_t sum[4];
    Set32(sum, checksum.Value());
    out.WriteAt(headers_.ntOffset + kOptionalHeaderOffset + kPeChecksumField, sum, sizeof sum);
}

void ImageBuilder::Write(OutputFile& out, const std::function<void(uint64_t written)>& progress) {
    PeChecksum checksum(headers_.ntOffset);
    auto write = [&](const uint8_t* data, size_t count) {
        out.Write(data, count);
        checksum.Add(data, count);
        if (progress) progress(out.Position());
    };
    write(image_.data(), image_.size());
    WriteNormalZip(archive_, normal_, zipFile_, write);
    if (out.Position() != imageSize_)
        throw ToolError("internal error: the image has not the size that was planned");
    FinishChecksum(out, checksum);
}

void ImageBuilder::WriteSet(OutputFile& out,
                            const std::function<OutputFile&(unsigned disk)>& openDisk) {
    PeChecksum checksum(headers_.ntOffset);
    bool exe = options_.diskFilesExe;
    OutputFile* disk = exe ? &out : &openDisk(1);
    bool inImage = exe; // the checksum follows the program's bytes only
    auto write = [&](const uint8_t* data, size_t count) {
        disk->Write(data, count);
        if (inImage) checksum.Add(data, count);
    };
    auto finish = [&](OutputFile& file) {
        if (file.Position() != imageSize_)
            throw ToolError("internal error: the image has not the size that was planned");
        FinishChecksum(file, checksum);
    };
    if (exe) {
        write(image_.data(), image_.size());
    } else {
        out.Write(image_.data(), image_.size());
        checksum.Add(image_.data(), image_.size());
        finish(out);
    }
    auto next = [&](unsigned n) {
        if (inImage) finish(*disk);
        inImage = false;
        disk = &openDisk(n);
    };
    WriteSpannedZip(archive_, set_, layout_, zipFile_, write, next);
    if (inImage) finish(*disk);
}
