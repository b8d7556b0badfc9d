/*
 * Turns build options and the planned archive into the configuration record's flag bits, and turns
 * flag bits back into names. Each row of one table pairs a bit and its label with a predicate.
 * FlagsFor asks every predicate and ORs in the bits of those that answer true. FlagNames walks the
 * same rows to name the bits, so both directions share a single list and its order.
 */
#include "tools/capsel-sfx/sfx/image_fields.h"

#include <stdio.h>

namespace {

// True as soon as any entry is encrypted; an archive with no entries gives false.
bool Encrypted(const ZipArchive& archive) {
    for (const ZipEntry& e : archive.entries)
        if (e.Encrypted()) return true;
    return false;
}

// True as soon as any entry uses the LZMA method; an empty archive gives false.
bool HasLzma(const ZipArchive& archive) {
    for (const ZipEntry& e : archive.entries)
        if (e.method == kMethodLzma) return true;
    return false;
}

} // namespace

// Row order is the order in which FlagNames lists labels. DiskFilesNamedExe and VolumesBesideImage
// answer true only when span is nonzero, so without a span those options leave no bit.
// IntroAsksToContinue answers true for either intro kind, so introOkCancel alone sets both
// IntroAsksToContinue and IntroOkCancel.
const FlagField kFlagFields[] = {
    {OverwriteWithoutPrompt, "OverwriteWithoutPrompt",
     [](const BuildOptions& o, const ZipArchive&) { return o.overwrite; }},
    {CaptionInTextBlock, "CaptionInTextBlock",
     [](const BuildOptions& o, const ZipArchive&) { return o.captionGiven; }},
    {PasswordProtected, "PasswordProtected",
     [](const BuildOptions&, const ZipArchive& a) { return Encrypted(a); }},
    {AutoUnzip, "AutoUnzip", [](const BuildOptions& o, const ZipArchive&) { return o.autoUnzip; }},
    {CrcSkipsPeHeaders, "CrcSkipsPeHeaders",
     [](const BuildOptions& o, const ZipArchive&) { return o.crcSkipsPeHeaders; }},
    {MultiDiskSet, "MultiDiskSet",
     [](const BuildOptions& o, const ZipArchive&) { return o.span != 0; }},
    {DiskFilesNamedExe, "DiskFilesNamedExe",
     [](const BuildOptions& o, const ZipArchive&) { return o.span != 0 && o.diskFilesExe; }},
    {CaptionAsWindowTitle, "CaptionAsWindowTitle",
     [](const BuildOptions& o, const ZipArchive&) { return o.captionTitle; }},
    {IntroAsksToContinue, "IntroAsksToContinue",
     [](const BuildOptions& o, const ZipArchive&) { return o.introYesNo || o.introOkCancel; }},
    {IntroOkCancel, "IntroOkCancel",
     [](const BuildOptions& o, const ZipArchive&) { return o.introOkCancel; }},
    {Silent, "Silent", [](const BuildOptions& o, const ZipArchive&) { return o.silent; }},
    {FolderHasVariables, "FolderHasVariables",
     [](const BuildOptions& o, const ZipArchive&) { return FolderNamesVariables(o.folder); }},
    {NoArchiverButton, "NoArchiverButton",
     [](const BuildOptions& o, const ZipArchive&) { return o.noArchiverButton; }},
    {RunAfterExtract, "RunAfterExtract",
     [](const BuildOptions& o, const ZipArchive&) { return !o.run.empty(); }},
    {RunWaits, "RunWaits", [](const BuildOptions& o, const ZipArchive&) { return o.runWait; }},
    {TempFolder, "TempFolder",
     [](const BuildOptions& o, const ZipArchive&) { return o.tempFolder; }},
    {RecreateDuplicates, "RecreateDuplicates",
     [](const BuildOptions& o, const ZipArchive&) { return o.dedupe; }},
    // The archive as the builder plans it decides (ImageBuilder sets the bit).
    {Zip64Records, "Zip64Records", [](const BuildOptions&, const ZipArchive&) { return false; }},
    {LzmaEntries, "LzmaEntries",
     [](const BuildOptions&, const ZipArchive& a) { return HasLzma(a); }},
    {VolumesBesideImage, "VolumesBesideImage",
     [](const BuildOptions& o, const ZipArchive&) { return o.span != 0 && o.volumesBeside; }},
};
// Counted from the array's own size, so a row added above is counted without further change.
const size_t kFlagFieldCount = sizeof kFlagFields / sizeof kFlagFields[0];

// The second string is the program to start (read only with RunAfterExtract).
const TextField kTextFields[5] = {
    {"folder", "--folder", &BuildOptions::folder}, {"run", "--run", &BuildOptions::run},
    {"intro", "--intro", &BuildOptions::intro},    {"caption", "--caption", &BuildOptions::caption},
    {"info", "--info", &BuildOptions::info},
};

uint32_t FlagsFor(const BuildOptions& options, const ZipArchive& archive) {
    uint32_t flags = 0;
    // Each predicate is called once, in table order; rows sharing a bit would simply OR into the
    // same bit.
    for (const FlagField& f : kFlagFields)
        if (f.set(options, archive)) flags |= f.bit;
    return flags;
}

std::string FlagNames(uint32_t flags) {
    std::string names;
    for (const FlagField& f : kFlagFields) {
        if (!(flags & f.bit)) continue;
        names += names.empty() ? "" : " ";
        names += f.label;
        // Clearing each named bit leaves only the bits no row names for the tail below; if two
        // rows shared a bit, only the first row's label would show.
        flags &= ~f.bit;
    }
    if (flags) {
        char rest[32];
        // The leading space appears only after at least one label. With it, the text fits easily
        // in 32 bytes: 15 characters, up to 8 hex digits, the closing parenthesis and the
        // terminator.
        snprintf(rest, sizeof rest, "%s(other bits 0x%X)", names.empty() ? "" : " ", flags);
        names += rest;
    }
    // Zero flags give "(none)" rather than an empty string.
    return names.empty() ? "(none)" : names;
}
