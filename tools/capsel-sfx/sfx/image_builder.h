// Making a self-extractor image from the stub and a Zip archive.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "base/disk_set_names.h"
#include "image/sfx_config.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/pe/resource_options.h"
#include "tools/capsel-sfx/zip/dedupe_entry.h"
#include "tools/capsel-sfx/zip/disk_set_writer.h"
#include "tools/capsel-sfx/zip/entry_names.h"
#include "tools/capsel-sfx/zip/entry_times.h"
#include "tools/capsel-sfx/zip/zip_writer.h"

// Whether the folder names environment variables as %NAME%; a lone "%", an
// empty name ("%%") or one longer than the self-extractor expands is refused.
bool FolderNamesVariables(const std::string& folder);

struct BuildOptions {
    std::string folder;      // default destination folder
    std::string intro;       // message shown before the dialog; empty: none
    std::string caption;     // caption for the intro box and, on request, the dialog
    std::string info;        // text shown by the "-info" switch
    std::string run;         // program and arguments to start after extraction; empty: none
    bool runWait = false;    // RunWaits
    bool tempFolder = false; // TempFolder
    bool captionGiven = false;
    bool overwrite = false;        // OverwriteWithoutPrompt
    bool autoUnzip = false;        // AutoUnzip
    bool captionTitle = false;     // CaptionAsWindowTitle
    bool introYesNo = false;       // IntroAsksToContinue
    bool introOkCancel = false;    // IntroAsksToContinue | IntroOkCancel
    bool noArchiverButton = false; // NoArchiverButton
    bool crcSkipsPeHeaders = true;
    bool silent = false; // Silent
    // Later files with an earlier one's content become entries that the
    // self-extractor recreates from it (RecreateDuplicates).
    bool dedupe = false;
    bool strict = false; // warnings refuse the build
    // The names are files' own names (a folder build): a backslash in one is
    // a character of the name, not a separator.
    bool folderNames = false;
    NameMarking names = NameMarking::Auto;
    // A multi-disk set: bytes per disk (0: one image), and whether the disks'
    // archive files are named ".EXE" (disk 1's is the self-extractor itself)
    // or ".ZIP" (disk 1 carries the self-extractor beside its ".ZIP").
    uint64_t span = 0;
    bool diskFilesExe = true;
    // --split: the largest file to write. An archive that does not fit in one
    // image of that size becomes a set whose disks are files beside the image
    // (the builder then sets span and volumesBeside).
    uint64_t split = 0;
    bool volumesBeside = false;
    // The size from which an image without --split is refused: Windows'
    // loader and signing tools take executables below 2 GiB. Tests lower it.
    uint64_t loaderLimit = 1ull << 31;
    // The smallest --split the builder takes; the fuzzers' seeds lower it to
    // make sets of small inputs.
    uint64_t smallestVolume = kSmallestVolume;
    // The largest image the builder writes. Tests lower it to reach the
    // refusal without gigabytes of data.
    uint64_t sizeLimit = UINT64_MAX;
    // The icon, version information and execution level the image carries.
    ResourceOptions resources;
    // A reproducible build's moment: the entries' times are clamped to it
    // (entry_times.h) and the PE header's timestamp is set to it.
    SourceDate sourceDate;
};

// Why --dedupe and --span exclude each other, as both the command line and
// the builder refuse them.
extern const char kDedupeWithSpan[];
extern const char kDedupeWithSplit[];

// What keeps the --run program (of `run`, the command) from starting where
// Smart App Control or SmartScreen decide, read from its entry's bytes: no
// signature, one that does not hold, or no PE program at all. Empty when it
// is signed, is no entry, or cannot be looked at (encrypted).
std::string RunSignatureWarning(InputFile& zip, const ZipArchive& archive, const std::string& run);

// The five-string text block for these options; throws ToolError when a
// string or the block is over its limit.
std::vector<uint8_t> MakeTextBlock(const BuildOptions& options);

// The largest stub the builder takes: a stub is a small program, and the
// region its CRC covers is held in memory.
const uint64_t kStubSizeLimit = 16u << 20;

// The bytes of a stub file, refused when it is larger than any stub.
std::vector<uint8_t> ReadStub(InputFile& stub);

// Builds an image from a stub and an archive. The constructor reads and checks
// both and plans the image, so that a refusal (ToolError, naming the file it
// is about) comes before anything is written; Write then streams the image.
class ImageBuilder {
  public:
    ImageBuilder(InputFile& stub, InputFile& zip, const BuildOptions& options);
    // The same for a stub held in memory, `stubName` naming it in messages.
    ImageBuilder(const std::string& stubName, std::vector<uint8_t> stub, InputFile& zip,
                 const BuildOptions& options);
    // Things the stub will not do as the user expects, one per entry and
    // problem, entry names escaped.
    const std::vector<std::string>& Warnings() const { return warnings_; }
    // The names the builder marked as UTF-8 (see NameMarking).
    const std::vector<std::string>& MarkedNames() const { return marked_; }
    const SfxConfig& Config() const { return config_; }
    // With --dedupe: the entries written as duplicates of earlier ones.
    const std::vector<DuplicateLink>& Duplicates() const { return duplicates_; }
    uint32_t RecordOffset() const { return recordOffset_; }
    // `progress`, when given, hears the bytes written so far.
    void Write(OutputFile& out, const std::function<void(uint64_t written)>& progress = nullptr);

    // Whether the archive was split into volumes beside the image (--split).
    bool Split() const { return options_.volumesBeside; }
    // For a set: the number of disks and the size of each disk's archive
    // file. The size of the self-extractor: of a set, disk 1's file with
    // ".EXE" naming, the stub and its text block with ".ZIP" naming.
    const SpannedZip& Set() const { return set_; }
    uint64_t ImageSize() const { return imageSize_; }
    // Writes a set: `openDisk` answers the file for disk n's archive file
    // (numbered from 1); with ".ZIP" naming `out` receives the self-extractor.
    void WriteSet(OutputFile& out, const std::function<OutputFile&(unsigned disk)>& openDisk);

  private:
    uint64_t PlanSet(uint64_t zipStart);
    uint64_t PlanVolumes(uint64_t zipStart);
    void FinishChecksum(OutputFile& out, PeChecksum& checksum);

    InputFile& zipFile_;
    BuildOptions options_;
    std::vector<uint8_t> stub_;
    std::vector<uint8_t> textBlock_;
    PeHeaders headers_;
    SfxConfig config_{};
    uint32_t recordOffset_ = 0;
    uint32_t textBlockOffset_ = 0;
    ZipArchive archive_;
    NormalZip normal_;
    SpanLayout layout_;
    SpannedZip set_;
    std::vector<uint8_t> image_; // bytes 0 to zipStart - 1, final
    uint64_t imageSize_ = 0;
    std::vector<std::string> warnings_;
    std::vector<std::string> marked_;
    std::vector<DuplicateLink> duplicates_;
};
