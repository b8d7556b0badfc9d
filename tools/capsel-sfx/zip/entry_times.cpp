/*
 * Turns a chosen moment into a limit and clamps every entry time later than it. The moment comes
 * from SOURCE_DATE_EPOCH or from text given as seconds or a date. ClampEntryTimes converts it to a
 * DOS date and time in UTC and lowers later DOS times in both headers. It also lowers times in the
 * extended timestamp, old Unix and NTFS extra fields. Nothing changes unless the SourceDate is
 * set.
 */
#include "tools/capsel-sfx/zip/entry_times.h"

#include "base/little_endian.h"
#include "tools/capsel-sfx/host/terminal_text.h"

// Named in the message when the variable's value is rejected.
const char kSourceDateEpochVariable[] = "SOURCE_DATE_EPOCH";

namespace {

// Extra field tags that carry times.
const uint16_t kExtendedTimestampTag = 0x5455; // "UT": flags, then Unix times
const uint16_t kNtfsTag = 0x000A;              // reserved, then tagged attributes
const uint16_t kNtfsTimesAttribute = 1;        // modified, accessed, created
const uint16_t kOldUnixTag = 0x5855;           // "UX": accessed, modified, then ids
// 100 ns steps from 1601 to 1970.
const int64_t kFileTime1970 = 116444736000000000ll;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Counting years from March puts February last, so a leap day falls at a year's end. For
    // example, 1970-01-01 gives era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468
    // = 0.
    year -= month <= 2;
    // Floors the division for negative years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = (unsigned)(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

// Requires exactly `count` ASCII digits, and fails when the text is too short.
bool Digits(const std::string& text, size_t at, size_t count, unsigned* value) {
    if (at + count > text.size()) return false;
    *value = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + (unsigned)(text[i] - '0');
    }
    return true;
}

// At most 10 digits, so stoll cannot overflow. Callers check the range.
bool Seconds(const std::string& digits, int64_t* seconds) {
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *seconds = std::stoll(digits);
    return true;
}

bool DateAndTime(const std::string& text, int64_t* seconds) {
    unsigned year, month, day, hour = 0, minute = 0, second = 0;
    // Digits first proves 4 bytes exist, and the size check guards indexes 4 to 9.
    if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' ||
        !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day))
        return false;
    size_t end = 10;
    // Accepts "YYYY-MM-DD", or the date followed by 'T' or a space and "HH:MM:SS".
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || text.size() < 19 ||
            !Digits(text, 11, 2, &hour) || text[13] != ':' || !Digits(text, 14, 2, &minute) ||
            text[16] != ':' || !Digits(text, 17, 2, &second))
            return false;
        end = 19;
    }
    // Only a trailing "Z" may follow. Offsets from UTC are refused.
    if (end < text.size() && text.substr(end) != "Z") return false;
    // February is listed with 29 days, and the leap test below rejects the 29th in other years.
    static const unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return false;
    *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

uint32_t DosValue(uint16_t date, uint16_t time) {
    // The date sits in the high half, so comparing values orders by date, then time.
    return (uint32_t)date << 16 | time;
}

// The extra field's blocks whose tag is `tag`: `clamp` gets each one's data.
template <class Clamp> void EachBlock(std::vector<uint8_t>& extra, uint16_t tag, Clamp clamp) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        uint16_t id = Le16(extra.data() + at), size = Le16(extra.data() + at + 2);
        // A block whose size runs past the end stops the walk, leaving it and the rest unchanged.
        if (size > extra.size() - at - 4) return; // a damaged field: left as it is
        if (id == tag) clamp(extra.data() + at + 4, (size_t)size);
        at += 4 + (size_t)size;
    }
}

void ClampUnixTime(uint8_t* at, int64_t latest) {
    // Read as signed, so a time before 1970 is never raised.
    int64_t t = (int32_t)Le32(at);
    if (t > latest) {
        uint32_t v = (uint32_t)latest;
        at[0] = (uint8_t)v, at[1] = (uint8_t)(v >> 8), at[2] = (uint8_t)(v >> 16),
        at[3] = (uint8_t)(v >> 24);
    }
}

void ClampExtraTimes(std::vector<uint8_t>& extra, int64_t latest) {
    // Unix times are signed 32-bit: a moment beyond 2038 leaves them as they are.
    const int64_t unixLatest = latest > 0x7FFFFFFF ? 0x7FFFFFFF : latest;
    EachBlock(extra, kExtendedTimestampTag, [&](uint8_t* data, size_t size) {
        if (size < 1) return;
        // The flags say which times the local header holds; the central
        // header holds at most the first, whatever its flags say.
        size_t at = 1;
        // Each set flag bit takes the next 4 bytes. For example, flags 5 put times at offsets 1
        // and 5, and offset 9 is not read.
        for (int bit = 0; bit < 3 && at + 4 <= size; bit++)
            if (data[0] & (1 << bit)) {
                ClampUnixTime(data + at, unixLatest);
                at += 4;
            }
    });
    EachBlock(extra, kOldUnixTag, [&](uint8_t* data, size_t size) {
        // Only the first two 4-byte values are times. The ids after them stay untouched.
        for (size_t at = 0; at < 8 && at + 4 <= size; at += 4)
            ClampUnixTime(data + at, unixLatest);
    });
    // Seconds become 100 ns steps counted from 1601.
    const uint64_t fileTimeLatest = (uint64_t)(latest * 10000000 + kFileTime1970);
    EachBlock(extra, kNtfsTag, [&](uint8_t* data, size_t size) {
        // The first 4 bytes are reserved, then attributes follow as tag, length and data.
        for (size_t at = 4; at + 4 <= size;) {
            uint16_t attribute = Le16(data + at), length = Le16(data + at + 2);
            if (length > size - at - 4) return;
            if (attribute == kNtfsTimesAttribute)
                for (size_t t = 0; t + 8 <= length; t += 8) {
                    uint8_t* p = data + at + 4 + t;
                    uint64_t v = (uint64_t)Le32(p) | (uint64_t)Le32(p + 4) << 32;
                    if (v <= fileTimeLatest) continue;
                    for (int i = 0; i < 8; i++)
                        p[i] = (uint8_t)(fileTimeLatest >> (8 * i));
                }
            at += 4 + (size_t)length;
        }
    });
}

} // namespace

bool ParseMoment(const std::string& text, int64_t* seconds) {
    int64_t s = 0;
    // "@digits" means seconds, text with a '-' is a date, and anything else is seconds. For
    // example, "2000-01-01" gives 946684800.
    bool ok = text.size() > 1 && text[0] == '@'     ? Seconds(text.substr(1), &s)
              : text.find('-') != std::string::npos ? DateAndTime(text, &s)
                                                    : Seconds(text, &s);
    // Rejects moments before 1970 and after kLatestSourceDate.
    if (!ok || s < 0 || s > kLatestSourceDate) return false;
    *seconds = s;
    return true;
}

std::string TakeSourceDateEpoch(const char* value, SourceDate* date) {
    // A date that is already set wins over the variable, and an unset variable changes nothing.
    if (date->set || !value) return "";
    int64_t s = 0;
    if (!Seconds(value, &s) || s > kLatestSourceDate)
        return std::string(kSourceDateEpochVariable) + " is \"" + EscapeControls(value) +
               "\"; it takes the seconds since 1970-01-01 UTC as digits, up to " +
               std::to_string(kLatestSourceDate);
    date->set = true;
    date->seconds = s;
    return "";
}

void DosTimeOf(time_t t, uint16_t* dosTime, uint16_t* dosDate, bool utc) {
    struct tm parts {};
#ifdef _WIN32
    bool known = (utc ? gmtime_s(&parts, &t) : localtime_s(&parts, &t)) == 0;
#else
    bool known = (utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)) != nullptr;
#endif
    // tm_year counts from 1900, and DOS dates start in 1980, so earlier moments get 1980-01-01.
    if (!known || parts.tm_year < 80) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1; // 1980-01-01
        return;
    }
    // The DOS year field holds 0 to 127, up to 2107.
    if (parts.tm_year > 207) {
        *dosTime = (23 << 11) | (59 << 5) | 29;
        *dosDate = (127 << 9) | (12 << 5) | 31; // 2107-12-31 23:59:58
        return;
    }
    *dosTime = (uint16_t)((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    *dosDate = (uint16_t)(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
}

void ClampEntryTimes(ZipArchive& archive, const SourceDate& date) {
    if (!date.set) return;
    uint16_t time, day;
    DosTimeOf((time_t)date.seconds, &time, &day, true);
    const uint32_t latest = DosValue(day, time);
    for (ZipEntry& e : archive.entries) {
        // The central and local copies are checked apart, since they may differ.
        if (DosValue(e.dosDate, e.dosTime) > latest) e.dosDate = day, e.dosTime = time;
        if (DosValue(e.localDate, e.localTime) > latest) e.localDate = day, e.localTime = time;
        // Extra fields are clamped by seconds, not by the DOS value.
        ClampExtraTimes(e.centralExtra, date.seconds);
        ClampExtraTimes(e.localExtra, date.seconds);
    }
}
