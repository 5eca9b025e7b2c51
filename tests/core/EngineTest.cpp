/*
 * Checks the engine's lifetime and the objects that depend on it: components are built in slot
 * order and destroyed in reverse, handles give their ids back through the component that owns
 * them, and handle managers number their data. Releases made on a thread that does not own the
 * components are queued until the owner runs them or the engine is destroyed. The hook and the
 * release functions have no context argument, so they record into globals, which each test using
 * them clears first.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Handle.hpp"

namespace pex {
namespace {

// One call of the slot hook, with the state of the engine as seen at that moment.
struct SlotEvent {
    int32_t slot;
    bool created;
    bool enginePointerSet;
    bool slotsAboveEmpty;  // at destruction: every slot above is already null
    bool logger;           // at destruction: slot 2 still set
};
std::vector<SlotEvent> g_events;

// With no engine pointer, as during construction, slotsAboveEmpty stays true and logger false, so
// these two say something only for destruction events.
void Record(int32_t slot, bool created) {
    SlotEvent e{slot, created, g_engine != nullptr, true, false};
    if (g_engine) {
        for (int32_t s = slot + 1; s < kComponentCount; ++s)
            if (g_engine->slot(s)) e.slotsAboveEmpty = false;
        e.logger = g_engine->slot(2) != nullptr;
    }
    g_events.push_back(e);
}

TEST(Engine, BuildsInSlotOrderAndTearsDownFromTheTop) {
    g_events.clear();
    // Installed before the engine is built and removed after it is gone, so that both phases are
    // recorded.
    EngineSeam::SetSlotHook(Record);
    {
        PexilEngine engine;
        EXPECT_EQ(g_engine, &engine);
        for (int32_t s = 0; s < kComponentCount; ++s) EXPECT_NE(engine.slot(s), nullptr) << s;
        EXPECT_NE(static_cast<const void*>(PexilEngine::GetGraphics()), nullptr);
    }
    EngineSeam::SetSlotHook(nullptr);
    EXPECT_EQ(g_engine, nullptr);

    // One creation and one destruction for each slot; the loop relies on this count for its
    // indexes.
    ASSERT_EQ(g_events.size(), 2u * kComponentCount);
    for (int32_t i = 0; i < kComponentCount; ++i) {
        const SlotEvent& c = g_events[size_t(i)];
        EXPECT_TRUE(c.created);
        EXPECT_EQ(c.slot, i);
        EXPECT_FALSE(c.enginePointerSet) << "constructors must not see the engine";
        // Destructions fill the second half from the top slot down: i = 0 is slot kComponentCount
        // - 1, and the last i is slot 0.
        const SlotEvent& d = g_events[size_t(kComponentCount + i)];
        EXPECT_FALSE(d.created);
        EXPECT_EQ(d.slot, kComponentCount - 1 - i);
        EXPECT_TRUE(d.enginePointerSet);
        EXPECT_TRUE(d.slotsAboveEmpty);
        // The hook runs before the slot is cleared, so slot 2 still counts as set in its own event
        // and is empty for slots 1 and 0.
        EXPECT_EQ(d.logger, d.slot >= 2);
    }
    EXPECT_EQ(g_events.back().slot, 0);  // the command line goes last
}

// A handle kind owned by slot 37 (fonts) whose release is recorded.
std::vector<uint32_t> g_released;
// A kind supplies the owner's slot and a static Release; the handle calls Release when its last
// reference goes.
struct TestKind {
    static constexpr int32_t kOwnerSlot = 37;
    static void Release(uint32_t id) { g_released.push_back(id); }
};

TEST(Handle, LastReleaseGivesTheIdBackOnlyWhileTheEngineLives) {
    g_released.clear();
    // Made without an engine and kept past the next one, to show that a handle may outlive its
    // owner.
    auto outliving = MakeHandle<TestKind>(9);
    {
        PexilEngine engine;
        auto a = MakeHandle<TestKind>(5);
        auto copy = a;
        a.reset();
        // The copy still shares the handle, so the id is not given back yet.
        EXPECT_TRUE(g_released.empty());
        copy.reset();
        EXPECT_EQ(g_released, std::vector<uint32_t>{5});

        auto null1 = MakeHandle<TestKind>();
        auto null2 = MakeHandle<TestKind>();
        // Each call without an id makes its own handle of id 0; there is no shared null object.
        EXPECT_NE(null1.get(), null2.get());
        EXPECT_EQ(null1->id(), 0u);
    }
    // null1 and null2 went while the engine lived: id 0 reached the owner, which ignores it.
    EXPECT_EQ(g_released, (std::vector<uint32_t>{5, 0, 0}));
    outliving.reset();  // the engine is gone: nothing happens
    EXPECT_EQ(g_released.size(), 3u);
}

// Releases of a kind owned by slot 37, with where and when each ran.
struct ReleaseEvent {
    uint32_t id;
    std::thread::id thread;
    bool ownerLive;  // slot 37 still held its component
};
std::vector<ReleaseEvent> g_releaseEvents;
struct WatchedKind {
    static constexpr int32_t kOwnerSlot = 37;
    static void Release(uint32_t id) {
        // Testing g_engine first allows a release to be recorded when there is no engine to ask.
        g_releaseEvents.push_back({id, std::this_thread::get_id(), g_engine && g_engine->slot(37)});
    }
};

// Expects the last reference, so that the reset triggers the release. The join guarantees that the
// release has been queued or dropped before the caller goes on.
void DropOnAnotherThread(std::shared_ptr<PexilHandle<WatchedKind>>& handle) {
    std::thread([&] { handle.reset(); }).join();
}

TEST(Handle, ReleasesOnOtherThreadsWaitForTheOwnerThread) {
    g_releaseEvents.clear();
    PexilEngine engine;  // its thread owns the components until another claims them
    const std::thread::id me = std::this_thread::get_id();
    auto a = MakeHandle<WatchedKind>(4);
    auto b = MakeHandle<WatchedKind>(5);
    DropOnAnotherThread(a);
    DropOnAnotherThread(b);
    EXPECT_TRUE(g_releaseEvents.empty());
    EXPECT_EQ(HandleRelease::QueuedCount(), 2u);
    // Starts at 1 so that the 0 expected below must have come from the other thread.
    size_t ranElsewhere = 1;
    std::thread([&] { ranElsewhere = HandleRelease::RunQueued(); }).join();
    EXPECT_EQ(ranElsewhere, 0u) << "only the owner thread carries them out";

    // The queue runs in the order of the drops: 4, then 5.
    EXPECT_EQ(HandleRelease::RunQueued(), 2u);
    ASSERT_EQ(g_releaseEvents.size(), 2u);
    EXPECT_EQ(g_releaseEvents[0].id, 4u);
    EXPECT_EQ(g_releaseEvents[1].id, 5u);
    EXPECT_EQ(g_releaseEvents[0].thread, me);

    // Dropped on the owner thread: at once.
    MakeHandle<WatchedKind>(6).reset();
    ASSERT_EQ(g_releaseEvents.size(), 3u);
    EXPECT_EQ(g_releaseEvents[2].id, 6u);

    // Without an owner every release waits, the former owner's too, until a
    // thread claims the components.
    HandleRelease::LeaveOwnerThread();
    MakeHandle<WatchedKind>(7).reset();
    EXPECT_EQ(g_releaseEvents.size(), 3u);
    HandleRelease::ClaimOwnerThread();
    // Claiming ownership does not run the queue by itself; the release of 7 is still there to be
    // counted.
    EXPECT_EQ(HandleRelease::RunQueued(), 1u);
    EXPECT_EQ(g_releaseEvents.back().id, 7u);

    // A thread that claims them and ends leaves no owner behind.
    std::thread([] { HandleRelease::ClaimOwnerThread(); }).join();
    EXPECT_FALSE(HandleRelease::IsOwnerThread());
    MakeHandle<WatchedKind>(8).reset();
    // The last event is still 7, so the release of 8 is waiting although this thread was once the
    // owner.
    EXPECT_EQ(g_releaseEvents.back().id, 7u);
    HandleRelease::ClaimOwnerThread();
    EXPECT_EQ(HandleRelease::RunQueued(), 1u);
    EXPECT_EQ(g_releaseEvents.back().id, 8u);
}

TEST(Handle, QueuedReleasesRunBeforeTheirOwnerGoesAndNeverAfter) {
    g_releaseEvents.clear();
    auto late = MakeHandle<WatchedKind>(12);
    {
        PexilEngine engine;
        auto queued = MakeHandle<WatchedKind>(11);
        // Never run by hand: destroying the engine has to empty the queue while slot 37 still
        // holds its component.
        DropOnAnotherThread(queued);
        EXPECT_TRUE(g_releaseEvents.empty());
    }
    ASSERT_EQ(g_releaseEvents.size(), 1u);
    EXPECT_EQ(g_releaseEvents[0].id, 11u);
    EXPECT_TRUE(g_releaseEvents[0].ownerLive);
    EXPECT_EQ(g_releaseEvents[0].thread, std::this_thread::get_id());

    DropOnAnotherThread(late);
    // Without an engine the release is dropped, not queued, so a later engine cannot receive an id
    // it never gave out.
    EXPECT_EQ(HandleRelease::QueuedCount(), 0u);
    EXPECT_FALSE(HandleRelease::IsOwnerThread()) << "no engine, no owner";
    EXPECT_EQ(g_releaseEvents.size(), 1u);
}

TEST(HandleManager, HandsOutIdsInOrderWithoutReuseBeforeWrapping) {
    HandleManager<int> m(u"Font");
    m.setNullData(std::make_shared<int>(0));
    // Numbering starts at 1 because id 0 belongs to the null data.
    EXPECT_EQ(m.add(std::make_shared<int>(1)), 1u);
    EXPECT_EQ(m.add(std::make_shared<int>(2)), 2u);
    m.erase(1);
    EXPECT_EQ(m.add(std::make_shared<int>(3)), 3u);
    EXPECT_EQ(*m.get(3), 3);
    EXPECT_FALSE(m.get(1));
    EXPECT_FALSE(m.get(77));
    // The three are the null data and ids 2 and 3.
    EXPECT_EQ(m.size(), 3u) << "a lookup of a missing id must not insert an entry";
}

TEST(HandleManager, WrapsAroundSkippingTakenIds) {
    // lastId and wrapped are the counter's state before the add that is tested.
    struct Case {
        uint32_t lastId;
        bool wrapped;
        std::vector<uint32_t> taken;
        uint32_t expected;
    } cases[] = {
        {0xFFFFFFFFu, false, {}, 1},         // wrapping now: the first id tried is 1
        {0xFFFFFFFEu, true, {}, 1},          // 0xFFFFFFFF is skipped, 0 is the null data
        {0xFFFFFFFFu, false, {1, 2}, 3},     // taken ids are searched past
        {5u, true, {6, 7}, 8},
    };
    for (const auto& c : cases) {
        HandleManager<int> m(u"Texture");
        m.setNullData(std::make_shared<int>(0));
        for (uint32_t id : c.taken) {
            // The next add takes the number after the counter, so setting id - 1 places an entry
            // exactly at id.
            m.setCounter(id - 1, false);
            m.add(std::make_shared<int>(1));
        }
        m.setCounter(c.lastId, c.wrapped);
        // In the last row the counter stands at 5, so 6 and 7 are tried, found taken, and 8 is
        // given.
        EXPECT_EQ(m.add(std::make_shared<int>(2)), c.expected) << c.lastId;
    }
}

TEST(HandleManager, FullTableAfterWrappingLogsAndGivesZero) {
    test::LogCapture log;
    // The limit of 3 includes the null data, so ids 0, 1 and 2 fill the table.
    HandleManager<int> m(u"Texture", 3);
    m.setNullData(std::make_shared<int>(0));
    m.add(std::make_shared<int>(1));
    m.add(std::make_shared<int>(2));
    m.setCounter(0xFFFFFFFFu, false);
    // Failure gives 0, the id of the null data, so the caller still holds an id that can be looked
    // up.
    EXPECT_EQ(m.add(std::make_shared<int>(3)), 0u);
    EXPECT_TRUE(log.contains(LogLevel::fail, u"Texture これ以上のデータを確保できません。"));
}

}  // namespace
}  // namespace pex
