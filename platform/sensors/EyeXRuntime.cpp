/*
 * Decides whether a table of eye-tracker entry points can be used, and provides the default
 * loader, which finds no library on this platform. A loader's success does not promise a full
 * table, so complete() is the separate check for that.
 */
#include "platform/sensors/EyeXRuntime.hpp"

namespace pex::platform::sensors {

// One missing entry point makes the whole table incomplete. The module pointer is not part of the
// test, so a table filled by hand with functions passes without a library behind it.
bool EyeXFunctionTable::complete() const {
    return txInitializeEyeX != nullptr &&
           txCreateContext != nullptr &&
           txCreateGlobalInteractorSnapshot != nullptr &&
           txCreateInteractorBehavior != nullptr &&
           txCreateGazePointDataBehavior != nullptr &&
           txCreateFixationDataBehavior != nullptr &&
           txReleaseObject != nullptr &&
           txRegisterConnectionStateChangedHandler != nullptr &&
           txRegisterEventHandler != nullptr &&
           txEnableConnection != nullptr &&
           txGetAsyncDataResultCode != nullptr &&
           txCommitSnapshotAsync != nullptr &&
           txGetEyePositionDataEventParams != nullptr &&
           txGetGazePointDataEventParams != nullptr &&
           txGetFixationDataEventParams != nullptr &&
           txGetAsyncDataContent != nullptr &&
           txGetEventBehavior != nullptr &&
           txDisableConnection != nullptr &&
           txShutdownContext != nullptr &&
           txReleaseContext != nullptr &&
           txUninitializeEyeX != nullptr &&
           txGetStateAsync != nullptr &&
           txRegisterStateChangedHandler != nullptr &&
           txGetStateValueAsInteger != nullptr &&
           txGetStateValueAsSize2 != nullptr &&
           txUnregisterConnectionStateChangedHandler != nullptr &&
           txUnregisterStateChangedHandler != nullptr &&
           txGetStateValueAsRectangle != nullptr;
}

// The table is left untouched, so a fresh one keeps its null pointers.
bool LoadDefaultEyeXRuntime(EyeXFunctionTable&) { return false; }

}  // namespace pex::platform::sensors
