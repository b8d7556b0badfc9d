#include "extract/paths.h"

#include <string.h>

#include "base/abort.h"
#include "base/format.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/output_file.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/string_table.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

namespace {

const uint32_t kWorkSize = 520;

// A component that the system would read as the parent folder: "..", and the
// forms that Windows trims to it (trailing dots and blanks, as in "...", ".. ").
bool IsParentComponent(const char* begin, const char* end) {
    int dots = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p == '.')
            dots++;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

// A component that Windows opens as a device in every folder: the reserved
// base names, alone or with any extension, and with trailing blanks trimmed.
// COM and LPT take a digit 1 to 9 or a superscript one, two or three (0xB9,
// 0xB2, 0xB3 in the ANSI code page; 0xC2 before them in UTF-8).
bool IsDeviceComponent(const char* begin, const char* end) {
    const char* stem = begin;
    while (stem < end && *stem != '.')
        stem++;
    while (stem > begin && stem[-1] == ' ')
        stem--;
    uint32_t n = (uint32_t)(stem - begin);
    if (n < 3 || n > 5) return false;
    char base[3];
    for (uint32_t i = 0; i < 3; i++)
        base[i] = Upper(begin[i]);
    if (n == 3)
        return !memcmp(base, "CON", 3) || !memcmp(base, "PRN", 3) || !memcmp(base, "AUX", 3) ||
               !memcmp(base, "NUL", 3);
    if (memcmp(base, "COM", 3) && memcmp(base, "LPT", 3)) return false;
    uint8_t last = (uint8_t)begin[n - 1];
    bool superscript = last == 0xB9 || last == 0xB2 || last == 0xB3;
    if (n == 5) return (uint8_t)begin[3] == 0xC2 && superscript;
    return (last >= '1' && last <= '9') || superscript;
}

// The name for a message: a NUL, and in a UTF-8 name a byte that is not
// part of a valid sequence, show as "?".
void ShowName(uint32_t length) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < length && out + 4 < sizeof messagePath;) {
        const uint8_t* p = (const uint8_t*)entryPath + i;
        uint32_t n = entryCoding == kUtf8Text ? Utf8SequenceLength(p, length - i) : 1;
        if (n == 0 || *p == 0) {
            messagePath[out++] = '?';
            i++;
            continue;
        }
        memcpy(messagePath + out, p, n);
        out += n;
        i += n;
    }
    messagePath[out] = 0;
}

} // namespace

NameProblem CheckNameSafety(const char* name, uint32_t length) {
    if (memchr(name, 0, length)) return kNameHasNul;
    const char* end = name + length;
    const char* component = name;
    for (const char* p = name;; p++) {
        if (p < end && *p == ':') return kNameHasColon;
        if (p == end || IsSeparator(*p)) {
            if (IsParentComponent(component, p)) return kNameHasParent;
            if (IsDeviceComponent(component, p)) return kNameHasDeviceName;
            if (p == end) return kNameSafe;
            component = p + 1;
        }
    }
}

void CheckEntryName(uint32_t length) {
    // A name marked as UTF-8 must decode; the checks then see the decoded
    // name, whose every ASCII character is one of its bytes.
    bool undecodable = entryCoding == kUtf8Text && !IsValidUtf8(entryPath, length);
    if (undecodable || CheckNameSafety(entryPath, length) != kNameSafe) {
        ShowName(length);
        FatalMessage(undecodable ? kMsgInvalidUtf8Name : kMsgUnsafeEntryName, messagePath);
    }
    // The joined path (see JoinDestination) must fit the entry path buffer and
    // the system's own limit.
    const char* destination = DestinationFolder();
    if (!destination) FatalMessage(kMsgEntryPathTooLong, messagePath);
    uint32_t joined = length, folder = TextLength(destination);
    if (folder) {
        joined += folder + !IsSeparator(destination[folder - 1]);
        if (IsSeparator(entryPath[0])) joined--;
    }
    if (joined + 1 > JoinedPathLimit()) FatalMessage(kMsgEntryPathTooLong, messagePath);
}

uint32_t JoinedPathLimit() {
    return platform.pathLimit < (uint32_t)kPathBufferSize ? platform.pathLimit
                                                          : (uint32_t)kPathBufferSize;
}

void AddTrailingSlash(char* text) {
    uint32_t n = TextLength(text);
    if (n == 0 || !IsSeparator(text[n - 1])) {
        text[n] = '\\';
        text[n + 1] = 0;
    }
}

void StripTrailingSlash(char* text) {
    uint32_t n = TextLength(text);
    if (n > 2 && text[n - 1] == '\\' && text[n - 2] != '\\' && text[n - 2] != ':') text[n - 1] = 0;
}

char* FileNamePart(char* path) {
    uint32_t n = TextLength(path);
    for (uint32_t i = n; i-- > 1;)
        if (IsSeparator(path[i])) return path + i + 1;
    return path;
}

bool PathExists(const char* path, TextCoding coding, bool* isFolder) {
    FindResult found;
    if (!platform.FindFirst(path, coding, &found)) return false;
    if (isFolder) *isFolder = (found.attributes & kAttrFolder) != 0;
    return true;
}

bool CreateFolder(const char* path, TextCoding coding) {
    return platform.CreateFolder(path, coding);
}

bool DriveIsValid(const char* path) {
    char root[4] = {path[0], ':', '\\', 0};
    return platform.DriveKind(root) > kDriveNoRoot;
}

void UseLongFileName(char* path, uint32_t size) {
    FindResult found;
    if (!platform.FindFirst(path, kAnsiText, &found)) return;
    char* name = FileNamePart(path);
    CopyText(name, size - (uint32_t)(name - path), found.name);
}

void JoinDestination() {
    const char* destination = DestinationFolder();
    if (destination[0]) {
        char work[kWorkSize];
        CopyText(work, sizeof work, destination);
        AddTrailingSlash(work);
        const char* name = IsSeparator(entryPath[0]) ? entryPath + 1 : entryPath;
        uint32_t used = TextLength(work);
        CopyText(work + used, sizeof work - used, name);
        // CheckEntryName has made sure that the result fits.
        CopyText(entryPath, sizeof entryPath, work);
    }
    for (char* p = entryPath; *p; p++)
        if (*p == '/') *p = '\\';
}

namespace {

// The folder levels this run has made sure of (only while a run is on), as
// the last entry's folder path: each level of it, and so each of its leading
// parts, was a folder and (below the destination) no link. One path keeps
// the memory flat and serves archives that list their files folder by
// folder; an entry that leaves it has only its new levels looked at. Should
// one of them become a link later, the file made through it is found out
// (CreateOutputFile).
char checkedFolder[kPathBufferSize];
TextCoding checkedCoding;
// The drive is the destination's for every entry: asked once per run.
bool driveChecked;

// Whether the NUL-terminated `path` is checkedFolder or one of its leading parts.
bool AlreadyChecked(const char* path) {
    if (!extracting || checkedCoding != entryCoding) return false;
    uint32_t n = TextLength(path);
    return !memcmp(path, checkedFolder, n) && (!checkedFolder[n] || checkedFolder[n] == '\\');
}

} // namespace

void ForgetCheckedFolders() {
    checkedFolder[0] = 0;
    driveChecked = false;
}

void MakeFolders() {
    char work[kWorkSize];
    CopyText(work, sizeof work, entryPath);
    for (char* s = work; *s; s++)
        if (*s == '/') *s = '\\';

    if (work[0] && work[1] == ':' && !(extracting && driveChecked)) {
        if (!DriveIsValid(work)) {
            work[1] = 0;
            FatalMessage(kMsgInvalidDrive, work);
        }
        driveChecked = true;
    }

    char* p = work;
    if (work[0] == '\\' && work[1] == '\\') { // UNC: the server and share are never created
        p = work + 2;
        while (*p && !IsSeparator(*p))
            p++;
        if (*p) {
            p++;
            while (*p && !IsSeparator(*p))
                p++;
        }
    }
    if (IsSeparator(*p)) p++;

    // The levels below the destination folder are the archive's: a link among
    // them, to a folder or anywhere, is never gone through. The folder the user
    // named may itself be or lie under a link.
    const char* destination = DestinationFolder();
    uint32_t ownFrom = destination ? TextLength(destination) : 0;
    char* end = FileNamePart(work);
    char* checked = work; // the end of the levels made sure of
    while (p < end) {
        char* level = p;
        while (*p && !IsSeparator(*p))
            p++;
        if (p == level) { // an empty level, as in "a\\\\b": nothing to make
            p++;
            continue;
        }
        char cut = *p;
        *p = 0;
        bool bareDrive = work[1] == ':' && work[2] == 0;
        if (!bareDrive && !AlreadyChecked(work)) {
            // The archive's levels are mostly new: each is made first and
            // looked up only when that fails (a folder just made is no link).
            // The destination's own levels mostly exist: looked up first.
            bool own = (uint32_t)(p - work) > ownFrom;
            if (!own || !CreateFolder(work, entryCoding)) {
                FindResult found;
                bool present = platform.FindFirst(work, entryCoding, &found);
                if (!present && (own || !CreateFolder(work, entryCoding)))
                    FatalMessage(kMsgCannotCreateFolder, work);
                if (present && own && (found.attributes & kAttrLink))
                    FatalMessage(kMsgLinkedFolder, work);
            }
        }
        checked = p;
        if (!cut) break;
        *p++ = '\\';
    }
    *checked = 0;
    CopyText(checkedFolder, sizeof checkedFolder, work);
    checkedCoding = entryCoding;
}

bool ConfirmOverwrite() {
    // Most names are new: the file is made at once, and the name looked up
    // only when that fails. Not for an encrypted entry, whose password may
    // yet prove wrong: nothing of it is made before that is known.
    replacingFile = false;
    if (!entryEncrypted && CreateNewOutputFile()) return true;
    // A link counts as a file here: it is replaced, never written through.
    replacingFile = PathExists(entryPath, entryCoding, 0);
    if (overwriteWithoutPrompt || !replacingFile) return true;
    ui.Progress(ProgressPercent(), true);
    CopyText(messagePath, sizeof messagePath, entryPath);
    FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgFileExists), messagePath);
    switch (ui.AskOverwrite(messagePath, messageBuffer, entryCoding)) {
    case kAnswerYes:
        return true;
    case kAnswerNo:
        return false;
    default:
        RaiseAbort(AbortCancelled);
    }
}

bool HasUnsupportedChars(const char* text) {
    if (!text || !text[0]) return false;
    for (const char* p = text; *p;) {
        const char* next = platform.CharNext(p);
        if (next - p > 1 && (IsSeparator(p[0]) || IsSeparator(p[1]))) return true;
        p = next;
    }
    return false;
}

namespace {

bool TakeEnvironmentFolder(const char* name, char* work) {
    uint32_t n = platform.GetEnv(name, work, 261);
    // A value that does not fit answers its size and fills nothing: not taken.
    return n != 0 && n < 261 && work[0] && !HasUnsupportedChars(work);
}

bool TakeWindowsTemp(char* work) {
    uint32_t n = platform.GetWindowsFolder(work, 250);
    if (n == 0 || n >= 250) return false;
    AddTrailingSlash(work);
    uint32_t used = TextLength(work);
    CopyText(work + used, 264 - used, StringTableEntry(kMsgTempFolder));
    bool isFolder = false;
    if (!PathExists(work, kAnsiText, &isFolder)) {
        if (!CreateFolder(work, kAnsiText)) return false;
    } else if (!isFolder) {
        return false;
    }
    return !HasUnsupportedChars(work);
}

} // namespace

bool FindDefaultFolder(char* folder) {
    char work[264];
    if (!TakeEnvironmentFolder("TMP", work) && !TakeEnvironmentFolder("TEMP", work) &&
        !TakeWindowsTemp(work))
        return false;
    StripTrailingSlash(work);
    CopyText(folder, 261, work);
    return true;
}
