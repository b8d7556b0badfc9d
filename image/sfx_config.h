// The 60-byte configuration record that the builder patches into the stub's
// initialised data, and the flag bits it carries.
#pragma once
#include <stdint.h>

#pragma pack(push, 1)
// What the builder writes into completeMark when it has finished the image
// (the stub takes any non-zero value).
const uint16_t kConfigCompleteMark = 0xFFFF;

struct SfxConfig {
    char marker[8];           // "KDW\x01sfx\x02"
    uint32_t stubCrc;         // CRC-32 of the stub region with this field as zero; 0 = no check
    uint32_t zipStart;        // first byte of the archive; end of the text block
    uint32_t textBlockOffset; // 0 = no text block
    uint32_t endRecordOffset; // the archive's end record; 0 = no check
    uint32_t totalUncompressed;
    uint32_t flags;
    // The stub's version, major to tweak, as linked; the stub never reads it,
    // capsel-sfx info shows it. Zero in stubs older than the field.
    uint16_t stubVersion[4];
    uint8_t reserved1[2];
    uint16_t completeMark; // kConfigCompleteMark once the builder has finished the image
    // With Zip64Records (zero otherwise): bits 32 to 47 of the total, whose
    // low half is totalUncompressed, and the end record's 64-bit offset, which
    // stands for endRecordOffset (see kZip64EndRecordDecoy).
    uint16_t totalUncompressedHigh;
    uint64_t endRecordOffset64;
    uint32_t entryPoint; // AddressOfEntryPoint the image's NT header must carry
    uint8_t reserved3[2];
};
#pragma pack(pop)

static_assert(sizeof(SfxConfig) == 60, "SfxConfig is a 60-byte record");

const char kSfxMarker[8] = {'K', 'D', 'W', '\x01', 's', 'f', 'x', '\x02'};

enum SfxFlag : uint32_t {
    OverwriteWithoutPrompt = 0x2,
    CaptionInTextBlock = 0x10,
    PasswordProtected = 0x100,
    AutoUnzip = 0x200,
    CrcSkipsPeHeaders = 0x800,
    MultiDiskSet = 0x1000,
    DiskFilesNamedExe = 0x8000,
    CaptionAsWindowTitle = 0x40000,
    IntroAsksToContinue = 0x80000,
    IntroOkCancel = 0x100000,
    Silent = 0x1000000, // no window at all; every box goes to the log, if any
    // The folder of the text block names environment variables as %NAME%.
    FolderHasVariables = 0x2000000,
    // The dialog has no "Run Capsel" button.
    NoArchiverButton = 0x4000000,
    // An entry with the duplicate field (zip_records.h) is written again from
    // the earlier entry it names; without the bit it is the empty file it
    // claims to be.
    RecreateDuplicates = 0x8000000,
    // The archive carries Zip64 records: 64-bit sizes in extra fields, the
    // Zip64 end record and its locator in front of the end record.
    Zip64Records = 0x10000000,
    // With MultiDiskSet and DiskFilesNamedExe: the set's later disks are files
    // beside the image, named after it with the disk's number as extension
    // (NAME.002, NAME.003, ...), found by name with no disk prompt and no
    // volume label; the text block's volume table gives their count and sizes.
    VolumesBesideImage = 0x20000000,
    // Some entry is LZMA (method 14); without the bit the run refuses such an
    // entry as it refuses any method it does not know.
    LzmaEntries = 0x40000000,
    RunAfterExtract = 0x200000, // the text block's second string names a program to start
    RunWaits = 0x400000,        // wait for it and exit with its code
    // Extract unattended into a fresh folder under the user's temporary folder,
    // run the program, wait for it, then remove the folder with all it holds.
    TempFolder = 0x800000,
};

// A Zip64 image's endRecordOffset names the image's second byte, the "Z" of
// "MZ", where no end record can stand: a stub that does not know Zip64Records
// fails its end-record check there (message 39) before it reads any entry,
// rather than misread 64-bit fields; stubs that know the bit check
// endRecordOffset64 instead.
const uint32_t kZip64EndRecordDecoy = 1;

// The sum of the entries' uncompressed sizes, and the end record's offset,
// whichever fields of the record hold them.
inline uint64_t TotalUncompressed(const SfxConfig& c) {
    uint64_t high = c.flags & Zip64Records ? c.totalUncompressedHigh : 0;
    return high << 32 | c.totalUncompressed;
}
inline uint64_t EndRecordOffset(const SfxConfig& c) {
    return c.flags & Zip64Records ? c.endRecordOffset64 : c.endRecordOffset;
}

// The record in force: the stub's own, statically initialised with the marker;
// in capsel-sfx and the tests the one read from an image.
extern SfxConfig sfxConfig;
