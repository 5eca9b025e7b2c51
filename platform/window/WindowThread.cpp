#include "platform/window/WindowThread.hpp"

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
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(fn));
}

void RunOnWindowThread(const std::function<void()>& fn) {
    if (!TheQueue().hasThread || IsWindowThread()) {
        fn();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    PostToWindowThread([&] {
        fn();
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
        work.swap(q.work);
    }
    for (auto& fn : work) fn();
}

}  // namespace pex::platform
