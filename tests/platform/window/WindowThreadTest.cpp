/*
 * Checks that work of different kinds wakes a window thread that is asleep. The fixture runs a
 * message loop on its own thread, which serves requests, runs queued work, counts messages and
 * then waits for up to a minute. Tests hand something over from the main thread and poll the
 * atomic counters or a result to see that the loop reacted. The engine and the event source have
 * to exist before the loop starts and outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "core/Engine.hpp"
#include "core/Notifier.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex::platform {
namespace {

using namespace std::chrono_literals;

// A window thread's loop that sleeps a minute when idle: whatever is handed
// to it has to wake it.
class IdleWindowThread : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.emplace();
        ResetMessagePump();
        source_.emplace();
        SetEventSource(&*source_);
        loop_ = std::thread([this] {
            while (!stop_.load()) {
                ServiceWindowRequest();
                RunQueuedWindowWork();
                WindowMessage m;
                while (PeekWindowMessage(m)) {
                    if (m.message == WM_QUIT) quits_++;
                    if (m.message == WM_NULL) nulls_++;
                    if (m.message == WM_KEYDOWN) keys_++;
                }
                // Counted after the queue is drained but before the wait, so a test that sees a
                // new turn cannot yet assume that the thread is asleep.
                turns_++;
                WaitForWindowMessages(60000);
            }
        });
    }
    void TearDown() override {
        // Set before the wake: the other way round, the loop could wake, still read false and go
        // back to sleep for a minute, holding up the join.
        stop_ = true;
        WakeWindowThread();
        // The loop uses the event source and the engine, so it has to end before either is taken
        // away.
        loop_.join();
        SetEventSource(nullptr);
        ResetMessagePump();
        engine_.reset();
    }
    // Whether `done` holds before a deadline that only ends a hang (the idle wait is longer).
    template <class F>
    static bool Soon(F done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::optional<PexilEngine> engine_;
    std::optional<ScriptedEventSource> source_;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    std::atomic<int> turns_{0}, quits_{0}, nulls_{0}, keys_{0};
};

TEST_F(IdleWindowThread, SleepsUntilSomethingIsHandedToIt) {
    ASSERT_TRUE(Soon([&] { return turns_.load() >= 1; }));
    // Lets the loop reach its wait and any wakes left from startup pass before the count is taken
    // as the idle value.
    std::this_thread::sleep_for(50ms);
    const int idle = turns_.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(turns_.load(), idle) << "the idle thread turned without a cause";

    std::promise<void> ran;
    PostToWindowThread([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);

    PostWindowMessage(WM_NULL, 0, 0);
    EXPECT_TRUE(Soon([&] { return nulls_.load() == 1; }));
    InjectEvent(KeyEvent(EventKind::KeyDown, "A"));
    EXPECT_TRUE(Soon([&] { return keys_.load() == 1; }));
    PostQuitMessage(0);
    EXPECT_TRUE(Soon([&] { return quits_.load() == 1; }));
}

TEST_F(IdleWindowThread, AWindowRequestWakesIt) {
    ASSERT_TRUE(Soon([&] { return turns_.load() >= 1; }));
    // Gives the loop time to get from counting its turn into the wait; otherwise the request could
    // be picked up without a wake.
    std::this_thread::sleep_for(20ms);
    IPexilNotifier* notifier = PexilEngine::GetNotifier();
    notifier->post(WindowRequestKind::ChooseFont);
    // Any result will do, since it shows that the sleeping loop answered the request; what it
    // contains is not checked.
    EXPECT_TRUE(Soon([&] { return notifier->getResult().has_value(); }));
}

}  // namespace
}  // namespace pex::platform
