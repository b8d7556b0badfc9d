/*
 * Host file access in UTF-8 paths on every system, with failures thrown as FileError carrying the
 * path and the system's reason. InputFile opens only a regular file, without blocking on a FIFO,
 * and serves small reads from cached blocks and large ones straight from the file; OutputFile
 * appends, patches bytes already written and can read them back. The rest converts between UTF-8
 * and the system's wide and ANSI forms, compares files by identity, and says why a path is no
 * regular file, so callers can refuse it before code that opens it blindly.
 */
#include "tools/capsel-sfx/host/file_io.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tools/capsel-sfx/host/tool_error.h"

namespace {

#ifdef _WIN32
typedef struct _stati64 FileStatus;
int StatusOf(FILE* f, FileStatus* s) {
    return _fstati64(_fileno(f), s);
}
int SeekTo(FILE* f, uint64_t at) {
    return _fseeki64(f, (__int64)at, SEEK_SET);
}
int SeekToEnd(FILE* f) {
    return _fseeki64(f, 0, SEEK_END);
}
#else
typedef struct stat FileStatus;
int StatusOf(FILE* f, FileStatus* s) {
    return fstat(fileno(f), s);
}
int SeekTo(FILE* f, uint64_t at) {
    return fseeko(f, (off_t)at, SEEK_SET);
}
int SeekToEnd(FILE* f) {
    return fseeko(f, 0, SEEK_END);
}
#endif

// A FIFO, a device or a socket holds no bytes at positions (and opening a FIFO
// waits for a writer): the reason the tool does not read one.
std::string NotRegularReason(unsigned mode) {
    // Empty for a regular file, which callers take as leave to open it; the guards allow for
    // systems lacking S_IFIFO or S_IFBLK.
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "";
    case S_IFDIR:
        return strerror(EISDIR);
#ifdef S_IFIFO
    case S_IFIFO:
        return "a FIFO (named pipe), not a regular file";
#endif
    case S_IFCHR:
#ifdef S_IFBLK
    case S_IFBLK:
#endif
        return "a device, not a regular file";
    default:
        return "not a regular file";
    }
}

} // namespace

std::string SystemReason() {
    return strerror(errno);
}

InputFile::InputFile(const std::string& path) : path_(path) {
#ifdef _WIN32
    // A device or a pipe name opens without waiting; its type is asked after.
    file_ = _wfopen(WideFromUtf8(path).c_str(), L"rb");
#else
    // Opened without waiting (a FIFO would wait for a writer) and judged
    // before the first read; then reads wait again as usual.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK is cleared before the stream is made, so reads block as usual; if that fails the
    // descriptor is closed and the open fails.
    if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        file_ = fdopen(fd, "rb");
    else if (fd >= 0)
        close(fd);
#endif
    if (!file_) throw FileError(path, SystemReason());
    FileStatus status;
    std::string reason;
    if (StatusOf(file_, &status) != 0)
        reason = SystemReason();
    else
        reason = NotRegularReason((unsigned)status.st_mode);
    // Closed and cleared before the throw, since a throwing constructor runs no destructor.
    if (!reason.empty()) {
        fclose(file_);
        file_ = nullptr;
        throw FileError(path, reason);
    }
    size_ = (uint64_t)status.st_size;
}

InputFile::~InputFile() {
    if (file_) fclose(file_);
}

// Neither cached nor range-checked, so ReadAt checks first. On POSIX pread takes the offset
// itself, leaving the stream's position alone, and is repeated after EINTR or a partial read until
// 0 marks the end.
void InputFile::ReadDirect(uint64_t offset, void* buffer, size_t count) {
#ifdef _WIN32
    if (SeekTo(file_, offset) != 0) throw FileError(path_, SystemReason());
    size_t done = fread(buffer, 1, count, file_);
    if (done != count && ferror(file_)) throw FileError(path_, SystemReason());
#else
    size_t done = 0;
    while (done < count) {
        ssize_t r =
            pread(fileno(file_), (char*)buffer + done, count - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw FileError(path_, SystemReason());
        if (r == 0) break;
        done += (size_t)r;
    }
#endif
    // Short without an error, after the range passed against size_, means the file was cut after
    // it was opened.
    if (done != count) throw FileError(path_, "the file became shorter while it was read");
}

// Reads of 32768 bytes or more go straight to the file. A smaller read is copied from a block
// holding all of it; else the block used longest ago is refilled with up to 65536 bytes from
// offset, so reads that follow forward find it.
void InputFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    const size_t kBlockSize = 65536;
    if (count == 0) return;
    if (offset > size_ || size_ - offset < count)
        throw FileError(path_, "ends before the data it promises (truncated file?)");
    if (count >= kBlockSize / 2) {
        ReadDirect(offset, buffer, count);
        return;
    }
    Block* block = nullptr;
    for (Block& b : blocks_)
        if (offset >= b.start && offset + count <= b.start + b.bytes.size()) block = &b;
    if (!block) {
        // The block used longest ago is read again, from `offset` on.
        block = &blocks_[0];
        for (Block& b : blocks_)
            if (b.lastUse < block->lastUse) block = &b;
        uint64_t left = size_ - offset;
        // Shorter near the end: size_ 120000, offset 100000 gives a 20000-byte block, enough since
        // the range check passed.
        block->bytes.resize(left < kBlockSize ? (size_t)left : kBlockSize);
        block->start = offset;
        try {
            ReadDirect(offset, block->bytes.data(), block->bytes.size());
        } catch (...) {
            // An empty block matches no read, count being at least 1, so no later read finds bytes
            // never filled.
            block->bytes.clear();
            throw;
        }
    }
    block->lastUse = ++uses_;
    memcpy(buffer, block->bytes.data() + (offset - block->start), count);
}

std::vector<uint8_t> InputFile::ReadUpTo(uint64_t offset, size_t count) {
    uint64_t available = offset < size_ ? size_ - offset : 0;
    std::vector<uint8_t> bytes((size_t)(available < count ? available : count));
    ReadAt(offset, bytes.data(), bytes.size());
    return bytes;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
#ifdef _WIN32
    // w+ so that ReadAt can read back what was written; the file is created or truncated.
    file_ = _wfopen(WideFromUtf8(path).c_str(), L"w+b");
#else
    file_ = fopen(path.c_str(), "w+b");
#endif
    if (!file_) throw FileError(path, SystemReason());
}

OutputFile::~OutputFile() {
    if (file_) fclose(file_);
}

void OutputFile::Write(const void* data, size_t count) {
    if (count && fwrite(data, 1, count, file_) != count) throw FileError(path_, SystemReason());
    position_ += count;
}

void OutputFile::WriteAt(uint64_t offset, const void* data, size_t count) {
    // Seeks back to the end so the next Write appends; position_ is not moved.
    if (SeekTo(file_, offset) != 0 || fwrite(data, 1, count, file_) != count ||
        SeekToEnd(file_) != 0)
        throw FileError(path_, SystemReason());
}

void OutputFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (count == 0) return;
    // Only bytes already written, counted by position_, may be read back; a range past that is the
    // caller's error, thrown as a ToolError.
    if (offset > position_ || position_ - offset < count)
        throw ToolError("internal error: reading back " + EscapeControls(path_) +
                        " beyond what was written");
    // A seek between writing and reading, and again before writing on.
    bool read = SeekTo(file_, offset) == 0 && fread(buffer, 1, count, file_) == count;
    // The seek to the end runs even after a failed read, so the next Write still appends.
    if (SeekToEnd(file_) != 0 || !read) throw FileError(path_, SystemReason());
}

void OutputFile::Close() {
    FILE* f = file_;
    // Cleared first so the destructor never closes the stream again, whether Close returns or
    // throws; buffered write errors show only at the flush.
    file_ = nullptr;
    if (fflush(f) != 0 || ferror(f)) {
        std::string reason = SystemReason();
        fclose(f);
        throw FileError(path_, reason);
    }
    if (fclose(f) != 0) throw FileError(path_, SystemReason());
}

#ifdef _WIN32
namespace {
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* id) {
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, id) != 0;
    CloseHandle(h);
    return ok;
}
} // namespace

// Identity, not spelling: two names of one file, such as hard links, compare equal; a path that
// cannot be opened gives false.
bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return FileIdentity(a, &x) && FileIdentity(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}
#else
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}
#endif

#ifdef _WIN32
std::string NotARegularFile(const std::string& path) {
    // Device and pipe names have no entry to look up: the name is opened,
    // without access rights, and the handle asked.
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that cannot be opened gives empty, leaving the later open to report why.
    if (h == INVALID_HANDLE_VALUE) return "";
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (folder) return strerror(EISDIR);
    if (type == FILE_TYPE_PIPE) return "a pipe, not a regular file";
    if (type == FILE_TYPE_CHAR) return "a device, not a regular file";
    return type == FILE_TYPE_DISK ? "" : "not a regular file";
}
#else
std::string NotARegularFile(const std::string& path) {
    struct stat s;
    // stat follows links, so a link to a regular file passes; a missing path gives empty for the
    // open to report.
    return stat(path.c_str(), &s) == 0 ? NotRegularReason((unsigned)s.st_mode) : "";
}
#endif

std::filesystem::path FsPath(const std::string& utf8) {
    // u8path reads the bytes as UTF-8 on every system, Windows included, where paths are wide.
    return std::filesystem::u8path(utf8);
}

std::string Utf8Path(const std::filesystem::path& path) {
    return path.u8string();
}

#ifdef _WIN32
bool Utf8FromWide(const wchar_t* wide, std::string* utf8) {
    utf8->clear();
    if (!wide[0]) return true;
    // The first call, with length -1, counts the terminator, which is dropped after the second;
    // WC_ERR_INVALID_CHARS makes invalid UTF-16, such as a lone surrogate, fail rather than be
    // replaced.
    int n =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    utf8->resize((size_t)n);
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &(*utf8)[0], n, nullptr, nullptr);
    utf8->resize((size_t)n - 1); // the terminator
    return true;
}

std::wstring WideFromUtf8(const std::string& utf8) {
    if (utf8.empty()) return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    // A failing conversion (n 0) gives an empty string, which AnsiFromUtf8 takes as not
    // convertible.
    std::wstring wide((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    return wide;
}

bool AnsiFromUtf8(const std::string& utf8, std::string* ansi) {
    ansi->clear();
    if (utf8.empty()) return true;
    std::wstring wide = WideFromUtf8(utf8);
    if (wide.empty()) return false;
    // No best fit: a character the code page lacks is not replaced by a
    // look-alike ("ä" for "ǟ") nor by '?'.
    BOOL lacking = FALSE;
    // Sized in two calls; lacking, set when a character has no spelling in the code page, fails
    // either.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(),
                                nullptr, 0, nullptr, &lacking);
    if (n <= 0 || lacking) return false;
    ansi->resize((size_t)n);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &(*ansi)[0], n,
                        nullptr, &lacking);
    return !lacking;
}

std::string AnsiCodePageName() {
    // For example "code page 1252".
    return "code page " + std::to_string(GetACP());
}
#endif
