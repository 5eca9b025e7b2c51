#pragma once
// The eye tracker's client library, as the table of entry points the
// engine's eye-tracker component calls. Calls succeed when they return
// kTxOk; completions and events arrive through callbacks on the library's
// own threads, each given the user pointer it was registered with.
//
// No such library exists on this platform: the default loader reports it
// absent and loads nothing. Tests fill the table with fakes.

#include <cstdint>
#include <functional>
#include <memory>

namespace pex::platform::sensors {

using TxResult = int32_t;
inline constexpr TxResult kTxOk = 2;

struct TxObject;
using TxHandle = TxObject*;
struct TxContextObject;
using TxContext = TxContextObject*;
using TxTicket = int32_t;

// Behaviour types.
inline constexpr int32_t kTxBehaviorGazePoint = 1;
inline constexpr int32_t kTxBehaviorEyePosition = 2;
inline constexpr int32_t kTxBehaviorFixation = 6;
// Connection state passed to the connection handler once connected.
inline constexpr int32_t kTxConnectionConnected = 1;

struct TxGazePointDataParams {
    int32_t mode = 0;
};
struct TxFixationDataParams {
    int32_t mode = 0;
};
struct TxSize2 {
    double width = 0, height = 0;
};
struct TxRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The records the library delivers with its events.
struct TxEyePosition {
    double timestamp = 0;
    int32_t hasLeftEye = 0, hasRightEye = 0;
    double leftX = 0, leftY = 0, leftZ = 0;
    double leftNormalizedX = 0, leftNormalizedY = 0, leftNormalizedZ = 0;
    double rightX = 0, rightY = 0, rightZ = 0;
    double rightNormalizedX = 0, rightNormalizedY = 0, rightNormalizedZ = 0;
};
struct TxGazePoint {
    int32_t mode = 0;
    double timestamp = 0, x = 0, y = 0;
};
struct TxFixation {
    int32_t mode = 0, eventType = 0;
    double timestamp = 0, x = 0, y = 0;
};
static_assert(sizeof(TxEyePosition) == 112 && sizeof(TxGazePoint) == 32 && sizeof(TxFixation) == 32);

using TxAsyncDataCallback = void (*)(TxHandle asyncData, void* user);
using TxConnectionStateChangedCallback = void (*)(int32_t state, void* user);

struct EyeXFunctionTable {
    TxResult (*txInitializeEyeX)(const void* overrides) = nullptr;
    TxResult (*txCreateContext)(TxContext* context, bool trackObjects) = nullptr;
    TxResult (*txCreateGlobalInteractorSnapshot)(TxContext context, const char* interactorId, TxHandle* snapshot,
                                                 TxHandle* interactor) = nullptr;
    TxResult (*txCreateInteractorBehavior)(TxHandle interactor, TxHandle* behavior, int32_t type) = nullptr;
    TxResult (*txCreateGazePointDataBehavior)(TxHandle interactor, const TxGazePointDataParams* params) = nullptr;
    TxResult (*txCreateFixationDataBehavior)(TxHandle interactor, const TxFixationDataParams* params) = nullptr;
    TxResult (*txReleaseObject)(TxHandle* object) = nullptr;
    TxResult (*txRegisterConnectionStateChangedHandler)(TxContext context, TxTicket* ticket,
                                                        TxConnectionStateChangedCallback handler, void* user) = nullptr;
    TxResult (*txRegisterEventHandler)(TxContext context, TxTicket* ticket, TxAsyncDataCallback handler,
                                       void* user) = nullptr;
    TxResult (*txEnableConnection)(TxContext context) = nullptr;
    TxResult (*txGetAsyncDataResultCode)(TxHandle asyncData, TxResult* result) = nullptr;
    TxResult (*txCommitSnapshotAsync)(TxHandle snapshot, TxAsyncDataCallback completion, void* user) = nullptr;
    TxResult (*txGetEyePositionDataEventParams)(TxHandle behavior, TxEyePosition* params) = nullptr;
    TxResult (*txGetGazePointDataEventParams)(TxHandle behavior, TxGazePoint* params) = nullptr;
    TxResult (*txGetFixationDataEventParams)(TxHandle behavior, TxFixation* params) = nullptr;
    TxResult (*txGetAsyncDataContent)(TxHandle asyncData, TxHandle* content) = nullptr;
    TxResult (*txGetEventBehavior)(TxHandle event, TxHandle* behavior, int32_t type) = nullptr;
    TxResult (*txDisableConnection)(TxContext context) = nullptr;
    TxResult (*txShutdownContext)(TxContext context, int32_t timeoutMs, bool logLeakingObjects) = nullptr;
    TxResult (*txReleaseContext)(TxContext* context) = nullptr;
    TxResult (*txUninitializeEyeX)() = nullptr;
    TxResult (*txGetStateAsync)(TxContext context, const char* path, TxAsyncDataCallback completion,
                                void* user) = nullptr;
    TxResult (*txRegisterStateChangedHandler)(TxContext context, TxTicket* ticket, const char* path,
                                              TxAsyncDataCallback handler, void* user) = nullptr;
    TxResult (*txGetStateValueAsInteger)(TxHandle stateBag, const char* path, int32_t* value) = nullptr;
    TxResult (*txGetStateValueAsSize2)(TxHandle stateBag, const char* path, TxSize2* value) = nullptr;
    TxResult (*txUnregisterConnectionStateChangedHandler)(TxContext context, TxTicket ticket) = nullptr;
    TxResult (*txUnregisterStateChangedHandler)(TxContext context, TxTicket ticket) = nullptr;
    // The screen bounds are a rectangle.
    TxResult (*txGetStateValueAsRectangle)(TxHandle stateBag, const char* path, TxRect* value) = nullptr;

    // Whatever keeps the library loaded.
    std::shared_ptr<void> module;

    // True when every entry point is present.
    bool complete() const;
};

// Loads the library: false when it is not there; otherwise the table with
// the entry points it has.
using EyeXLoader = std::function<bool(EyeXFunctionTable& table)>;

// Absent: nothing is loaded.
bool LoadDefaultEyeXRuntime(EyeXFunctionTable& table);

}  // namespace pex::platform::sensors
