// Files as the host tool reads and writes them: by position, with 64-bit
// positions in every build (a 32-bit long cannot reach 4 GiB - 1), and every
// failure a FileError that names the file and the system's reason.
//
// Paths are UTF-8 on every system: on Windows the command line is read in
// UTF-16 and converted, and files are opened with the system's wide calls, so
// that a name outside the ANSI code page works as any other.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

class InputFile {
  public:
    // Opens a regular file for reading; a folder, a device or a pipe is
    // refused before anything is read (a FIFO without waiting for a writer),
    // since the tool reads by position.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Path() const { return path_; }
    uint64_t Size() const { return size_; }
    // Reads exactly `count` bytes at `offset`; throws when they are not all there.
    void ReadAt(uint64_t offset, void* buffer, size_t count);
    // Up to `count` bytes at `offset`, fewer at the end of the file.
    std::vector<uint8_t> ReadUpTo(uint64_t offset, size_t count);

  private:
    std::string path_;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
    // Small reads are served from a few blocks of the file, each read at
    // once, so that a walk over thousands of records (the central directory
    // and the local records in turn) reads the file in blocks, not a seek and
    // a read per record.
    struct Block {
        uint64_t start = 0;
        std::vector<uint8_t> bytes;
        uint64_t lastUse = 0;
    };
    Block blocks_[4];
    uint64_t uses_ = 0;
    void ReadDirect(uint64_t offset, void* buffer, size_t count);
};

class OutputFile {
  public:
    // Creates or truncates the file, which can also be read back.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return path_; }
    uint64_t Position() const { return position_; }
    // Appends at the current end.
    void Write(const void* data, size_t count);
    // Replaces bytes already written, then goes on appending at the end.
    void WriteAt(uint64_t offset, const void* data, size_t count);
    // Reads back `count` bytes written at `offset`, then goes on appending.
    void ReadAt(uint64_t offset, void* buffer, size_t count);
    // Flushes and closes; throws when the data did not reach the file.
    void Close();

  private:
    std::string path_;
    FILE* file_ = nullptr;
    uint64_t position_ = 0;
};

// The system's reason for the last failed call (errno), as text.
std::string SystemReason();

// True when both paths name one existing file (same device and inode, or
// volume and file index on Windows), whatever the names.
bool SameFile(const std::string& a, const std::string& b);

// Why the tool will not read `path` ("a FIFO (named pipe), not a regular
// file"); empty for a regular file, and for a path that cannot be looked at,
// whose opening then says why. For files opened by others than InputFile.
std::string NotARegularFile(const std::string& path);

// A std::filesystem path from a UTF-8 path, and a path's UTF-8 form (on
// Windows the library's own conversions would use the ANSI code page).
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-16 to UTF-8; false for a lone surrogate, which UTF-8 cannot hold.
bool Utf8FromWide(const wchar_t* wide, std::string* utf8);
// UTF-8 to UTF-16 for the system's wide calls; bytes that are not UTF-8
// become U+FFFD, which no file name holds.
std::wstring WideFromUtf8(const std::string& utf8);
// The text in the system's ANSI code page, as the self-extractor reads its
// texts and the engine takes its paths; false when the code page lacks one
// of its characters.
bool AnsiFromUtf8(const std::string& utf8, std::string* ansi);
// "code page 1252": the ANSI code page, for messages.
std::string AnsiCodePageName();
#endif
