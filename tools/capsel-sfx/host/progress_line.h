// One updating line on the terminal for long work: "NN% SIZE of TOTAL, RATE",
// and ", N of M files" when the work is counted in files too.
// It appears only when stderr is a terminal and the work has run for half a
// second, so that short runs and redirected output look as they always did.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <string>

class ProgressLine {
  public:
    // `wanted` is false for -q; the line is also off when stderr is no terminal.
    explicit ProgressLine(bool wanted);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `files` (when not 0) is the number of files the work has.
    void Start(uint64_t total, size_t files = 0);
    // `done` bytes of the total, and `filesDone` files, are through; redraws
    // at most ten times a second.
    void Update(uint64_t done, size_t filesDone = 0);
    // Removes the line (before other output, and at the end); the next
    // Update draws it again.
    void Clear();

  private:
    bool on_;
    uint64_t total_ = 0;
    size_t files_ = 0;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    size_t shownLength_ = 0;
};

// "NN% SIZE of TOTAL, RATE" for `done` of `total` bytes in `seconds`, then
// ", N of M files" for `filesDone` of `files` when `files` is not 0.
std::string ProgressText(uint64_t done, uint64_t total, double seconds, size_t filesDone = 0,
                         size_t files = 0);
// A byte count for people: "812 B", "1.5 KB", "63.1 MB", "4.0 GB" (1024-based).
std::string ByteCount(uint64_t bytes);
