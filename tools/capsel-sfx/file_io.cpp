/*
 * Wraps stdio for the tool, throwing every failure as a FileError with the path and the system's
 * reason, so no caller tests a return code. InputFile opens only a regular file, takes its size
 * once and reads exact ranges by seeking; OutputFile appends, counts what it appended and can
 * patch bytes already written. SameFile compares two paths by file identity, not spelling; the
 * helpers at the top pick the 64-bit stat and seek calls on Windows.
 */
#include "tools/capsel-sfx/file_io.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tools/capsel-sfx/tool_error.h"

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

} // namespace

// Reads errno, so it must run before any call that may change it; the callers copy it before
// fclose for that reason.
std::string SystemReason() {
    return strerror(errno);
}

// Each throw after the open closes the stream first, since a constructor that throws runs no
// destructor.
InputFile::InputFile(const std::string& path) : path_(path) {
    file_ = fopen(path.c_str(), "rb");
    if (!file_) throw FileError(path, SystemReason());
    FileStatus status;
    if (StatusOf(file_, &status) != 0) {
        std::string reason = SystemReason();
        fclose(file_);
        throw FileError(path, reason);
    }
    if ((status.st_mode & S_IFMT) == S_IFDIR) {
        fclose(file_);
        throw FileError(path, strerror(EISDIR));
    }
    if ((status.st_mode & S_IFMT) != S_IFREG) {
        fclose(file_);
        throw FileError(path, "not a regular file");
    }
    // Fixed here: ReadAt checks ranges against it, and a file that shrinks later shows as a short
    // read.
    size_ = (uint64_t)status.st_size;
}

InputFile::~InputFile() {
    if (file_) fclose(file_);
}

void InputFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (count == 0) return;
    // Subtracted so nothing wraps: size_ 100, offset 90, count 20 gives 10 < 20 and throws.
    if (offset > size_ || size_ - offset < count)
        throw FileError(path_, "ends before the data it promises (truncated file?)");
    if (SeekTo(file_, offset) != 0) throw FileError(path_, SystemReason());
    if (fread(buffer, 1, count, file_) != count) {
        if (ferror(file_)) throw FileError(path_, SystemReason());
        throw FileError(path_, "the file became shorter while it was read");
    }
}

std::vector<uint8_t> InputFile::ReadUpTo(uint64_t offset, size_t count) {
    uint64_t available = offset < size_ ? size_ - offset : 0;
    // size_ 100, offset 90, count 64 reads 10 bytes; an offset at or past the end reads none, as
    // ReadAt returns at once for 0.
    std::vector<uint8_t> bytes((size_t)(available < count ? available : count));
    ReadAt(offset, bytes.data(), bytes.size());
    return bytes;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    file_ = fopen(path.c_str(), "wb");
    if (!file_) throw FileError(path, SystemReason());
}

OutputFile::~OutputFile() {
    if (file_) fclose(file_);
}

void OutputFile::Write(const void* data, size_t count) {
    if (count && fwrite(data, 1, count, file_) != count) throw FileError(path_, SystemReason());
    position_ += count;
}

// Seeks back to the end so the next Write appends; position_ is not moved.
void OutputFile::WriteAt(uint64_t offset, const void* data, size_t count) {
    if (SeekTo(file_, offset) != 0 || fwrite(data, 1, count, file_) != count ||
        SeekToEnd(file_) != 0)
        throw FileError(path_, SystemReason());
}

void OutputFile::Close() {
    // Cleared first so the destructor never closes the stream again, whether Close returns or
    // throws; buffered write errors show only at the flush.
    FILE* f = file_;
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
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, id) != 0;
    CloseHandle(h);
    return ok;
}
} // namespace

// A path that cannot be opened, such as a missing one, gives false rather than an error.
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
