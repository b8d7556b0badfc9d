#include "tools/capsel-sfx/sfx/entry_workers.h"

#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/abort.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "base/process_state.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/lzma_decode.h"
#include "extract/decode.h"
#include "extract/engine.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/output_file.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "extract/zone_mark.h"
#include "image/string_table.h"
#include "image/zip_records.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

namespace {

const uint32_t kLargestHandedEntry = 1u << 20;
const uint64_t kBytesInFlight = 16u << 20;
const size_t kEntriesInFlight = 256;

// One entry handed to the workers. The engine's thread fills the first part
// and, once `done` is set (under the lock), reads the worker's results.
struct Job {
    FileHandle file = 0;
    std::vector<uint8_t> data; // the compressed bytes, decrypted
    uint32_t held = 0;         // how many, for the bound in flight
    uint64_t number = 0;       // the how-manieth entry handed
    uint16_t method = 0;
    uint32_t size = 0;                 // uncompressed, for an LZMA stream
    bool endMarker = false;            // an LZMA stream ends with the end marker
    bool announce = false;             // it has data, and so its line (EntryStatus)
    uint16_t dosDate = 0, dosTime = 0; // clamped
    uint32_t expectedCrc = 0;
    bool encrypted = false;
    TextCoding coding = kAnsiText;
    char entryPath[kPathBufferSize];
    char messagePath[kPathBufferSize];
    char pendingPath[kPathBufferSize];
    // The worker's results.
    uint32_t crc = 0;
    uint32_t length = 0; // bytes decoded
    bool writeFailed = false;
    bool done = false;
};

// Where a worker's decoder puts its bytes: CRC, then the file; after a failed
// write nothing more, as a run on one thread stops at it.
struct WorkerSink : InflateOutput {
    Job* job;
    uint32_t runningCrc;
};

void Put(WorkerSink* sink, const uint8_t* data, uint32_t count) {
    Job* job = sink->job;
    if (job->writeFailed || count == 0) return;
    sink->runningCrc = CrcUpdate(sink->runningCrc, data, count);
    job->length += count;
    if (platform.Write(job->file, data, count) != count) job->writeFailed = true;
}

void TakeDecoded(InflateOutput* output, const uint8_t* data, uint32_t count) {
    Put(static_cast<WorkerSink*>(output), data, count);
}

uint32_t NoMoreInput(InflateInput*) {
    return 0;
}

// The LZMA header at the front of an entry's data: false when it is not
// whole or not valid.
bool ReadLzmaHeader(const std::vector<uint8_t>& data, LzmaProperties* properties) {
    return data.size() >= kLzmaHeaderSize &&
           Le16(data.data() + kLzmaHeaderPropertiesSize) == kLzmaPropertiesSize &&
           ReadLzmaProperties(data.data() + kLzmaHeaderProperties, properties);
}

// An LZMA entry on a worker: the stream after its header, with this thread's
// decoder and a window of the entry's own (the engine's thread refused a
// window over the limit before handing the entry over).
void DecodeLzma(Job* job, WorkerSink* sink) {
    thread_local std::unique_ptr<LzmaDecoder> decoder;
    LzmaProperties properties;
    if (!ReadLzmaHeader(job->data, &properties)) return;
    uint32_t windowSize = LzmaWindowSize(properties, job->size);
    if (windowSize == 0) return;
    if (!decoder) decoder = std::make_unique<LzmaDecoder>();
    std::vector<uint8_t> window(windowSize);
    InflateInput input = {job->data.data() + kLzmaHeaderSize,
                          (uint32_t)(job->data.size() - kLzmaHeaderSize), NoMoreInput};
    LzmaDecode(decoder.get(), &input, sink, properties, job->size, job->endMarker, window.data(),
               windowSize);
}

// On a worker: the entry's data into its file, then its time, then closed.
// A Deflate or LZMA stream that fails shows as a CRC mismatch, as on one
// thread.
void Decode(Job* job) {
    WorkerSink sink;
    sink.flush = TakeDecoded;
    sink.job = job;
    sink.runningCrc = 0xFFFFFFFFu;
    if (job->method == kMethodStored) {
        Put(&sink, job->data.data(), (uint32_t)job->data.size());
    } else if (job->method == kMethodLzma) {
        DecodeLzma(job, &sink);
    } else {
        InflateInput input = {job->data.data(), (uint32_t)job->data.size(), NoMoreInput};
        InflateOnThisThread(&input, &sink);
    }
    if (!job->writeFailed) platform.SetFileTimeFromDos(job->file, job->dosDate, job->dosTime);
    platform.Close(job->file);
    job->file = 0;
    job->crc = ~sink.runningCrc;
    job->data = std::vector<uint8_t>();
}

std::mutex mutex;
std::condition_variable workReady, jobDone;
std::vector<std::thread> threads;
bool stopping;
// Jobs not started yet, oldest first (under the lock).
std::deque<Job*> waiting;

// The engine's thread's own: every handed job not yet collected, in archive
// order, and the compressed bytes they hold. The run leaves through longjmp
// on a failure: the job being built and the one being reported are held
// here, not in a frame it passes over.
std::deque<std::unique_ptr<Job>> handed;
uint64_t bytesHeld;
std::unique_ptr<Job> building, reported;

// The UI port the workers found, and what the wrapping one is doing.
UiPort inner;
bool failing;

// Entries handed so far, and the files and folders the engine created while
// any handed entry was not collected yet, each with the count of entries
// handed before it: a failure removes those made after the failing entry
// was handed.
uint64_t entriesHanded;
struct Made {
    std::string path;
    TextCoding coding;
    bool folder;
    uint64_t after;
};
std::vector<Made> made;
FileHandle (*innerCreateNew)(const char* path, TextCoding coding);
bool (*innerCreateFolder)(const char* path, TextCoding coding);

FileHandle RecordingCreateNew(const char* path, TextCoding coding) {
    FileHandle file = innerCreateNew(path, coding);
    if (file && !handed.empty()) made.push_back({path, coding, false, entriesHanded});
    return file;
}

bool RecordingCreateFolder(const char* path, TextCoding coding) {
    if (!innerCreateFolder(path, coding)) return false;
    if (!handed.empty()) made.push_back({path, coding, true, entriesHanded});
    return true;
}

void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        workReady.wait(lock, [] { return stopping || !waiting.empty(); });
        if (waiting.empty()) return;
        Job* job = waiting.front();
        waiting.pop_front();
        lock.unlock();
        Decode(job);
        lock.lock();
        job->done = true;
        jobDone.notify_all();
    }
}

bool Done(Job* job) {
    std::lock_guard<std::mutex> lock(mutex);
    return job->done;
}

void WaitFor(Job* job) {
    std::unique_lock<std::mutex> lock(mutex);
    jobDone.wait(lock, [job] { return job->done; });
}

// The handed entry `failed` failed: nothing after it stays that a run on one
// thread would not have made. Jobs not started are dropped, the others waited
// for; then every file (new or pending) and folder created after it was
// handed goes, the latest first. A folder that is not empty (something else
// put a file there) stays. The file the engine's thread may hold open goes
// too; the engine closes it.
void UndoLaterEntries(uint64_t failed) {
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (Job* job : waiting) {
            platform.Close(job->file);
            job->file = 0;
            job->done = true;
        }
        waiting.clear();
        jobDone.wait(lock, [] {
            for (const std::unique_ptr<Job>& job : handed)
                if (!job->done) return false;
            return true;
        });
    }
    handed.clear();
    bytesHeld = 0;
    for (size_t i = made.size(); i-- > 0 && made[i].after >= failed;) {
        if (!made[i].folder) {
            platform.Delete(made[i].path.c_str(), made[i].coding);
            continue;
        }
        std::string path = made[i].path;
        for (char& c : path)
            if (c == '\\') c = '/';
        rmdir(path.c_str());
    }
    made.clear();
}

enum class Failure { Write, Crc, Place };

// Reports `job`'s failure as the engine reports it on one thread, with the
// engine's state set to the entry's; leaves through the run's abort point.
[[noreturn]] void Fail(Failure failure) {
    failing = true;
    reported = std::move(handed.front());
    handed.pop_front();
    Job* job = reported.get();
    UndoLaterEntries(job->number);
    CopyText(messagePath, sizeof messagePath, job->messagePath);
    CopyText(entryPath, sizeof entryPath, job->entryPath);
    entryCoding = job->coding;
    entryEncrypted = job->encrypted;
    localEntry.crc32 = job->expectedCrc;
    // The file it would have replaced stays as it was.
    if (job->pendingPath[0]) platform.Delete(job->pendingPath, job->coding);
    switch (failure) {
    case Failure::Write:
        FatalMessage(kMsgWriteError, messagePath);
    case Failure::Crc:
        BadCrc(job->crc);
    case Failure::Place:
        FatalMessage(kMsgCannotCreate, messagePath);
    }
    FatalMessage(kMsgCannotCreate, messagePath);
}

// The oldest handed job, finished: what the engine does after an entry's
// data on one thread, in the same order.
void Collect() {
    Job* job = handed.front().get();
    bytesHeld -= job->held;
    if (job->announce) inner.EntryStatus(job->messagePath, job->coding);
    // Progress counts whole chunks, as the engine's output does.
    bytesWritten += job->length - job->length % kChunkSize;
    if (bytesWritten - lastProgressPoint >= 65536) {
        lastProgressPoint = bytesWritten;
        inner.Progress(ProgressPercent(), false);
    }
    if (job->writeFailed) Fail(Failure::Write);
    if (job->crc != job->expectedCrc) Fail(Failure::Crc);
    if (job->pendingPath[0]) {
        if (!platform.Replace(job->pendingPath, job->entryPath, job->coding)) Fail(Failure::Place);
        MarkWithImageZone(job->entryPath, job->coding);
    }
    handed.pop_front();
}

// Collects every finished job at the front; waits for the front one while
// `more` bytes would not fit (or any is left, with `all`).
void CollectFinished(uint64_t more, bool all) {
    while (!handed.empty()) {
        Job* front = handed.front().get();
        bool full = handed.size() >= kEntriesInFlight || bytesHeld + more > kBytesInFlight;
        if (!Done(front)) {
            if (!all && !full) return;
            WaitFor(front);
        }
        Collect();
    }
    if (handed.empty()) made.clear();
}

void Drain() {
    if (!failing) CollectFinished(0, true);
}

// The folder part's length of a path (up to its last separator).
size_t FolderLength(const char* path) {
    return (size_t)(FileNamePart(path) - path);
}

// A replacing entry's pending file takes the first free name in its folder:
// while an entry in flight holds one there, the run drains first, so that
// the name taken (and whether one is free) is the one a run on one thread
// finds.
void BeforeCreate() {
    if (!replacingFile) return;
    size_t folder = FolderLength(entryPath);
    for (const std::unique_ptr<Job>& job : handed)
        if (job->pendingPath[0] && FolderLength(job->pendingPath) == folder &&
            memcmp(job->pendingPath, entryPath, folder) == 0) {
            Drain();
            return;
        }
}

bool Take(bool mayTake) {
    uint32_t size = localEntry.compressedSize;
    if (!mayTake || size > kLargestHandedEntry) {
        Drain();
        return false;
    }
    CollectFinished(size, false);

    building.reset(new Job);
    Job* job = building.get();
    job->data.reserve(size);
    while (input.available || RefillInput(&input)) {
        job->data.insert(job->data.end(), input.next, input.next + input.available);
        input.next += input.available;
        input.available = 0;
    }
    job->method = localEntry.method;
    job->size = localEntry.uncompressedSize;
    job->endMarker = (localEntry.flags & kFlagLzmaEndMarker) != 0;
    // A window over the limit is refused here, after the entries before,
    // as the engine refuses it on one thread.
    LzmaProperties properties;
    if (job->method == kMethodLzma && size > 0 && ReadLzmaHeader(job->data, &properties) &&
        LzmaWindowSize(properties, job->size) == 0) {
        Drain();
        FatalError(StringTableEntry(kMsgUnsupportedMethod));
    }
    job->announce = size > 0;
    job->dosDate = localEntry.dosDate;
    job->dosTime = localEntry.dosTime;
    ClampDosDateTime(&job->dosDate, &job->dosTime);
    job->expectedCrc = localEntry.crc32;
    job->encrypted = entryEncrypted;
    job->coding = entryCoding;
    CopyText(job->entryPath, sizeof job->entryPath, entryPath);
    CopyText(job->messagePath, sizeof job->messagePath, messagePath);
    CopyText(job->pendingPath, sizeof job->pendingPath, pendingPath);
    pendingPath[0] = 0;
    job->file = outputFile;
    outputFile = 0;

    job->held = (uint32_t)job->data.size();
    job->number = ++entriesHanded;
    bytesHeld += job->held;
    handed.push_back(std::move(building));
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back(job);
    }
    workReady.notify_one();
    return true;
}

const EntryHandoff kHandoff = {BeforeCreate, Take};

// The port the engine sees while workers run: what shows on the engine's
// thread waits for the entries before it.
int DrainedShowMessage(const char* text, unsigned type, TextCoding coding, TextSpan given) {
    Drain();
    return inner.ShowMessage(text, type, coding, given);
}
int DrainedAskForDisk(unsigned disk, bool unlabelled, const char* text) {
    Drain();
    return inner.AskForDisk(disk, unlabelled, text);
}
int DrainedAskOverwrite(const char* path, const char* text, TextCoding coding) {
    Drain();
    return inner.AskOverwrite(path, text, coding);
}
bool DrainedPollAbort(bool lastPoll) {
    if (lastPoll) Drain();
    return inner.PollAbort(lastPoll);
}
void PassProgress(unsigned percent, bool onlyWhenShown) {
    inner.Progress(percent, onlyWhenShown);
}
void PassEntryStatus(const char* path, TextCoding coding) {
    inner.EntryStatus(path, coding);
}
void PassWaitCursor(bool wait) {
    inner.SetWaitCursor(wait);
}

const UiPort kDrainingPort = {
    .ShowMessage = DrainedShowMessage,
    .AskForDisk = DrainedAskForDisk,
    .AskOverwrite = DrainedAskOverwrite,
    .PollAbort = DrainedPollAbort,
    .Progress = PassProgress,
    .EntryStatus = PassEntryStatus,
    .SetWaitCursor = PassWaitCursor,
};

} // namespace

void StartEntryWorkers(unsigned workers) {
    inner = ui;
    ui = kDrainingPort;
    failing = false;
    entriesHanded = 0;
    made.clear();
    innerCreateNew = platform.CreateNew;
    platform.CreateNew = RecordingCreateNew;
    innerCreateFolder = platform.CreateFolder;
    platform.CreateFolder = RecordingCreateFolder;
    stopping = false;
    for (unsigned i = 0; i < workers; i++)
        threads.emplace_back(Work);
    HandEntriesTo(&kHandoff);
}

void StopEntryWorkers() {
    HandEntriesTo(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    workReady.notify_all();
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    // A run that ended otherwise than through a drain (it cannot, but should
    // it) leaves no file open.
    for (const std::unique_ptr<Job>& job : handed)
        if (job->file) platform.Close(job->file);
    handed.clear();
    waiting.clear();
    building.reset();
    reported.reset();
    bytesHeld = 0;
    made.clear();
    platform.CreateNew = innerCreateNew;
    platform.CreateFolder = innerCreateFolder;
    ui = inner;
}
