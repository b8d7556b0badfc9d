/*
 * Implements the platform table over a MemoryFileSystem reached through a namespace-level pointer.
 * UseMemoryPlatform sets that pointer, resets the handle table and installs kMemoryTable into
 * `platform`. Each file call first normalises its path to backslashes with trailing separators
 * dropped. It then refuses and records a path below a link, and otherwise looks the name up in the
 * files map, the folder set or the link map. Open files are slots in a growing vector indexed by
 * handle; slot 0 is reserved so that 0 can signal failure.
 */
#include "tests/support/memory_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Set only by UseMemoryPlatform. The file functions dereference it, so none of them may run before
// that install.
MemoryFileSystem* fs = nullptr;

// A handle's slot holds the normalised path and a position of its own, so two handles on one file
// read and write independently.
struct OpenFile {
    std::string path;
    uint64_t pos = 0;
    bool open = false;
};
// Handles are indices into this vector and it grows by one per open. Entry 0 is never open, so
// Lookup always refuses handle 0.
std::vector<OpenFile> handles(1); // handle 0 means "no file"

// Gives each path one spelling so that map lookups match: "a/b//" becomes "a\b". The size check
// keeps a lone "\" from being emptied.
std::string Normal(const char* path) {
    std::string p(path);
    for (char& c : p)
        if (c == '/') c = '\\';
    while (p.size() > 1 && p.back() == '\\')
        p.pop_back();
    return p;
}

// The handle is the index of the slot just pushed, so the first open after UseMemoryPlatform gets
// 1.
FileHandle NewHandle(const std::string& path) {
    handles.push_back({path, 0, true});
    return (FileHandle)(handles.size() - 1);
}

// Null for 0, negative, past-the-end or closed handles; callers turn that into kFileError,
// kSeekError or nothing.
OpenFile* Lookup(FileHandle file) {
    if (file <= 0 || (size_t)file >= handles.size() || !handles[file].open) return nullptr;
    return &handles[file];
}

// True, and the call recorded, when a link lies on the way to p.
bool BelowLink(const std::string& p) {
    // A match needs a backslash right after the link's name, so link "C:\a" catches "C:\a\b" but
    // not "C:\ab" or "C:\a" itself; only the first matching link records the call.
    for (const auto& link : fs->links)
        if (p.size() > link.first.size() && p.compare(0, link.first.size(), link.first) == 0 &&
            p[link.first.size()] == '\\') {
            fs->throughLinks.push_back(p);
            return true;
        }
    return false;
}

// A file, a folder or a link takes a name alike, which is how exclusive creates refuse a link's
// name.
bool Taken(const std::string& p) {
    return fs->files.count(p) || fs->folders.count(p) || fs->links.count(p);
}

// Only files open for reading: a folder, a link or a missing name gives 0.
FileHandle MemOpenRead(const char* path) {
    std::string p = Normal(path);
    return !BelowLink(p) && fs->files.count(p) ? NewHandle(p) : 0;
}

// Exclusive create: any taken name fails, so an existing file is never truncated. Otherwise the
// file starts empty and its coding is recorded for tests to inspect.
FileHandle MemCreateNew(const char* path, TextCoding coding) {
    std::string p = Normal(path);
    if (BelowLink(p) || Taken(p)) return 0;
    fs->files[p].clear();
    fs->codings[p] = coding;
    return NewHandle(p);
}

// Fails for a path listed in `unreadable` even while the handle is open. At or past the end it
// returns 0, not an error. Example: a 10-byte file at pos 8 with count 5 reads 2 bytes and leaves
// pos at 10.
uint32_t MemRead(FileHandle file, void* buffer, uint32_t count) {
    OpenFile* f = Lookup(file);
    if (!f || fs->unreadable.count(f->path)) return kFileError;
    const std::vector<uint8_t>& data = fs->files[f->path];
    if (f->pos >= data.size()) return 0;
    uint32_t n = (uint32_t)std::min<size_t>(count, data.size() - f->pos);
    memcpy(buffer, data.data() + f->pos, n);
    f->pos += n;
    return n;
}

uint32_t MemWrite(FileHandle file, const void* buffer, uint32_t count) {
    OpenFile* f = Lookup(file);
    // The whole write fails or none of it does: the running total `written` plus count must stay
    // within writeLimit, so a write that would pass the limit writes nothing.
    if (!f || fs->unwritable.count(f->path) || fs->written + count > fs->writeLimit)
        return kFileError;
    std::vector<uint8_t>& data = fs->files[f->path];
    // Writing past the end grows the file and zero-fills any gap left by a seek beyond it.
    // Example: 4 bytes at pos 12 on a 10-byte file make it 16 bytes, with bytes 10 and 11 zero.
    if (data.size() < f->pos + (size_t)count) data.resize(f->pos + (size_t)count);
    memcpy(data.data() + f->pos, buffer, count);
    f->pos += count;
    fs->written += count;
    return count;
}

uint64_t MemSeek(FileHandle file, int64_t offset, int origin) {
    OpenFile* f = Lookup(file);
    if (!f) return kSeekError;
    // kSeekSet counts from 0 and kSeekCurrent from the handle's position; any other origin counts
    // from the current size. Example: size 100, origin end, offset -30 gives 70.
    int64_t base = origin == kSeekSet       ? 0
                   : origin == kSeekCurrent ? f->pos
                                            : (int64_t)fs->files[f->path].size();
    // A position beyond what 63 bits hold is refused, as a system refuses one
    // beyond its largest file.
    int64_t at;
    // Seeking past the end is allowed. A negative result fails and leaves pos as it was.
    if (__builtin_add_overflow(base, offset, &at) || at < 0) return kSeekError;
    f->pos = (uint64_t)at;
    return f->pos;
}

// Only marks the slot closed and keeps it, so its number is not handed out again and a second
// close finds nothing.
void MemClose(FileHandle file) {
    if (OpenFile* f = Lookup(file)) f->open = false;
}

// Times are not modelled; the call is accepted and ignored.
void MemSetTime(FileHandle, uint16_t, uint16_t) {}

// Matches the exact path only. A folder, or a link marked as leading to one, gets kAttrFolder, and
// any link gets kAttrLink. The name is the part after the last backslash, cut to fit out->name
// with its terminator.
bool MemFindFirst(const char* path, TextCoding, FindResult* out) {
    std::string p = Normal(path);
    if (BelowLink(p) || !Taken(p)) return false;
    auto link = fs->links.find(p);
    bool folder = fs->folders.count(p) || (link != fs->links.end() && link->second);
    out->attributes = (folder ? kAttrFolder : 0) | (link != fs->links.end() ? kAttrLink : 0);
    size_t slash = p.find_last_of('\\');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    strncpy(out->name, name.c_str(), sizeof out->name - 1);
    out->name[sizeof out->name - 1] = 0;
    return true;
}

// Adds one name and does not ask whether its parent exists. A name taken by a file, folder or link
// refuses.
bool MemCreateFolder(const char* path, TextCoding coding) {
    std::string p = Normal(path);
    if (BelowLink(p) || Taken(p)) return false;
    fs->folders.insert(p);
    fs->codings[p] = coding;
    return true;
}

unsigned MemDriveType(const char*) {
    return kDriveFixed;
}
// No variable is defined, so every name answers 0.
uint32_t MemGetEnv(const char*, char*, uint32_t) {
    return 0;
}

uint32_t MemWindowsFolder(char* buffer, uint32_t size) {
    const char folder[] = "C:\\WINDOWS";
    // A short buffer gets the size needed with its terminator; success gives the length without
    // it. For this 10-character folder, size 5 answers 11 and size 11 answers 10.
    if (size < sizeof folder) return sizeof folder;
    memcpy(buffer, folder, sizeof folder);
    return sizeof folder - 1;
}

// Zeroed memory. A zero-size request still gets a one-byte block.
void* MemAlloc(uint32_t size) {
    return calloc(1, size ? size : 1);
}
void MemFree(void* block) {
    free(block);
}
const char* MemCharNext(const char* text) {
    // Text is treated as single-byte: it steps one byte and stays put on the terminator.
    return *text ? text + 1 : text;
}
void MemOemToAnsi(char*, uint32_t) {}

// Records every root asked for, even with no label set, so tests can check which drives were
// queried. The label is cut to size-1 bytes plus a terminator.
bool MemVolumeLabel(const char* root, char* label, uint32_t size) {
    fs->labelRoots.push_back(root);
    if (!fs->hasLabel || size == 0) return false;
    size_t n = std::min<size_t>(fs->volumeLabel.size(), size - 1);
    memcpy(label, fs->volumeLabel.data(), n);
    label[n] = 0;
    return true;
}

// Moves a file onto `to`, replacing a file or a link to a file there. A folder there, or a link to
// a folder, fails, as does a source that is not a file.
bool MemReplace(const char* from, const char* to, TextCoding coding) {
    std::string source = Normal(from), target = Normal(to);
    if (BelowLink(source) || BelowLink(target) || !fs->files.count(source)) return false;
    auto link = fs->links.find(target);
    if (fs->folders.count(target) || (link != fs->links.end() && link->second)) return false;
    if (link != fs->links.end()) fs->links.erase(link);
    fs->files[target] = fs->files[source];
    fs->codings[target] = coding;
    fs->files.erase(source);
    // The file replaced goes with its streams; the one renamed keeps its own.
    fs->files.erase(ZoneStreamOf(target));
    auto stream = fs->files.find(ZoneStreamOf(source));
    if (stream != fs->files.end()) {
        fs->files[ZoneStreamOf(target)] = stream->second;
        fs->files.erase(stream);
    }
    return true;
}

// Removes the file's zone stream along with it. Answers true when a file or a link went, so a
// folder or a missing path gives false.
bool MemDelete(const char* path, TextCoding) {
    std::string p = Normal(path);
    if (BelowLink(p)) return false;
    fs->files.erase(ZoneStreamOf(p));
    return fs->files.erase(p) + fs->links.erase(p) != 0;
}

FileHandle MemOpenZoneStream(const char* path) {
    // The stream opens as an ordinary file under its stream name, so a missing stream gives 0.
    return MemOpenRead(ZoneStreamOf(Normal(path)).c_str());
}

// As on NTFS, a folder may have streams too; nothing that is not there has
// any. A new stream only: a name that is taken, by a stream or a link, fails.
FileHandle MemCreateZoneStream(const char* path, TextCoding) {
    std::string p = Normal(path);
    if (BelowLink(p) || !(fs->files.count(p) || fs->folders.count(p))) return 0;
    if (fs->files.count(ZoneStreamOf(p)) || fs->links.count(ZoneStreamOf(p))) return 0;
    // operator[] creates the stream empty before its handle is handed out.
    fs->files[ZoneStreamOf(p)];
    return NewHandle(ZoneStreamOf(p));
}

uint32_t MemStartProgram(const char* path, const char* args, const char* folder, bool wait,
                         uint32_t* exitCode, char* reason, uint32_t reasonSize) {
    // Every call is logged, found or not. The log keeps the path as given, while the lookup uses
    // the normalised one.
    fs->started.push_back(std::string(path) + "|" + args + "|" + folder + "|" +
                          (wait ? "wait" : "go"));
    if (!fs->files.count(Normal(path))) {
        snprintf(reason, reasonSize, "The system cannot find the file specified.");
        // A missing program answers 2 with the reason text. A found one answers 0 and sets
        // exitCode only when waited for.
        return 2;
    }
    if (wait) *exitCode = fs->programExitCode;
    return 0;
}

} // namespace

// Appends the stream suffix to the path as given, so callers pass normalised paths: "C:\x\a.exe"
// becomes "C:\x\a.exe:Zone.Identifier".
std::string ZoneStreamOf(const std::string& path) {
    return path + ":Zone.Identifier";
}

// As a Western code page would: bytes from 0x80 on are the Latin-1 characters.
bool Latin1ToUtf8(const char* text, char* out, uint32_t size) {
    std::string utf8;
    for (const char* p = text; *p; p++) {
        uint8_t c = (uint8_t)*p;
        if (c < 0x80) {
            utf8 += (char)c;
        } else {
            // Each byte from 0x80 becomes two: 0xE9 gives 0xC3 0xA9.
            utf8 += (char)(0xC0 | c >> 6);
            utf8 += (char)(0x80 | (c & 0x3F));
        }
    }
    // Needs room for the whole result and its terminator. On a short buffer nothing is written and
    // the answer is false.
    if (utf8.size() + 1 > size) return false;
    memcpy(out, utf8.c_str(), utf8.size() + 1);
    return true;
}

// By name, in the order Platform declares them, none left out (as the
// system's tables).
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
const Platform kMemoryTable = {
    .OpenRead = MemOpenRead,
    .CreateNew = MemCreateNew,
    .Read = MemRead,
    .Write = MemWrite,
    .Seek = MemSeek,
    .Close = MemClose,
    .Flush = [](FileHandle) { return true; },
    .SetFileTimeFromDos = MemSetTime,
    .FindFirst = MemFindFirst,
    .CreateFolder = MemCreateFolder,
    .DriveKind = MemDriveType,
    .GetEnv = MemGetEnv,
    .GetWindowsFolder = MemWindowsFolder,
    .Alloc = MemAlloc,
    .Free = MemFree,
    .CharNext = MemCharNext,
    .OemToAnsi = MemOemToAnsi,
    .pathLimit = 1024,
    .OpenImage = MemOpenRead,
    .GetVolumeLabel = MemVolumeLabel,
    .AnsiToUtf8 = Latin1ToUtf8,
    .Replace = MemReplace,
    .Delete = MemDelete,
    .PasswordInOtherCoding = Latin1ToUtf8,
    .OpenZoneStream = MemOpenZoneStream,
    .CreateZoneStream = MemCreateZoneStream,
    .CreatedInPlace = [](FileHandle, const char*, uint32_t, TextCoding) { return true; },
    .StartProgram = MemStartProgram,
};
#pragma GCC diagnostic pop

// Resetting the handle table makes handles from an earlier install invalid. The previous table is
// returned so a test can assign it back to `platform`.
Platform UseMemoryPlatform(MemoryFileSystem* fileSystem) {
    Platform before = platform;
    fs = fileSystem;
    handles.assign(1, OpenFile());
    platform = kMemoryTable;
    return before;
}
