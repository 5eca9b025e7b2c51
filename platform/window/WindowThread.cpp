/*
 * Keeps a mutex-guarded queue of functions that threads fill and the window thread empties, with
 * an eventfd that makes new work visible to a poll. Blocking calls use the same queue: the caller
 * posts a wrapper and sleeps until it has run. Until SetWindowThread is called, they run on the
 * caller's thread instead.
 */
#include "platform/window/WindowThread.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pex::platform {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    std::atomic<bool> hasThread{false};
    std::thread::id thread;
};

Queue& TheQueue() {
    static Queue q;
    return q;
}

}  // namespace

void SetWindowThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.thread = std::this_thread::get_id();
    q.hasThread = true;
}

void ClearWindowThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.thread = std::thread::id();
    q.hasThread = false;
}

bool IsWindowThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return q.hasThread && q.thread == std::this_thread::get_id();
}

void PostToWindowThread(std::function<void()> fn) {
    Queue& q = TheQueue();
    {
        std::lock_guard lock(q.mutex);
        q.work.push_back(std::move(fn));
    }
    WakeWindowThread();
}

bool WindowWorkPending() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return !q.work.empty();
}

void WakeWindowThread() {
    const int fd = WindowWakeHandle();
    if (fd < 0) return;
    const uint64_t one = 1;
    // A full counter is as awake as it gets.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

int WindowWakeHandle() {
    // Non-blocking, so that ClearWindowWake returns at once when no wake is pending.
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void ClearWindowWake() {
    const int fd = WindowWakeHandle();
    uint64_t count = 0;
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

void RunOnWindowThread(const std::function<void()>& fn) {
    // The window thread must not wait for itself: the queue it would wait on is emptied by that
    // same thread.
    if (!TheQueue().hasThread || IsWindowThread()) {
        fn();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    PostToWindowThread([&] {
        fn();
        // Notifying under the lock keeps the waiter from returning and destroying the condition
        // variable on its stack before notify_one has finished.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void RunQueuedWindowWork() {
    Queue& q = TheQueue();
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(q.mutex);
        // The work runs after the lock is released, so a function may post more without
        // deadlocking; what it posts waits for the next call.
        work.swap(q.work);
    }
    for (auto& fn : work) fn();
}

}  // namespace pex::platform
