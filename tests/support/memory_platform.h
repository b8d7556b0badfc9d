// A platform table over memory: files in a map, folders in a set, an archive
// image read from a byte vector; ANSI text converts to UTF-8 as Latin-1 does. Fuzzers drive the
// engine through it without touching the disk; tests may use it the same way.
//
// A file's Zone.Identifier stream is kept as Windows shows it by name: a
// file "PATH:Zone.Identifier" in `files`, made only beside an existing file
// or folder, carried along by a rename and removed with its file.
//
// Links behave as Windows shows symbolic links and junctions: a lookup finds
// the reparse point itself (kAttrLink, with kAttrFolder for one that leads to
// a folder), an exclusive create refuses its name, a rename replaces a link to
// a file and fails on one to a folder. What a link leads to is not modelled:
// a call on a path below a link is one that would go through it, and is
// recorded and fails.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

struct MemoryFileSystem {
    std::map<std::string, std::vector<uint8_t>> files; // engine paths ("\\" separated)
    std::set<std::string> folders;
    // Links by path: true for one that leads to a folder.
    std::map<std::string, bool> links;
    // The paths of calls that would have gone through a link.
    std::vector<std::string> throughLinks;
    // The coding each file and folder was created with.
    std::map<std::string, TextCoding> codings;
    // Writes beyond this many bytes in total fail, as a full disk would.
    uint64_t writeLimit = 64u << 20;
    // Files (streams included) whose reads, or writes, fail.
    std::set<std::string> unreadable, unwritable;
    uint64_t written = 0;
    // The volume label every drive answers; none while hasLabel is false.
    bool hasLabel = false;
    std::string volumeLabel;
    std::vector<std::string> labelRoots; // the roots the labels were asked for
    // Programs started, as "path|args|folder|wait": one that is a file in
    // `files` starts and, waited for, ends with programExitCode; any other
    // fails with error 2.
    std::vector<std::string> started;
    uint32_t programExitCode = 0;
};

// The name under which a file's zone stream is kept in MemoryFileSystem::files.
std::string ZoneStreamOf(const std::string& path);

// ANSI to UTF-8 as a Western code page converts: bytes from 0x80 on are the
// Latin-1 characters. The memory table's AnsiToUtf8, and its other coding of
// a password, as on Windows.
bool Latin1ToUtf8(const char* text, char* out, uint32_t size);

// Installs the memory table into `platform` over `fs` (which must outlive its
// use) and answers the table that was in force before.
Platform UseMemoryPlatform(MemoryFileSystem* fs);
