/*
 * Wraps threads, a lock and a wake-up signal over each system's primitives: SRW locks and
 * condition variables on Windows, and std::mutex, std::condition_variable and std::thread
 * elsewhere, each held through an opaque pointer the object owns. WorkThreads starts count
 * threads, each calling one body with its number from 0 to count - 1, and Join waits for all of
 * them. WorkSignal::Wait must be called with the WorkLock held, and it returns with the lock held
 * again.
 */
#include "tools/capsel-sfx/host/work_threads.h"

#include "tools/capsel-sfx/host/tool_error.h"

#ifdef _WIN32
#include <windows.h>

unsigned CoreCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Falls back to 1, so callers always get at least one core.
    return info.dwNumberOfProcessors ? (unsigned)info.dwNumberOfProcessors : 1;
}

WorkLock::WorkLock() : lock_(new SRWLOCK) {
    InitializeSRWLock((SRWLOCK*)lock_);
}
WorkLock::~WorkLock() {
    delete (SRWLOCK*)lock_;
}
void WorkLock::Acquire() {
    AcquireSRWLockExclusive((SRWLOCK*)lock_);
}
void WorkLock::Release() {
    ReleaseSRWLockExclusive((SRWLOCK*)lock_);
}

WorkSignal::WorkSignal() : signal_(new CONDITION_VARIABLE) {
    InitializeConditionVariable((CONDITION_VARIABLE*)signal_);
}
WorkSignal::~WorkSignal() {
    delete (CONDITION_VARIABLE*)signal_;
}
void WorkSignal::Wait(WorkLock& lock, unsigned milliseconds) {
    // 0 milliseconds means no time limit. A timed wait can return without a wake-up, so the caller
    // has to check its condition again.
    SleepConditionVariableSRW((CONDITION_VARIABLE*)signal_, (SRWLOCK*)lock.lock_,
                              milliseconds ? milliseconds : INFINITE, 0);
}
void WorkSignal::WakeAll() {
    WakeAllConditionVariable((CONDITION_VARIABLE*)signal_);
}

struct WorkThreads::Started {
    // Points at body_ in the WorkThreads object; the destructor calls Join, so the thread finishes
    // before body_ is destroyed.
    const std::function<void(unsigned)>* body;
    unsigned number;
    HANDLE handle;
};

namespace {
DWORD WINAPI RunStarted(void* p) {
    auto* s = (WorkThreads::Started*)p;
    (*s->body)(s->number);
    return 0;
}
} // namespace

#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

unsigned CoreCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

WorkLock::WorkLock() : lock_(new std::mutex) {}
WorkLock::~WorkLock() {
    delete (std::mutex*)lock_;
}
void WorkLock::Acquire() {
    ((std::mutex*)lock_)->lock();
}
void WorkLock::Release() {
    ((std::mutex*)lock_)->unlock();
}

WorkSignal::WorkSignal() : signal_(new std::condition_variable) {}
WorkSignal::~WorkSignal() {
    delete (std::condition_variable*)signal_;
}
void WorkSignal::Wait(WorkLock& lock, unsigned milliseconds) {
    // adopt_lock takes over the mutex the caller already holds without locking it again.
    std::unique_lock<std::mutex> held(*(std::mutex*)lock.lock_, std::adopt_lock);
    auto* signal = (std::condition_variable*)signal_;
    if (milliseconds)
        signal->wait_for(held, std::chrono::milliseconds(milliseconds));
    else
        signal->wait(held);
    held.release(); // the caller holds it on
}
void WorkSignal::WakeAll() {
    ((std::condition_variable*)signal_)->notify_all();
}

struct WorkThreads::Started {
    std::thread thread;
};
#endif

WorkThreads::WorkThreads(unsigned count, std::function<void(unsigned)> body)
    : body_(std::move(body)) {
    // When a thread cannot start, the constructor throws. No destructor runs for a constructor
    // that throws, so the threads already started are joined first.
    for (unsigned n = 0; n < count; n++) {
#ifdef _WIN32
        auto* s = new Started{&body_, n, nullptr};
        s->handle = CreateThread(nullptr, 0, RunStarted, s, 0, nullptr);
        if (!s->handle) {
            delete s;
            Join();
            throw ToolError("cannot start a thread: the system refused it");
        }
#else
        auto* s = new Started;
        try {
            // The lambda reaches body_ through this, so the WorkThreads object has to outlive the
            // thread, which Join in the destructor makes sure of.
            s->thread = std::thread([this, n] { body_(n); });
        } catch (...) {
            delete s;
            Join();
            throw ToolError("cannot start a thread: the system refused it");
        }
#endif
        threads_.push_back(s);
    }
}

WorkThreads::~WorkThreads() {
    Join();
}

void WorkThreads::Join() {
    // Threads are waited for in the order they started. Clearing the list makes a later Join, such
    // as the destructor's, do nothing.
    for (Started* s : threads_) {
#ifdef _WIN32
        WaitForSingleObject(s->handle, INFINITE);
        CloseHandle(s->handle);
#else
        s->thread.join();
#endif
        delete s;
    }
    threads_.clear();
}
