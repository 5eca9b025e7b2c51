/*
 * Carries eye tracker data from the runtime's callbacks to a record that callers read once per
 * frame. connect() loads the runtime if needed, builds the context, the snapshot and the handlers,
 * and enables the connection. When the runtime reports it is connected, a callback commits the
 * snapshot, and further callbacks store eye, gaze, fixation and state values in shared cells.
 * update() copies the cells into data_ when something is newer, converting units on the way, and
 * getData() hands that record out. The callbacks find the object through the user pointer, so
 * release() must shut the context down before the object goes.
 */
#include "sensors/TobiiEyeX.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "core/Logger.hpp"
#include "core/String.hpp"
#include "core/Window.hpp"

namespace pex {

namespace ps = platform::sensors;

namespace {

constexpr const char* kInteractorId = "Pexil-EyeX";
constexpr int32_t kShutdownTimeoutMs = 500;

// Timestamps are doubles kept as their bit patterns in 64-bit atomics; this turns the bits back
// into the number.
double Load(const std::atomic<uint64_t>& bits) { return std::bit_cast<double>(bits.load()); }

// Truncated toward zero into int32 without leaving its range.
int32_t TruncateToInt(double v) {
    // Only NaN differs from itself; converting it to an integer would be undefined, so it becomes
    // 0.
    if (!(v == v)) return 0;
    // Both int32 limits are exact as doubles, so the cast cannot overflow: -3.7 gives -3 and 1e12
    // gives 2147483647.
    return int32_t(std::clamp(std::trunc(v), double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// Without an engine or a window the point comes back unchanged, in screen coordinates.
Point ScreenToClient(const Point& p) {
    if (!g_engine || !PexilEngine::GetWindow()) return p;
    return PexilEngine::GetWindow()->screenToClient(p);
}

// "text" followed by the number in decimal.
String ConcatTextAndNumber(const char16_t* text, int32_t number) {
    // The digits and the sign are ASCII, so widening each char to char16_t is a correct
    // conversion.
    std::string digits = std::to_string(number);
    return String(text) + String(std::u16string(digits.begin(), digits.end()));
}

// Valid only because each registration and asynchronous call passes the object itself as user.
CTobiiEyeX* Self(void* user) { return static_cast<CTobiiEyeX*>(user); }

}  // namespace

IPexilTobiiEyeX* IPexilTobiiEyeX::Create() { return new CTobiiEyeX(); }

CTobiiEyeX::CTobiiEyeX(ps::EyeXLoader loader)
    : loader_(loader ? std::move(loader) : ps::EyeXLoader(&ps::LoadDefaultEyeXRuntime)) {}

CTobiiEyeX::~CTobiiEyeX() {
    // loaded_ has no value until init() has run, which counts as not loaded here. The function
    // table is cleared last because release() calls through it.
    if (loaded_.value_or(false) && initialized_) release();
    api_ = {};
}

// Takes things down in the reverse order of their making: connection, snapshot, context, then the
// runtime. initialize() also calls this after a partial start, so each handle is tested first.
void CTobiiEyeX::release() {
    if (connected_) disconnect();
    if (snapshot_) api_.txReleaseObject(&snapshot_);
    if (context_) {
        // Waits at most 500 ms; a failure is logged and the rest is still released.
        const ps::TxResult shutdown = api_.txShutdownContext(context_, kShutdownTimeoutMs, false);
        if (!ok(shutdown))
            Logger::Write(LogLevel::fail, ConcatTextAndNumber(u"failed: txShutdownContext() : ", shutdown));
        if (!ok(api_.txReleaseContext(&context_))) Logger::WriteLiteral(LogLevel::fail, u"failed: txReleaseContext()");
        context_ = nullptr;
    }
    if (!ok(api_.txUninitializeEyeX())) Logger::WriteLiteral(LogLevel::fail, u"failed: txUninitializeEyeX()");
    initialized_ = false;
}

// loaded_ becomes false before anything can fail, so a failed load is remembered and isAvailable()
// and connect() do not try again by themselves. Calling init() directly does.
bool CTobiiEyeX::init() {
    loaded_ = false;
    api_ = {};
    if (!loader_(api_)) {
        api_ = {};
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"Tobii.EyeX.Client.dll が見つかりました。");
    // A table with missing functions is dropped whole, so later code can call its entries without
    // testing each one.
    if (!api_.complete()) {
        api_ = {};
        Logger::WriteLiteral(LogLevel::fail, u"Tobii.EyeX.Client.dll 関数のロードに失敗しました。");
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"Tobii.EyeX.Client.dll をロードしました。");
    loaded_ = true;
    double scale = 1.0;
    if (g_engine && PexilEngine::GetWindow()) scale = PexilEngine::GetWindow()->getState()->dpiScale;
    // Turns physical pixels into the window's scaled units: at a scale of 2 the factor is 0.5, so
    // a gaze x of 1501 becomes 750. The scale is read once, here.
    dpiFactor_ = scale > 0 ? 1.0 / scale : 1.0;
    return true;
}

// The first call does the loading; later ones return the remembered result.
bool CTobiiEyeX::isAvailable() {
    if (!loaded_) init();
    return loaded_.value_or(false);
}

// Builds the snapshot with one interactor that asks for eye positions, gaze points and fixations.
// It is only built here and is committed once the connection is up.
bool CTobiiEyeX::initGlobalInteractorSnapshot() {
    ps::TxHandle interactor = nullptr, behavior = nullptr;
    const ps::TxGazePointDataParams gaze{2};
    const ps::TxFixationDataParams fixation{2};
    const bool all = ok(api_.txCreateGlobalInteractorSnapshot(context_, kInteractorId, &snapshot_, &interactor)) &&
                     ok(api_.txCreateInteractorBehavior(interactor, &behavior, ps::kTxBehaviorEyePosition)) &&
                     ok(api_.txCreateGazePointDataBehavior(interactor, &gaze)) &&
                     ok(api_.txCreateFixationDataBehavior(interactor, &fixation));
    // These two handles are local and are given back on success and failure alike; snapshot_ is
    // kept for every later commit.
    if (interactor) api_.txReleaseObject(&interactor);
    if (behavior) api_.txReleaseObject(&behavior);
    return all;
}

bool CTobiiEyeX::initialize() {
    if (!ok(api_.txInitializeEyeX(nullptr))) {
        Logger::WriteLiteral(LogLevel::fail, u"failed: txInitializeEyeX()");
        return false;
    }
    // A start that fails part-way gives back what it made, so that no
    // handler is left registered with this object and a retry starts afresh.
    const auto fail = [this](const char16_t* text) {
        Logger::WriteLiteral(LogLevel::fail, text);
        release();
        return false;
    };
    if (!ok(api_.txCreateContext(&context_, false))) return fail(u"failed: txCreateContext()");
    if (!initGlobalInteractorSnapshot()) return fail(u"failed: initGlobalInteractorSnapshot()");
    // One variable serves all registrations, as no handler is removed on its own: release() shuts
    // down the whole context.
    ps::TxTicket ticket = 0;
    if (!ok(api_.txRegisterConnectionStateChangedHandler(context_, &ticket, &OnEyeXConnectionStateChanged, this)))
        return fail(u"failed: txRegisterConnectionStateChangedHandler()");
    if (!ok(api_.txRegisterEventHandler(context_, &ticket, &OnEyeXEvent, this)))
        return fail(u"failed: txRegisterEventHandler()");
    if (!ok(api_.txRegisterStateChangedHandler(context_, &ticket, "userPresence", &OnEyeXState, this)))
        return fail(u"failed: txRegisterStateChangedHandler()");
    // Set only after the last handler is registered, so a failed attempt is repeated in full by
    // the next connect().
    initialized_ = true;
    Logger::WriteLiteral(LogLevel::info, u"Tobii EyeX デバイスを初期化しました。");
    return true;
}

bool CTobiiEyeX::connect() {
    if (!loaded_) init();
    if (!loaded_.value_or(false)) return false;
    // The setup is done once. If only enabling the connection fails, the next call starts from
    // there.
    if (!initialized_ && !initialize()) return false;
    if (connected_) return true;
    if (!ok(api_.txEnableConnection(context_))) {
        Logger::WriteLiteral(LogLevel::fail, u"failed: txEnableConnection()");
        return false;
    }
    connected_ = true;
    return true;
}

// Leaves the context, the snapshot and the handlers in place, so connect() only has to enable the
// connection again.
void CTobiiEyeX::disconnect() {
    if (!connected_) return;
    api_.txDisableConnection(context_);
    connected_ = false;
}

// Runs on each change of the connection but acts only on connected, so the snapshot is committed
// afresh after a reconnection.
void CTobiiEyeX::OnEyeXConnectionStateChanged(int32_t state, void* user) {
    CTobiiEyeX* self = Self(user);
    if (state != ps::kTxConnectionConnected) return;
    const ps::EyeXFunctionTable& api = self->api_;
    const bool started = self->ok(api.txCommitSnapshotAsync(self->snapshot_, &OnEyeXSnapshotCommitted, user)) &&
                         self->ok(api.txGetStateAsync(self->context_, "eyeTracking", &OnEyeXState, user));
    if (!started) Logger::WriteLiteral(LogLevel::fail, u"Failed to initialize the data stream.");
}

void CTobiiEyeX::OnEyeXSnapshotCommitted(ps::TxHandle asyncData, void* user) {
    ps::TxResult result = 0;
    Self(user)->api_.txGetAsyncDataResultCode(asyncData, &result);
}

// One event may carry several kinds of data, so each is looked for in turn and a missing one is
// skipped.
void CTobiiEyeX::OnEyeXEvent(ps::TxHandle asyncData, void* user) {
    CTobiiEyeX* self = Self(user);
    const ps::EyeXFunctionTable& api = self->api_;
    ps::TxHandle event = nullptr;
    if (!self->ok(api.txGetAsyncDataContent(asyncData, &event))) return;
    const auto take = [&](int32_t type, auto read) {
        ps::TxHandle behavior = nullptr;
        if (!self->ok(api.txGetEventBehavior(event, &behavior, type))) return;
        // The reader has copied the values into a local record by now, so the behavior handle can
        // go.
        read(behavior);
        api.txReleaseObject(&behavior);
    };
    take(ps::kTxBehaviorEyePosition, [&](ps::TxHandle b) {
        ps::TxEyePosition r;
        if (self->ok(api.txGetEyePositionDataEventParams(b, &r))) self->pushEyePosition(r);
    });
    take(ps::kTxBehaviorGazePoint, [&](ps::TxHandle b) {
        ps::TxGazePoint r;
        if (self->ok(api.txGetGazePointDataEventParams(b, &r))) self->pushGazePoint(r);
    });
    take(ps::kTxBehaviorFixation, [&](ps::TxHandle b) {
        ps::TxFixation r;
        if (self->ok(api.txGetFixationDataEventParams(b, &r))) self->pushFixation(r);
    });
    api.txReleaseObject(&event);
}

// Serves both the eyeTracking query and the userPresence registration. Each value is tested on its
// own, as a given answer need not hold them all.
void CTobiiEyeX::OnEyeXState(ps::TxHandle asyncData, void* user) {
    CTobiiEyeX* self = Self(user);
    const ps::EyeXFunctionTable& api = self->api_;
    ps::TxResult result = 0;
    ps::TxHandle bag = nullptr;
    if (!self->ok(api.txGetAsyncDataResultCode(asyncData, &result)) ||
        !self->ok(api.txGetAsyncDataContent(asyncData, &bag)))
        return;
    // Display size and screen bounds are taken once per object; the flag is set only after a
    // successful read, so a failure leaves the next answer to try.
    if (!self->displaySizeRead_.load()) {
        ps::TxSize2 size;
        if (self->ok(api.txGetStateValueAsSize2(bag, "eyeTracking.displaySize", &size))) {
            self->setDisplaySize(size.width, size.height);
            self->displaySizeRead_ = true;
        }
    }
    if (!self->screenBoundsRead_.load()) {
        ps::TxRect bounds;
        if (self->ok(api.txGetStateValueAsRectangle(bag, "eyeTracking.screenBounds", &bounds))) {
            self->setScreenBounds(bounds.x, bounds.y);
            self->screenBoundsRead_ = true;
        }
    }
    int32_t presence = 0;
    // Only 1 counts as present; other values count as absent.
    if (self->ok(api.txGetStateValueAsInteger(bag, "userPresence", &presence))) self->setUserPresence(presence == 1);
    api.txReleaseObject(&bag);
}

// Raises newest_ to the given time and never lowers it: with 120 stored, a record of 100 changes
// nothing.
void CTobiiEyeX::noteTimestamp(double timestamp) {
    uint64_t seen = newest_.load();
    // A failed exchange reloads seen, so the loop ends once this time is stored or another
    // callback has stored one at least as new.
    while (timestamp > std::bit_cast<double>(seen) &&
           !newest_.compare_exchange_weak(seen, std::bit_cast<uint64_t>(timestamp))) {
    }
}

void CTobiiEyeX::setUserPresence(bool present) {
    userPresent_.exchange(present);
    // Raised after the value is stored, so an update() that sees the flag also finds the new
    // presence.
    presenceChanged_.store(true);
}

void CTobiiEyeX::setDisplaySize(double width, double height) { displaySize_.store({width, height}); }
void CTobiiEyeX::setScreenBounds(double x, double y) { screenBounds_.store({x, y}); }

// The record is stored before its time is announced, so update() cannot see the new time with the
// old record. The two methods below keep the same order.
void CTobiiEyeX::pushEyePosition(const ps::TxEyePosition& record) {
    eyePosition_.store(record);
    noteTimestamp(record.timestamp);
}
void CTobiiEyeX::pushGazePoint(const ps::TxGazePoint& record) {
    gazePoint_.store(record);
    noteTimestamp(record.timestamp);
}
void CTobiiEyeX::pushFixation(const ps::TxFixation& record) {
    fixation_.store(record);
    noteTimestamp(record.timestamp);
}

void CTobiiEyeX::update() {
    if (!connected_) return;
    const double newest = Load(newest_);
    // A presence change has no timestamp in newest_, so it needs its own flag to get through.
    if (!(newest > Load(lastProcessed_)) && !presenceChanged_.load()) return;
    // Cleared before the values are read: a change arriving from now on raises it again and is
    // handled by the next call instead of being lost.
    presenceChanged_.store(false);
    lastProcessed_.store(std::bit_cast<uint64_t>(newest));

    // Read by copy: the cells keep their values for later frames.
    const ps::TxEyePosition eye = eyePosition_.load();
    const ps::TxGazePoint gaze = gazePoint_.load();
    const ps::TxFixation fixation = fixation_.load();
    EyeXData& d = data_;
    d.leftX = eye.leftX, d.leftY = eye.leftY, d.leftZ = eye.leftZ;
    d.leftNormalizedX = eye.leftNormalizedX, d.leftNormalizedY = eye.leftNormalizedY;
    d.leftNormalizedZ = eye.leftNormalizedZ;
    d.rightX = eye.rightX, d.rightY = eye.rightY, d.rightZ = eye.rightZ;
    d.rightNormalizedX = eye.rightNormalizedX, d.rightNormalizedY = eye.rightNormalizedY;
    d.rightNormalizedZ = eye.rightNormalizedZ;
    // Scaled first, then cut to whole units; the client positions below start from these cut
    // values.
    d.gazeX = TruncateToInt(dpiFactor_ * gaze.x);
    d.gazeY = TruncateToInt(dpiFactor_ * gaze.y);
    d.fixationX = TruncateToInt(dpiFactor_ * fixation.x);
    d.fixationY = TruncateToInt(dpiFactor_ * fixation.y);
    const Point gazeClient = ScreenToClient({d.gazeX, d.gazeY});
    const Point fixationClient = ScreenToClient({d.fixationX, d.fixationY});
    d.gazeClientX = gazeClient.x, d.gazeClientY = gazeClient.y;
    d.fixationClientX = fixationClient.x, d.fixationClientY = fixationClient.y;
    // Stored as a pair, so width and height are read together.
    const Pair display = displaySize_.load();
    d.displayWidth = display.a, d.displayHeight = display.b;
    const Pair bounds = screenBounds_.load();
    d.screenBoundsX = TruncateToInt(bounds.a);
    d.screenBoundsY = TruncateToInt(bounds.b);
    // Eyes seen means someone is there.
    if (!userPresent_.load() && (eye.leftX != 0 || eye.leftY != 0 || eye.leftZ != 0 || eye.rightX != 0 ||
                                 eye.rightY != 0 || eye.rightZ != 0))
        userPresent_.store(true);
    d.userPresent = userPresent_.load();
    newData_ = true;
}

// Succeeds whenever connected, even with no new data, and then gives the last record again; before
// the first update() that is the initial one.
bool CTobiiEyeX::getData(EyeXData& data) {
    if (!connected_) return false;
    data = data_;
    newData_ = false;
    return true;
}

}  // namespace pex
