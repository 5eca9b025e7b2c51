/*
 * Turns a resolution index into a pixel size by a fixed table; an unknown index, negative ones
 * included, gives 0 x 0.
 */
#include "platform/sensors/KinectV1Runtime.hpp"

namespace pex::platform::sensors {

NuiSize KinectV1ResolutionSize(int32_t index) {
    switch (index) {
        case 0:
            return {80, 60};
        case 1:
            return {320, 240};
        case 2:
            return {640, 480};
        case 3:
            return {1280, 960};
        default:
            return {};
    }
}

}  // namespace pex::platform::sensors
