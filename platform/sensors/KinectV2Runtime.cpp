/*
 * Reports the second-generation runtime as absent, leaving the caller's entry points untouched.
 */
#include "platform/sensors/KinectV2Runtime.hpp"

namespace pex::platform::sensors {

bool LoadDefaultKinectV2Runtime(KinectV2EntryPoints&) { return false; }

}  // namespace pex::platform::sensors
