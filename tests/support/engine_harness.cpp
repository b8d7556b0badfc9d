/*
 * Test harness that gives each instance a temporary folder, replaces the UI table with a scripted
 * user, resets the extraction globals and starts the engine from its packed resources; the
 * destructor puts the platform table back and removes the folder. Every box text and its coding is
 * recorded in file-level lists, and questions take answers from the active harness's queue.
 * MemoryEngineRun instead points the platform at an in-memory file system.
 */
#include "tests/support/engine_harness.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "extract/zone_mark.h"
#include "image/string_table.h"

namespace {

// Points at the most recently constructed harness and is cleared by any harness's destructor.
EngineHarness* active = nullptr;
std::vector<std::string> captured;
std::vector<TextCoding> capturedCodings;

int ScriptedMessage(const char* text, unsigned type, TextCoding coding, TextSpan) {
    captured.push_back(text);
    capturedCodings.push_back(coding);
    // A box with only OK is answered OK without using one of the scripted answers.
    if ((type & 0xF) == kBoxOk) return kAnswerOk;
    if (active && !active->answers.empty()) {
        int answer = active->answers.front();
        active->answers.erase(active->answers.begin());
        return answer;
    }
    // When no harness is active or its answers have run out, every question is cancelled.
    return kAnswerCancel;
}

bool ScriptedPoll(bool lastPoll) {
    // No abort is confirmed unless a harness is active and a test has set pollAbort.
    return active && active->pollAbort && active->pollAbort(lastPoll);
}
void NoProgress(unsigned, bool) {}
void NoStatus(const char*, TextCoding) {}
void NoCursor(bool) {}

} // namespace

std::vector<std::string>& CapturedMessages() {
    return captured;
}

// The platform table is copied in the initializer, before the constructor body or a test can
// replace any entry.
EngineHarness::EngineHarness() : saved(platform) {
    char pattern[] = "/tmp/capsel-test-XXXXXX";
    // mkdtemp fills in the XXXXXX of the local array, so root_ must hold its own copy of the name.
    root_ = mkdtemp(pattern);
    imagePath_ = root_ + "/image.exe";
    active = this;
    captured.clear();
    // The questions come as boxes, through ShowMessage, which a test may replace.
    ui = {
        .ShowMessage = ScriptedMessage,
        .AskForDisk = AskForDiskInABox,
        .AskOverwrite = AskOverwriteInABox,
        .PollAbort = ScriptedPoll,
        .Progress = NoProgress,
        .EntryStatus = NoStatus,
        .SetWaitCursor = NoCursor,
    };
    memset(&sfxConfig, 0, sizeof sfxConfig);
    passwordHeld = false;
    overwriteWithoutPrompt = false;
    outputFile = 0;
    multiDisk = exeNaming = volumesBeside = false;
    currentDisk = 1;
    volumeLeft = kFileError;
    ForgetImageZone();
    // The engine starts as in the stub, its texts from the packed resources.
    if (!StartEngine()) ADD_FAILURE() << "the packed resources do not load";
}

EngineHarness::~EngineHarness() {
    ForgetImageZone();
    // The table is put back before imageFile is closed, so the close goes through the restored
    // entries; MemoryEngineRun zeroes imageFile first for that reason.
    platform = saved;
    ReleasePackedResources();
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
    active = nullptr;
    std::filesystem::remove_all(root_);
}

MemoryEngineRun::MemoryEngineRun(const Bytes& archive) {
    // The harness member is constructed before this body runs, so it has already saved the table
    // this call replaces.
    UseMemoryPlatform(&fs);
    fs.folders = {"C:", "C:\\OUT"};
    fs.files[kImage] = archive;
    // The archive alone is the image, so the archive starts at offset 0.
    sfxConfig.zipStart = 0;
    imageFile = platform.OpenRead(kImage);
    CopyText(imagePath, sizeof imagePath, kImage);
}

MemoryEngineRun::~MemoryEngineRun() {
    imageFile = 0;
}

void EngineHarness::UseArchive(const Bytes& archive, size_t prefix) {
    // A filler prefix of 0xCC bytes stands in front of the archive.
    Bytes image(prefix, 0xCC);
    image.insert(image.end(), archive.begin(), archive.end());
    std::ofstream(imagePath_, std::ios::binary).write((const char*)image.data(), image.size());
    sfxConfig.zipStart = (uint32_t)prefix;
    sfxConfig.totalUncompressed = 0;
    if (imageFile) platform.Close(imageFile);
    imageFile = platform.OpenRead(imagePath_.c_str());
    CopyText(imagePath, sizeof imagePath, imagePath_.c_str());
}

RunOutcome EngineHarness::Run(const std::string& destination) {
    // An empty destination selects the harness's own out folder.
    CopyText(defaultFolder, sizeof defaultFolder,
             (destination.empty() ? Destination() : destination).c_str());
    // The lists are cleared per run, so the outcome holds only this run's boxes.
    captured.clear();
    capturedCodings.clear();
    RunOutcome outcome;
    outcome.result = RunExtraction();
    outcome.messages = captured;
    outcome.codings = capturedCodings;
    outcome.filesUnzipped = FilesUnzipped();
    return outcome;
}

bool EngineHarness::Exists(const std::string& relative) const {
    struct stat st;
    return stat((root_ + "/" + relative).c_str(), &st) == 0;
}

Bytes EngineHarness::Read(const std::string& relative) const {
    std::ifstream in(root_ + "/" + relative, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void EngineHarness::Write(const std::string& relative, const Bytes& data) const {
    std::filesystem::path p(root_ + "/" + relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write((const char*)data.data(), data.size());
}
