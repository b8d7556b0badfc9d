/*
 * Backs each MemoryFile with an anonymous memfd, reachable through its /proc/self/fd path. Fill
 * rewrites the content from offset 0, and Contents reads back the current size. Any failing system
 * call traps at once.
 */
#include "fuzz/memory_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MemoryFile::MemoryFile() : fd_(memfd_create("capsel-fuzz", 0)) {
    if (fd_ < 0) __builtin_trap();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    close(fd_);
}

void MemoryFile::Fill(const uint8_t* data, size_t size) {
    // Truncating first drops a longer earlier input's tail.
    if (ftruncate(fd_, 0) != 0) __builtin_trap();
    for (size_t done = 0; done < size;) {
        // pwrite may write less; the loop resumes where it stopped.
        ssize_t n = pwrite(fd_, data + done, size - done, (off_t)done);
        if (n <= 0) __builtin_trap();
        done += (size_t)n;
    }
}

std::vector<uint8_t> MemoryFile::Contents() const {
    struct stat s;
    if (fstat(fd_, &s) != 0) __builtin_trap();
    // fstat gives the size a writer left through the path.
    std::vector<uint8_t> bytes((size_t)s.st_size);
    if (pread(fd_, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size()) __builtin_trap();
    return bytes;
}

void SilenceTheTool() {
    // Pending output reaches the old descriptor before dup2 replaces it.
    fflush(stdout);
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDIN_FILENO) < 0) __builtin_trap();
    close(null);
    // libFuzzer took its own copy of the stream when it started.
    FILE* quiet = fopen("/dev/null", "w");
    if (!quiet) __builtin_trap();
    stderr = quiet;
}
