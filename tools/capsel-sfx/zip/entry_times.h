// Entry times as the archive records them, and the moment a reproducible
// build clamps them to: an entry newer than that moment takes it, and the
// times are written in UTC, so that neither the files' own times nor the
// build machine's time zone reach the image.
#pragma once
#include <stdint.h>
#include <time.h>

#include <string>

#include "tools/capsel-sfx/zip/zip_entry.h"

struct SourceDate {
    bool set = false;
    int64_t seconds = 0; // since 1970-01-01 00:00:00 UTC
};

// The latest moment a clamp takes: the PE header's timestamp is 32-bit.
const int64_t kLatestSourceDate = 0xFFFFFFFFll;

// The environment variable of the reproducible-builds convention: seconds
// since 1970 as decimal digits.
extern const char kSourceDateEpochVariable[];

// --mtime's text as a moment: seconds since 1970 ("1700000000", also
// "@1700000000"), a UTC date "2024-05-01" (its midnight) or a UTC date and
// time "2024-05-01T12:30:00" (a space for the "T" and a final "Z" are taken
// too). False for anything else and for moments outside 1970 to 2106.
bool ParseMoment(const std::string& text, int64_t* seconds);

// Takes the moment from SOURCE_DATE_EPOCH's `value` (null when it is not
// set) unless `date` is set already (by --mtime); empty when that is fine,
// else why the value is refused.
std::string TakeSourceDateEpoch(const char* value, SourceDate* date);

// The DOS time and date of a file time, in local time (the self-extractor
// sets them back as local time) or, for a reproducible build, in UTC;
// clamped to the years DOS dates hold.
void DosTimeOf(time_t t, uint16_t* dosTime, uint16_t* dosDate, bool utc = false);

// Brings every time of the archive's entries that lies after `date` down to
// it: the DOS times of the central and the local headers (`date` in UTC) and
// the times of the extra fields that carry them (extended timestamp, NTFS,
// the old Unix field). Nothing else changes and no field changes its size.
void ClampEntryTimes(ZipArchive& archive, const SourceDate& date);
