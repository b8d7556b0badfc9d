/*
 * Reproduces the name the self-extractor gives each entry. With local flag bit 11 set, it takes
 * the stored name as UTF-8. Otherwise a Unicode path field of version 1 whose CRC matches the
 * stored name replaces it and counts as UTF-8. Failing that, the stored name stands as it is.
 * UnicodeNameProblem checks that replacement, and MarkUtf8Names sets bit 11 on names the chosen
 * marking picks.
 */
#include "tools/capsel-sfx/zip/entry_names.h"

#include <algorithm>

#include "base/little_endian.h"
#include "codec/crc32.h"
#include "extract/entry_name.h"
#include "extract/paths.h"
#include "tools/capsel-sfx/host/terminal_text.h"

bool HasNonAscii(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return (uint8_t)c >= 0x80; });
}

bool IsUtf8(const std::string& text) {
    return IsValidUtf8(text.data(), (uint32_t)text.size());
}

std::optional<std::string> UnicodePathName(const ZipEntry& e) {
    const std::vector<uint8_t>& x = e.localExtra;
    // The table is built once, the first time a name's CRC is needed.
    static const bool crcTableBuilt = (BuildCrcTable(), true);
    (void)crcTableBuilt;
    // The usual CRC-32: start from all ones and invert the result.
    uint32_t nameCrc =
        ~CrcUpdate(0xFFFFFFFFu, (const uint8_t*)e.name.data(), (uint32_t)e.name.size());
    // Field by field as the self-extractor reads them, a size that runs past
    // the end cut to it.
    for (size_t at = 0; x.size() - at >= 4;) {
        uint16_t id = Le16(&x[at]);
        size_t size = std::min<size_t>(Le16(&x[at + 2]), x.size() - at - 4);
        const uint8_t* data = &x[at + 4];
        // The field data holds a version byte, then the 4-byte CRC of the stored name, then the
        // new name.
        if (id == kUnicodePathField && size >= 5 && data[0] == 1 && Le32(data + 1) == nameCrc)
            return std::string((const char*)data + 5, size - 5);
        at += 4 + size;
    }
    return std::nullopt;
}

std::string NameTheStubUses(const ZipEntry& e, bool* utf8) {
    std::optional<std::string> unicode;
    // The Unicode field only counts when the local flag is unset.
    if (!(e.localFlags & kUtf8NameFlag)) unicode = UnicodePathName(e);
    if (utf8) *utf8 = (e.localFlags & kUtf8NameFlag) || unicode;
    return unicode ? *unicode : e.name;
}

std::string UnicodeNameProblem(const ZipEntry& e) {
    if (e.localFlags & kUtf8NameFlag) return "";
    std::optional<std::string> unicode = UnicodePathName(e);
    if (!unicode) return "";
    if (unicode->empty()) return "its Unicode path field holds an empty name";
    if (unicode->size() > kLongestEntryName)
        return "its Unicode path field gives a name of " + std::to_string(unicode->size()) +
               " bytes, over the " + std::to_string(kLongestEntryName) + " a name may have";
    // Unicode is not empty here, so back() is valid. A folder is known by its trailing separator
    // in both names.
    bool storedFolder = !e.name.empty() && IsSeparator(e.name.back());
    if (IsSeparator(unicode->back()) == storedFolder) return "";
    return "its Unicode path field names " + QuotedName(*unicode) +
           (storedFolder ? ", a file, where the stored name is a folder"
                         : ", a folder, where the stored name is a file");
}

bool StubTakesForFolder(const ZipEntry& e) {
    std::string name = NameTheStubUses(e);
    return !name.empty() && IsSeparator(name.back());
}

std::vector<std::string> MarkUtf8Names(ZipArchive& archive, NameMarking marking) {
    std::vector<std::string> marked;
    if (marking == NameMarking::Ansi) return marked;
    for (ZipEntry& e : archive.entries) {
        bool utf8;
        NameTheStubUses(e, &utf8);
        bool fromUnix = (e.versionMadeBy >> 8) == kHostUnix;
        // Skips names already taken as UTF-8, pure ASCII names, and bytes that are not valid
        // UTF-8.
        if (utf8 || !HasNonAscii(e.name) || !IsUtf8(e.name)) continue;
        // Utf8 falls through for every host.
        if (marking == NameMarking::Auto && !fromUnix) continue;
        // Both copies of the flag are set so the local and central headers agree.
        e.flags |= kUtf8NameFlag;
        e.localFlags |= kUtf8NameFlag;
        marked.push_back(e.name);
    }
    return marked;
}
