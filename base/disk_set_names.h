// How a multi-disk set names its parts, for the engine that reads a set and
// the programs that write and list one. A disk's volume label is the prefix, a
// space and the disk's number in three digits ("PKBACK# 001" for disk 1); the
// set's files are the image's name with the extension ".EXE" or ".ZIP".
#pragma once
#include <stdint.h>

// The label's prefix and the two extensions, one block in the stub's data.
inline constexpr char kSetTexts[] = "PKBACK#\0.EXE\0.ZIP";
const uint32_t kLabelPrefixLength = 7;
const uint32_t kExeAt = 8, kZipAt = 13;
const uint32_t kLabelDigits = 3;
// The most disks a set may have: as many as the label's digits can number.
const unsigned kMaxDisks = 999;

inline const char* LabelPrefix() {
    return kSetTexts;
}
// The extension of the set's files: ".EXE" (exeNames) or ".ZIP".
inline const char* SetFileExtension(bool exeNames) {
    return kSetTexts + (exeNames ? kExeAt : kZipAt);
}

// A set whose disks are files beside the image (VolumesBesideImage): disk 1 is
// the image itself, disk n (from 2) the image's name with the extension "."
// and n in three digits, setup.002 beside setup.exe. The extension, with its
// terminator, into out (at least kVolumeExtensionSize bytes).
const uint32_t kVolumeExtensionSize = 5;
inline void VolumeExtension(char* out, unsigned disk) {
    out[0] = '.';
    out[1] = (char)('0' + disk / 100 % 10);
    out[2] = (char)('0' + disk / 10 % 10);
    out[3] = (char)('0' + disk % 10);
    out[4] = 0;
}
// The smallest volume --split takes: a volume must hold the largest record
// header that is never cut.
const uint64_t kSmallestVolume = 64u << 10;
