// The platform table on POSIX systems. The engine's "\\" paths become "/"
// here; there are no drive letters and no Windows folder.
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_1252.h"

namespace {

const size_t kPathMax = 1024;

// Copies an engine path into out with "/" separators; false when it does not fit.
bool MapPath(const char* path, char* out) {
    size_t n = strlen(path);
    if (n >= kPathMax) return false;
    for (size_t i = 0; i <= n; i++)
        out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

int Descriptor(FileHandle file) {
    return (int)(file - 1);
}

// Only a regular file opens: a FIFO is opened without waiting for a writer,
// then refused like a device or a folder.
FileHandle PosixOpenRead(const char* path) {
    char mapped[kPathMax];
    if (!MapPath(path, mapped)) return 0;
    int fd = open(mapped, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return 0;
    }
    return fd + 1;
}

// Names are bytes here: a UTF-8 path is written as it stands, like any other.
// O_EXCL refuses every existing name, a link that leads nowhere included.
FileHandle PosixCreateNew(const char* path, TextCoding) {
    char mapped[kPathMax];
    if (!MapPath(path, mapped)) return 0;
    int fd = open(mapped, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? 0 : fd + 1;
}

uint32_t PosixRead(FileHandle file, void* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t r = read(Descriptor(file), (char*)buffer + done, count - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return kFileError;
        if (r == 0) break;
        done += (uint32_t)r;
    }
    return done;
}

uint32_t PosixWrite(FileHandle file, const void* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t r = write(Descriptor(file), (const char*)buffer + done, count - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return done ? done : kFileError;
        done += (uint32_t)r;
    }
    return done;
}

uint64_t PosixSeek(FileHandle file, int64_t offset, int origin) {
    int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END;
    static_assert(sizeof(off_t) == 8, "64-bit file positions");
    off_t at = lseek(Descriptor(file), (off_t)offset, whence);
    if (at < 0) return kSeekError;
    return (uint64_t)at;
}

void PosixClose(FileHandle file) {
    close(Descriptor(file));
}

// Every Write here reaches the system at once.
bool PosixFlush(FileHandle) {
    return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (month 1 to 12).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = (unsigned)(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + (int64_t)dayOfEra - 719468;
}

// The local time's offset from UTC at instant t, in seconds.
long OffsetAt(time_t t) {
    struct tm local;
    return localtime_r(&t, &local) ? local.tm_gmtoff : 0;
}

// The local clock reading (as seconds since 1970 read as UTC) to the instant.
// mktime would do, but glibc's looks at the zone file again on every call
// when TZ is unset (a stat per file); the zone is loaded once here, and
// localtime_r does not look again. The offsets a day before and a day after
// give the one or two instants that show this reading; a reading that a change
// of the clocks repeats (autumn) or skips (spring) is taken with the offset in
// force before the change, as mktime takes it after a conversion before the
// change. Safe on any thread.
time_t LocalToInstant(int64_t reading) {
    static const bool zoneLoaded = (tzset(), true);
    (void)zoneLoaded;
    const int64_t kDay = 86400;
    time_t before = (time_t)(reading - OffsetAt((time_t)(reading - kDay)));
    if (OffsetAt(before) == reading - before) return before;
    time_t after = (time_t)(reading - OffsetAt((time_t)(reading + kDay)));
    if (OffsetAt(after) == reading - after) return after;
    return before;
}

void PosixSetFileTimeFromDos(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    int64_t days = DaysFromCivil(1980 + (dosDate >> 9), (dosDate >> 5) & 0xF, dosDate & 0x1F);
    int64_t seconds = (dosTime >> 11) * 3600 + ((dosTime >> 5) & 0x3F) * 60 + (dosTime & 0x1F) * 2;
    time_t t = LocalToInstant(days * 86400 + seconds);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    futimens(Descriptor(file), times);
}

// A link is reported as itself, as FindFirstFile reports a reparse point.
bool PosixFindFirst(const char* path, TextCoding, FindResult* out) {
    char mapped[kPathMax];
    struct stat st;
    if (!MapPath(path, mapped) || lstat(mapped, &st) != 0) return false;
    out->attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        out->attributes = kAttrLink;
        if (stat(mapped, &st) != 0) st.st_mode = 0; // it leads nowhere
    }
    if (S_ISDIR(st.st_mode)) out->attributes |= kAttrFolder;
    size_t n = strlen(mapped);
    while (n > 1 && mapped[n - 1] == '/')
        mapped[--n] = 0;
    const char* slash = strrchr(mapped, '/');
    const char* name = slash ? slash + 1 : mapped;
    strncpy(out->name, name, sizeof out->name - 1);
    out->name[sizeof out->name - 1] = 0;
    return true;
}

bool PosixCreateFolder(const char* path, TextCoding) {
    char mapped[kPathMax];
    return MapPath(path, mapped) && mkdir(mapped, 0755) == 0;
}

unsigned PosixDriveKind(const char*) {
    return kDriveNoRoot;
}

uint32_t PosixGetEnv(const char* name, char* buffer, uint32_t size) {
    const char* value = getenv(name);
    if (!value) return 0;
    size_t n = strlen(value);
    if (n + 1 > size) return (uint32_t)(n + 1);
    memcpy(buffer, value, n + 1);
    return (uint32_t)n;
}

uint32_t PosixGetWindowsFolder(char*, uint32_t) {
    return 0;
}

void* PosixAlloc(uint32_t size) {
    return calloc(1, size ? size : 1);
}
void PosixFree(void* block) {
    free(block);
}

const char* PosixCharNext(const char* text) {
    return *text ? text + 1 : text;
}

// Text here is taken as it comes; the packed texts are ASCII, the same in the
// OEM and the ANSI code page.
void PosixOemToAnsi(char*, uint32_t) {}

// No volume labels here: a set's disks are folders that the tool maps itself.
bool PosixGetVolumeLabel(const char*, char*, uint32_t) {
    return false;
}

// The system's own text is taken for UTF-8 (the tool's paths and the texts it
// is given come from a UTF-8 system), so it converts as a copy.
bool PosixAnsiToUtf8(const char* text, char* out, uint32_t size) {
    size_t n = strlen(text);
    if (n + 1 > size) return false;
    memcpy(out, text, n + 1);
    return true;
}

// rename() replaces a link itself, never what it leads to.
bool PosixReplace(const char* from, const char* to, TextCoding) {
    char mappedFrom[kPathMax], mappedTo[kPathMax];
    return MapPath(from, mappedFrom) && MapPath(to, mappedTo) && rename(mappedFrom, mappedTo) == 0;
}

bool PosixDelete(const char* path, TextCoding) {
    char mapped[kPathMax];
    return MapPath(path, mapped) && unlink(mapped) == 0;
}

// A password typed here is UTF-8; archives made on Western Windows hold it in
// the ANSI code page, Windows-1252. Every character of 1252 takes at most
// three UTF-8 bytes, so longer sequences have no form there.
bool PosixPasswordInOtherCoding(const char* text, char* out, uint32_t size) {
    uint32_t n = 0;
    for (const uint8_t* p = (const uint8_t*)text; *p; n++) {
        uint32_t c = *p++;
        if (c >= 0xC2 && c <= 0xEF) {
            bool three = c >= 0xE0;
            c &= three ? 0x0F : 0x1F;
            for (int more = three ? 2 : 1; more; more--, p++) {
                if ((*p & 0xC0) != 0x80) return false; // the terminator stops here too
                c = c << 6 | (*p & 0x3F);
            }
            if (three && c < 0x800) return false; // overlong
        } else if (c >= 0x80) {
            return false;
        }
        uint32_t byte = c < 0x80 || (c >= 0xA0 && c <= 0xFF) ? c : 0;
        for (uint32_t i = 0; i < 32 && !byte; i++)
            if (kWindows1252High[i] == c) byte = 0x80 + i;
        if (!byte || n + 1 >= size) return false;
        out[n] = (char)byte;
    }
    if (n >= size) return false;
    out[n] = 0;
    return true;
}

// Files here have no streams: a name with ":Zone.Identifier" appended would
// be a file of its own beside each one, so none is read or made.
FileHandle PosixOpenZoneStream(const char*) {
    return 0;
}
FileHandle PosixCreateZoneStream(const char*, TextCoding) {
    return 0;
}

// The file's own path as the system keeps it for the descriptor, every link
// resolved (Linux's /proc; elsewhere it cannot be told), against the
// destination's resolved path, asked once for each absolute destination, and
// the rest of path, an empty or "." level dropped.
char destinationAsked[kPathMax + 1];
char destinationResolved[PATH_MAX];

bool PosixCreatedInPlace(FileHandle file, const char* path, uint32_t folderLength, TextCoding) {
    char link[64], actual[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", Descriptor(file));
    ssize_t n = readlink(link, actual, sizeof actual - 1);
    if (n <= 0 || folderLength >= kPathMax) return true;
    actual[n] = 0;
    char folder[kPathMax];
    if (folderLength == 0) {
        strcpy(folder, ".");
    } else {
        memcpy(folder, path, folderLength);
        folder[folderLength] = 0;
        MapPath(folder, folder);
    }
    // A relative folder follows the current folder, which may have moved.
    if (!destinationResolved[0] || folder[0] != '/' || strcmp(folder, destinationAsked) != 0) {
        if (!realpath(folder, destinationResolved)) {
            destinationResolved[0] = 0;
            return true;
        }
        strcpy(destinationAsked, folder);
    }
    std::string expected = destinationResolved;
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    for (const char* in = path + folderLength; *in;) {
        if (*in == '\\' || *in == '/') {
            in++;
            continue;
        }
        const char* level = in;
        while (*in && *in != '\\' && *in != '/')
            in++;
        if (in - level == 1 && *level == '.') continue;
        if (expected != "/") expected += '/';
        expected.append(level, in);
    }
    return expected == actual;
}

// Programs meant for Windows are never started here.
uint32_t PosixStartProgram(const char*, const char*, const char*, bool, uint32_t*, char* reason,
                           uint32_t reasonSize) {
    snprintf(reason, reasonSize, "programs are started only by the self-extractor on Windows");
    return ENOSYS;
}

} // namespace

// Every entry by name, in the order Platform declares them (the compilers
// refuse any other order), and none left out.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
Platform platform = {
    .OpenRead = PosixOpenRead,
    .CreateNew = PosixCreateNew,
    .Read = PosixRead,
    .Write = PosixWrite,
    .Seek = PosixSeek,
    .Close = PosixClose,
    .Flush = PosixFlush,
    .SetFileTimeFromDos = PosixSetFileTimeFromDos,
    .FindFirst = PosixFindFirst,
    .CreateFolder = PosixCreateFolder,
    .DriveKind = PosixDriveKind,
    .GetEnv = PosixGetEnv,
    .GetWindowsFolder = PosixGetWindowsFolder,
    .Alloc = PosixAlloc,
    .Free = PosixFree,
    .CharNext = PosixCharNext,
    .OemToAnsi = PosixOemToAnsi,
    .pathLimit = kPathMax,
    .OpenImage = PosixOpenRead,
    .GetVolumeLabel = PosixGetVolumeLabel,
    .AnsiToUtf8 = PosixAnsiToUtf8,
    .Replace = PosixReplace,
    .Delete = PosixDelete,
    .PasswordInOtherCoding = PosixPasswordInOtherCoding,
    .OpenZoneStream = PosixOpenZoneStream,
    .CreateZoneStream = PosixCreateZoneStream,
    .CreatedInPlace = PosixCreatedInPlace,
    .StartProgram = PosixStartProgram,
};
#pragma GCC diagnostic pop

#include "platform/console.h"

SecretLineResult ReadSecretLine(const char* prompt, char* buffer, unsigned size) {
    struct termios saved;
    if (size == 0 || tcgetattr(0, &saved) != 0) return kSecretNotRead;
    // Echo goes off before the prompt shows, so nothing typed after it echoes.
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    tcsetattr(0, TCSAFLUSH, &quiet);
    fputs(prompt, stderr);
    fflush(stderr);
    bool ok = fgets(buffer, (int)size, stdin) != 0;
    // A line that filled the buffer goes on up to its end: the rest is read
    // with echo still off.
    bool tooLong = false;
    if (ok && !strchr(buffer, '\n'))
        for (int c; (c = getchar()) != EOF && c != '\n';)
            tooLong = tooLong || c != '\r';
    tcsetattr(0, TCSAFLUSH, &saved);
    fputs("\n", stderr);
    if (!ok) return kSecretNotRead;
    if (tooLong) {
        memset(buffer, 0, size);
        return kSecretTooLong;
    }
    buffer[strcspn(buffer, "\r\n")] = 0;
    return kSecretRead;
}

bool StdinIsTerminal() {
    return isatty(0) != 0;
}
