#pragma once
// The engine's way to OpenCV: the OpenCV module (OpenCVModule.hpp), loaded
// from the program's own folder the first time an image is resampled or faces
// are looked for, and kept for the rest of the process.

#include "image/OpenCVModule.hpp"

namespace pex::opencv {

struct Functions {
    decltype(&pexil_opencv_resize) resize = nullptr;
    decltype(&pexil_opencv_cascade_create) cascadeCreate = nullptr;
    decltype(&pexil_opencv_cascade_destroy) cascadeDestroy = nullptr;
    decltype(&pexil_opencv_cascade_load) cascadeLoad = nullptr;
    decltype(&pexil_opencv_cascade_detect) cascadeDetect = nullptr;
};

// The module's functions; null, now and later, when it cannot be loaded or
// lacks one of them. Each failing call writes (once a run) why, at level
// fail; the caller then takes its own failure path.
const Functions* Load();
// While set, Load fails as it does when the module is missing.
void SetLoadFailsForTesting(bool fails);

}  // namespace pex::opencv
