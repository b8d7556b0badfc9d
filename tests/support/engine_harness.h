// Runs the engine on an archive in a temporary folder, with a scripted user.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/memory_platform.h"
#include "tests/support/zip_maker.h"

// What the user saw and how the run ended.
struct RunOutcome {
    int result = -1;
    std::vector<std::string> messages; // every box text, in order
    std::vector<TextCoding> codings;   // the coding of each box text
    unsigned filesUnzipped = 0;
};

class EngineHarness {
  public:
    EngineHarness();
    ~EngineHarness();

    // The scratch folder of this harness ("/" separated) and the destination under it.
    const std::string& Root() const { return root_; }
    std::string Destination() const { return root_ + "/out"; }

    // Writes an image file: `prefix` bytes (standing in for the stub) then the archive;
    // sets sfxConfig.zipStart accordingly and opens the image.
    void UseArchive(const Bytes& archive, size_t prefix = 64);
    // Answers for successive boxes that ask a question (overwrite, abort).
    std::vector<int> answers;
    // Called after each chunk write, and once more after the run's last
    // write (`lastPoll`); answering true confirms an abort.
    std::function<bool(bool lastPoll)> pollAbort;
    // Runs RunExtraction into `destination` (default: Destination()).
    RunOutcome Run(const std::string& destination = "");

    // File helpers on the scratch folder.
    bool Exists(const std::string& relative) const;
    Bytes Read(const std::string& relative) const;
    void Write(const std::string& relative, const Bytes& data) const;

    // The platform table as it was, for tests that replace entries.
    Platform saved;

  private:
    std::string root_;
    std::string imagePath_;
};

// The engine on the memory platform (which shows links as Windows shows
// symbolic links and junctions): the image C:\image.exe holding `archive`
// alone, the destination C:\OUT. The harness puts the table in force back.
struct MemoryEngineRun {
    static constexpr const char* kImage = "C:\\image.exe";
    EngineHarness harness;
    MemoryFileSystem fs;
    explicit MemoryEngineRun(const Bytes& archive);
    // The image lives in `fs`: nothing for the harness to close.
    ~MemoryEngineRun();
    RunOutcome Run() { return harness.Run("C:\\OUT"); }
};

std::vector<std::string>& CapturedMessages();
