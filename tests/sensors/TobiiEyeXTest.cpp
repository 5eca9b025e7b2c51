/*
 * Runs CTobiiEyeX against a table of fake library functions and checks connecting, coordinate
 * mapping, user presence, clean-up after failures and delivery from another thread. The functions
 * record what they are given in the FakeEyeX that g_fake points to, including the registered
 * callbacks, which the tests then call as the library would. Samples arrive through those
 * callbacks or the push methods, update() gathers them into a block, and getData() hands the block
 * over and clears the new-data flag. The fixture sets g_fake before any component exists and
 * clears it after the component is destroyed, because disconnecting still goes through the table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "core/Window.hpp"
#include "sensors/TobiiEyeX.hpp"

namespace pex {
namespace {

namespace ps = platform::sensors;
constexpr ps::TxResult kOk = ps::kTxOk;

// Library objects: async data pointing at an event or a state bag, and
// behaviours pointing back at their event.
struct FakeObject {
    // For async data this is what txGetAsyncDataContent returns: an event in the gaze tests, a
    // state bag in the presence test. The tests own these objects, which must outlive the callback
    // they are passed to.
    FakeObject* content = nullptr;
    // These decide which behaviours txGetEventBehavior finds on the event. Filling in the sample
    // without setting its flag has no effect.
    bool hasEye = false, hasGaze = false, hasFixation = false;
    ps::TxEyePosition eye;
    ps::TxGazePoint gaze;
    ps::TxFixation fixation;
    const FakeObject* event = nullptr;
    // State bag.
    bool hasDisplaySize = false, hasBounds = false, hasPresence = false;
    ps::TxSize2 displaySize;
    ps::TxRect bounds;
    int32_t presence = 0;
};

struct FakeEyeX {
    ps::TxResult shutdownResult = kOk;
    ps::TxResult commitResult = kOk;
    std::string interactorId;
    std::vector<int32_t> behaviorTypes;
    int32_t gazeMode = 0, fixationMode = 0;
    std::string statePath;
    std::vector<std::string> stateRequests;
    ps::TxConnectionStateChangedCallback onConnection = nullptr;
    ps::TxAsyncDataCallback onEvent = nullptr, onState = nullptr;
    // Recorded from the connection handler's registration alone. The tests pass this same pointer
    // to the event and state callbacks too.
    void* user = nullptr;
    bool enabled = false;
    std::atomic<int> released{0};
    // Owns the behaviours made during event lookups. Releasing a handle only counts and nulls it,
    // so the objects stay valid until the fake itself goes.
    std::vector<std::unique_ptr<FakeObject>> behaviors;
    // The set-up step that fails (by its entry point's name), and what the
    // runtime holds: initialisations not undone, contexts not released.
    std::string failing;
    int initializations = 0, contexts = 0;
};
// The table's lambdas capture nothing and reach the current test's state through this pointer. It
// must be set whenever a component could call the table, its destruction included.
FakeEyeX* g_fake = nullptr;

// kOk, or an error when `step` is the one that fails.
ps::TxResult Step(const char* step) { return g_fake->failing == step ? ps::TxResult(1) : kOk; }

// Handles to fake objects are plain pointers in disguise, so this may be used only on values made
// by Handle().
FakeObject* Obj(ps::TxHandle h) { return reinterpret_cast<FakeObject*>(h); }
ps::TxHandle Handle(const FakeObject* o) { return reinterpret_cast<ps::TxHandle>(const_cast<FakeObject*>(o)); }
// Stands for the snapshot, interactor and behaviour made during set-up. It points at no object and
// must not be passed to Obj(); the functions that receive such handles here ignore them.
ps::TxHandle const kDummy = reinterpret_cast<ps::TxHandle>(0x40);

ps::EyeXFunctionTable FakeTable() {
    ps::EyeXFunctionTable t;
    // The failure test precedes the count, here and in the next two functions, so a failed step
    // leaves nothing that would need undoing.
    t.txInitializeEyeX = [](const void*) {
        if (Step("txInitializeEyeX") != kOk) return Step("txInitializeEyeX");
        return ++g_fake->initializations, kOk;
    };
    t.txCreateContext = [](ps::TxContext* c, bool) {
        if (Step("txCreateContext") != kOk) return Step("txCreateContext");
        ++g_fake->contexts;
        return *c = reinterpret_cast<ps::TxContext>(0x10), kOk;
    };
    t.txCreateGlobalInteractorSnapshot = [](ps::TxContext, const char* id, ps::TxHandle* s, ps::TxHandle* i) {
        if (Step("txCreateGlobalInteractorSnapshot") != kOk) return Step("txCreateGlobalInteractorSnapshot");
        g_fake->interactorId = id;
        *s = *i = kDummy;
        return kOk;
    };
    t.txCreateInteractorBehavior = [](ps::TxHandle, ps::TxHandle* b, int32_t type) {
        g_fake->behaviorTypes.push_back(type);
        return *b = kDummy, kOk;
    };
    t.txCreateGazePointDataBehavior = [](ps::TxHandle, const ps::TxGazePointDataParams* p) {
        return g_fake->gazeMode = p->mode, kOk;
    };
    t.txCreateFixationDataBehavior = [](ps::TxHandle, const ps::TxFixationDataParams* p) {
        return g_fake->fixationMode = p->mode, kOk;
    };
    // Counts the release and nulls the caller's handle without destroying anything, which lets a
    // test check how many objects were given back.
    t.txReleaseObject = [](ps::TxHandle* h) {
        ++g_fake->released;
        *h = nullptr;
        return kOk;
    };
    // Stores the callback and user pointer even when the step is set to fail, so the recorded
    // values may come from an attempt that did not succeed.
    t.txRegisterConnectionStateChangedHandler = [](ps::TxContext, ps::TxTicket*,
                                                   ps::TxConnectionStateChangedCallback cb, void* user) {
        g_fake->onConnection = cb;
        g_fake->user = user;
        return Step("txRegisterConnectionStateChangedHandler");
    };
    t.txRegisterEventHandler = [](ps::TxContext, ps::TxTicket*, ps::TxAsyncDataCallback cb, void*) {
        return g_fake->onEvent = cb, Step("txRegisterEventHandler");
    };
    t.txRegisterStateChangedHandler = [](ps::TxContext, ps::TxTicket*, const char* path, ps::TxAsyncDataCallback cb,
                                         void*) {
        g_fake->statePath = path;
        g_fake->onState = cb;
        return Step("txRegisterStateChangedHandler");
    };
    t.txEnableConnection = [](ps::TxContext) {
        if (Step("txEnableConnection") != kOk) return Step("txEnableConnection");
        return g_fake->enabled = true, kOk;
    };
    t.txDisableConnection = [](ps::TxContext) { return g_fake->enabled = false, kOk; };
    t.txGetAsyncDataResultCode = [](ps::TxHandle, ps::TxResult* r) { return *r = kOk, kOk; };
    t.txGetAsyncDataContent = [](ps::TxHandle a, ps::TxHandle* c) { return *c = Handle(Obj(a)->content), kOk; };
    // Returns the chosen result at once and never calls the callback. The state request below
    // likewise just notes its path, and a test delivers the answer itself through onState.
    t.txCommitSnapshotAsync = [](ps::TxHandle, ps::TxAsyncDataCallback, void*) { return g_fake->commitResult; };
    t.txGetStateAsync = [](ps::TxContext, const char* path, ps::TxAsyncDataCallback, void*) {
        return g_fake->stateRequests.push_back(path), kOk;
    };
    // Answers with an error when the event lacks the requested kind. Otherwise it makes a new
    // object that points back at the event, from which the parameter getters read the sample.
    t.txGetEventBehavior = [](ps::TxHandle e, ps::TxHandle* b, int32_t type) {
        const FakeObject* event = Obj(e);
        const bool has = (type == ps::kTxBehaviorEyePosition && event->hasEye) ||
                         (type == ps::kTxBehaviorGazePoint && event->hasGaze) ||
                         (type == ps::kTxBehaviorFixation && event->hasFixation);
        if (!has) return ps::TxResult(6);
        auto behavior = std::make_unique<FakeObject>();
        behavior->event = event;
        *b = Handle(behavior.get());
        g_fake->behaviors.push_back(std::move(behavior));
        return kOk;
    };
    t.txGetEyePositionDataEventParams = [](ps::TxHandle b, ps::TxEyePosition* p) {
        return *p = Obj(b)->event->eye, kOk;
    };
    t.txGetGazePointDataEventParams = [](ps::TxHandle b, ps::TxGazePoint* p) { return *p = Obj(b)->event->gaze, kOk; };
    t.txGetFixationDataEventParams = [](ps::TxHandle b, ps::TxFixation* p) {
        return *p = Obj(b)->event->fixation, kOk;
    };
    t.txShutdownContext = [](ps::TxContext, int32_t, bool) { return g_fake->shutdownResult; };
    // Lowers the count that txCreateContext raised, and txUninitializeEyeX does the same for
    // initialisations. A count above zero is something still held, and one below zero would be a
    // double release.
    t.txReleaseContext = [](ps::TxContext* c) { return --g_fake->contexts, *c = nullptr, kOk; };
    t.txUninitializeEyeX = [] { return --g_fake->initializations, kOk; };
    // The bounds are a rectangle: read as a size they are not found.
    t.txGetStateValueAsSize2 = [](ps::TxHandle bag, const char* path, ps::TxSize2* v) {
        // Both the path and the flag must match, so a value asked for under another name or
        // through the wrong getter is reported as missing.
        if (std::string(path) != "eyeTracking.displaySize" || !Obj(bag)->hasDisplaySize) return ps::TxResult(6);
        return *v = Obj(bag)->displaySize, kOk;
    };
    t.txGetStateValueAsRectangle = [](ps::TxHandle bag, const char* path, ps::TxRect* v) {
        if (std::string(path) != "eyeTracking.screenBounds" || !Obj(bag)->hasBounds) return ps::TxResult(6);
        return *v = Obj(bag)->bounds, kOk;
    };
    t.txGetStateValueAsInteger = [](ps::TxHandle bag, const char* path, int32_t* v) {
        if (std::string(path) != "userPresence" || !Obj(bag)->hasPresence) return ps::TxResult(6);
        return *v = Obj(bag)->presence, kOk;
    };
    t.txUnregisterConnectionStateChangedHandler = [](ps::TxContext, ps::TxTicket) { return kOk; };
    t.txUnregisterStateChangedHandler = [](ps::TxContext, ps::TxTicket) { return kOk; };
    return t;
}

// The main window sits at (100, 50) on the screen with a DPI scale of 1.5.
struct OffsetWindow : CWindow {
    OffsetWindow() { s.dpiScale = 1.5; }
    const WindowState* getState() const override { return &s; }
    // Takes a point already divided by the DPI scale: the screen point (640, 360) becomes (540,
    // 310) in the client area.
    Point screenToClient(const Point& p) const override { return {p.x - 100, p.y - 50}; }
    WindowState s;
};

class EyeX : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        // The factory is in place before the engine is built, so whenever the engine makes
        // component 17 it gets the OffsetWindow.
        EngineSeam::SetFactory(17, EngineSeam::Factory([]() -> IPexilComponent* { return new OffsetWindow; }));
        engine_ = std::make_unique<PexilEngine>();
    }
    // The component goes first, while the engine and the fake it calls are still there. The
    // factory is global and is reset so that later tests do not get this window.
    void TearDown() override {
        eyes_.reset();
        engine_.reset();
        EngineSeam::SetFactory(17, nullptr);
        g_fake = nullptr;
    }

    CTobiiEyeX& connected() {
        eyes_ = std::make_unique<CTobiiEyeX>([](ps::EyeXFunctionTable& t) { return t = FakeTable(), true; });
        // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(eyes_->connect());
        return *eyes_;
    }

    test::LogCapture log_;
    FakeEyeX fake_;
    std::unique_ptr<PexilEngine> engine_;
    std::unique_ptr<CTobiiEyeX> eyes_;
};

TEST_F(EyeX, AbsentIsSilent) {
    // This is the engine's own component, without the fake table. Every call must be harmless, and
    // unlike the Kinect component it logs nothing when the library is absent.
    IPexilTobiiEyeX* eyes = PexilEngine::GetTobiiEyeX();
    EXPECT_FALSE(eyes->isAvailable());
    EXPECT_FALSE(eyes->connect());
    eyes->update();
    EyeXData data;
    EXPECT_FALSE(eyes->getData(data));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(EyeX, MissingEntryPoints) {
    CTobiiEyeX eyes([](ps::EyeXFunctionTable& t) {
        t = FakeTable();
        // One missing function is enough to make the whole library unusable. The library was
        // found, so there are two lines, and connect() refuses as well.
        t.txGetStateValueAsRectangle = nullptr;
        return true;
    });
    EXPECT_FALSE(eyes.isAvailable());
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_TRUE(log_.contains(LogLevel::info, u"Tobii.EyeX.Client.dll が見つかりました。"));
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"Tobii.EyeX.Client.dll 関数のロードに失敗しました。"));
    EXPECT_FALSE(eyes.connect());
}

TEST_F(EyeX, ConnectSetsUpTheSnapshotAndHandlers) {
    CTobiiEyeX& eyes = connected();
    EXPECT_TRUE(log_.contains(LogLevel::info, u"Tobii.EyeX.Client.dll をロードしました。"));
    EXPECT_TRUE(log_.contains(LogLevel::info, u"Tobii EyeX デバイスを初期化しました。"));
    EXPECT_EQ(fake_.interactorId, "Pexil-EyeX");
    EXPECT_EQ(fake_.behaviorTypes, std::vector<int32_t>{2});
    EXPECT_EQ(fake_.gazeMode, 2);
    EXPECT_EQ(fake_.fixationMode, 2);
    EXPECT_EQ(fake_.statePath, "userPresence");
    EXPECT_TRUE(fake_.enabled);
    EXPECT_EQ(fake_.user, &eyes);

    // Calling the handler as the library would makes the component ask for the eye tracking state.
    // The snapshot is committed from this callback as well, which is why the commit failure set
    // next shows up on the second call.
    fake_.onConnection(1, fake_.user);
    EXPECT_EQ(fake_.stateRequests, std::vector<std::string>{"eyeTracking"});
    fake_.commitResult = 3;
    fake_.onConnection(1, fake_.user);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"Failed to initialize the data stream."));
    eyes.disconnect();
    EXPECT_FALSE(fake_.enabled);
}

TEST_F(EyeX, GazeIsScaledAndMappedToTheClientArea) {
    CTobiiEyeX& eyes = connected();
    FakeObject event, async;
    event.hasGaze = event.hasFixation = true;
    event.gaze = {0, 1.0, 960, 540};
    event.fixation = {0, 0, 2.0, 300, 150};
    async.content = &event;
    fake_.onEvent(Handle(&async), fake_.user);
    // The event has no eye position, so that lookup fails and adds nothing to the five releases.
    EXPECT_EQ(fake_.released, 2 + 2 + 1);  // snapshot set-up, two behaviours, the event

    // The callback only stores the samples; update() is what turns them into a readable block.
    eyes.update();
    ASSERT_TRUE(eyes.hasNewData());
    EyeXData d;
    ASSERT_TRUE(eyes.getData(d));
    EXPECT_FALSE(eyes.hasNewData());
    // Screen pixels are divided by the scale of 1.5: (960, 540) gives (640, 360) and (300, 150)
    // gives (200, 100). Taking off the window's origin (100, 50) then gives the client coordinates
    // checked below.
    EXPECT_EQ((std::array<int32_t, 4>{d.gazeX, d.gazeY, d.fixationX, d.fixationY}),
              (std::array<int32_t, 4>{640, 360, 200, 100}));
    EXPECT_EQ((std::array<double, 4>{d.gazeClientX, d.gazeClientY, d.fixationClientX, d.fixationClientY}),
              (std::array<double, 4>{540, 310, 100, 50}));
    // Gaze and fixation samples alone do not mark the user as present.
    EXPECT_FALSE(d.userPresent);

    // Two frames without callbacks: one update.
    eyes.update();
    EXPECT_FALSE(eyes.hasNewData());
}

TEST_F(EyeX, StateAndPresence) {
    CTobiiEyeX& eyes = connected();
    eyes.pushGazePoint({0, 1.0, 30, 45});
    eyes.update();
    EyeXData d;
    eyes.getData(d);

    // A presence change alone refreshes the block, and the cells still hold
    // the samples taken before.
    FakeObject bag, async;
    bag.hasDisplaySize = bag.hasBounds = bag.hasPresence = true;
    bag.displaySize = {527.0, 296.5};
    bag.bounds = {-1920.7, 12.9, 1920, 1080};
    bag.presence = 1;
    async.content = &bag;
    fake_.onState(Handle(&async), fake_.user);
    eyes.update();
    ASSERT_TRUE(eyes.getData(d));
    EXPECT_TRUE(d.userPresent);
    // The gaze pushed earlier, 30 / 1.5 = 20, is still there although this update was caused by
    // the state callback alone.
    EXPECT_EQ(d.gazeX, 20);
    EXPECT_EQ(d.displayWidth, 527.0);
    EXPECT_EQ(d.displayHeight, 296.5);
    // Fractions are cut off towards zero: -1920.7 becomes -1920, where rounding down would give
    // -1921, and 12.9 becomes 12.
    EXPECT_EQ(d.screenBoundsX, -1920);
    EXPECT_EQ(d.screenBoundsY, 12);

    // Display size and bounds are read once; presence every time.
    bag.displaySize = {1, 1};
    bag.presence = 0;
    fake_.onState(Handle(&async), fake_.user);
    eyes.update();
    eyes.getData(d);
    EXPECT_EQ(d.displayWidth, 527.0);
    EXPECT_FALSE(d.userPresent);

    // Eyes seen mean someone is there.
    ps::TxEyePosition eye;
    eye.timestamp = 5.0;
    // Presence was last reported as 0, so the true value checked below can come only from this
    // sample, in which the test sets just the right eye's distance.
    eye.rightZ = 600;
    eyes.pushEyePosition(eye);
    eyes.update();
    eyes.getData(d);
    EXPECT_TRUE(d.userPresent);
    EXPECT_EQ(d.rightZ, 600);
}

// A connection that fails part-way gives back what it made: no context or
// handler stays with the runtime, and the next attempt starts afresh.
TEST_F(EyeX, FailedConnectGivesBackWhatItMade) {
    struct Case {
        const char* step;
        const char16_t* line;
    };
    const Case cases[] = {
        {"txInitializeEyeX", u"failed: txInitializeEyeX()"},
        {"txCreateContext", u"failed: txCreateContext()"},
        {"txCreateGlobalInteractorSnapshot", u"failed: initGlobalInteractorSnapshot()"},
        {"txRegisterConnectionStateChangedHandler", u"failed: txRegisterConnectionStateChangedHandler()"},
        {"txRegisterEventHandler", u"failed: txRegisterEventHandler()"},
        {"txRegisterStateChangedHandler", u"failed: txRegisterStateChangedHandler()"},
        {"txEnableConnection", u"failed: txEnableConnection()"},
    };
    // The fake is shared by all rounds, so its counts must be back at zero when a round begins.
    // The component is local to the loop body, and destroying it at the end of each round sees to
    // that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fake_.failing = c.step;
        CTobiiEyeX eyes([](ps::EyeXFunctionTable& t) { return t = FakeTable(), true; });
        EXPECT_FALSE(eyes.connect());
        EXPECT_TRUE(log_.contains(LogLevel::fail, c.line));
        // When only the last step fails, the finished set-up is kept. The retry must then reuse
        // it, leaving one context and not two, while after the other failures it builds everything
        // again.
        const bool setUp = std::string(c.step) == "txEnableConnection";  // only the connection itself failed
        EXPECT_EQ(fake_.contexts, setUp ? 1 : 0);
        EXPECT_EQ(fake_.initializations, setUp ? 1 : 0);
        fake_.failing.clear();
        EXPECT_TRUE(eyes.connect());
        EXPECT_EQ(fake_.contexts, 1);
        EXPECT_EQ(fake_.initializations, 1);
        EXPECT_EQ(fake_.user, &eyes);
        EXPECT_EQ(eyes.context(), reinterpret_cast<ps::TxContext>(0x10));
    }
    // Destroying each component gave everything back.
    EXPECT_EQ(fake_.contexts, 0);
    EXPECT_EQ(fake_.initializations, 0);
}

TEST_F(EyeX, ShutdownFailureIsLoggedWithItsCode) {
    connected();
    fake_.shutdownResult = 17;
    // Destroys the component inside the test so that its log lines can be examined; the reset in
    // TearDown() then finds nothing to do. The connection is switched off even though the shutdown
    // reports an error.
    eyes_.reset();
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"failed: txShutdownContext() : 17"));
    EXPECT_FALSE(fake_.enabled);
}

// Samples pushed from the library's thread while frames run: every block
// read holds one whole record.
TEST_F(EyeX, CellsHoldWholeRecordsAcrossThreads) {
    CTobiiEyeX& eyes = connected();
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread library([&] {
        for (int i = 1; !stop; ++i) {
            // Both coordinates carry the same number, so a record mixed from two samples would
            // give a gazeX that differs from gazeY.
            eyes.pushGazePoint({0, double(i), double(i % 1000), double(i % 1000)});
            pushed = i;
        }
    });
    int updates = 0;
    // Frames run while the library keeps delivering.
    while (updates < 200) {
        // Waits until the count moves on, so at least one further sample is complete before each
        // update(). Without the wait, the 200 updates could run ahead of the library's thread and
        // find nothing new.
        const int before = pushed;
        while (pushed == before) std::this_thread::yield();
        eyes.update();
        EyeXData d;
        if (eyes.hasNewData() && eyes.getData(d)) {
            ++updates;
            EXPECT_EQ(d.gazeX, d.gazeY);
        }
    }
    // The thread uses the component by reference, so it is stopped and joined before TearDown()
    // destroys it. The loop uses EXPECT for a like reason: leaving early with the thread still
    // joinable would end the program.
    stop = true;
    library.join();
}

}  // namespace
}  // namespace pex
