// How the self-extractor will read each entry's name, and the marks the
// builder adds so that it reads UTF-8 names as UTF-8.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/capsel-sfx/zip/zip_entry.h"

// Which unmarked names the builder marks as UTF-8 (flag bit 11):
//   Auto  names from an archive made on a Unix host, whose names are UTF-8;
//   Utf8  every name, whatever host made the archive;
//   Ansi  none: unmarked names stay in the system's code page.
// Only names with a byte beyond ASCII that form valid UTF-8 are marked.
enum class NameMarking { Auto, Utf8, Ansi };

bool HasNonAscii(const std::string& text);
bool IsUtf8(const std::string& text);
// The Unicode path field (0x7075) of the entry's local extra field that the
// self-extractor takes: version 1 and the CRC of the stored name.
std::optional<std::string> UnicodePathName(const ZipEntry& e);
// The name the self-extractor creates the entry under, and whether it takes
// it as UTF-8.
std::string NameTheStubUses(const ZipEntry& e, bool* utf8 = nullptr);
// Why the self-extractor refuses the name the Unicode path field gives: it is
// empty, longer than kLongestEntryName, or it names a folder where the stored
// name names a file or the other way round (the entry's data would be read as
// records, or an entry listed as a folder written as a file); empty when the
// names agree or there is none.
std::string UnicodeNameProblem(const ZipEntry& e);
// Whether the self-extractor takes the entry for a folder, by the name it uses.
bool StubTakesForFolder(const ZipEntry& e);
// Sets flag bit 11 (local and central) on the names `marking` chooses;
// answers the names marked.
std::vector<std::string> MarkUtf8Names(ZipArchive& archive, NameMarking marking);
