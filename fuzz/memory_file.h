// A file that lives in memory (a memfd) and has a path, for the tool's readers,
// which open what they read by path: each input is put in the same file again,
// so that a fuzz run writes nothing to any disk.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class MemoryFile {
  public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the content.
    void Fill(const uint8_t* data, size_t size);
    void Fill(const std::vector<uint8_t>& bytes) { Fill(bytes.data(), bytes.size()); }
    // What a writer left in it.
    std::vector<uint8_t> Contents() const;
    // A path that opens this file (for reading or, truncating it, for writing).
    const std::string& Path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// Quiets the tool's own printing: standard output goes to /dev/null, and so
// does what the tool writes through the `stderr` stream, while file
// descriptor 2, where libFuzzer and the sanitizers report, stays as it was.
// Standard input is /dev/null too: no question waits for a user.
void SilenceTheTool();
