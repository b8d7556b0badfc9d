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
