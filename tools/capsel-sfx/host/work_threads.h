// Threads for the tool's work, with a lock and a signal to share it: the C++
// library's on POSIX systems, the system's own on Windows (the mingw
// compiler's library there has no std::thread or std::mutex).
#pragma once

#include <functional>
#include <vector>

// The processors this machine offers the program, at least 1.
unsigned CoreCount();

class WorkLock {
  public:
    WorkLock();
    ~WorkLock();
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;

    void Acquire();
    void Release();

  private:
    friend class WorkSignal;
    void* lock_;
};

// Holds a lock for a scope.
class HeldLock {
  public:
    explicit HeldLock(WorkLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~HeldLock() { lock_.Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

  private:
    WorkLock& lock_;
};

// Wakes the threads that wait on it; a waiter holds the lock before and after.
class WorkSignal {
  public:
    WorkSignal();
    ~WorkSignal();
    WorkSignal(const WorkSignal&) = delete;
    WorkSignal& operator=(const WorkSignal&) = delete;

    // Releases `lock` while it waits, at most `milliseconds` (0: no limit), and
    // holds it again before it returns; it may return without a wake.
    void Wait(WorkLock& lock, unsigned milliseconds = 0);
    void WakeAll();

  private:
    void* signal_;
};

// `count` threads, each running body(n) for its number n; joined when the
// object goes (Join first to wait at a chosen place).
class WorkThreads {
  public:
    WorkThreads(unsigned count, std::function<void(unsigned)> body);
    ~WorkThreads();
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    void Join();

    struct Started; // one thread, as the system knows it

  private:
    std::function<void(unsigned)> body_;
    std::vector<Started*> threads_;
};
