#pragma once
// The plain C interface of the OpenCV module (libpexil_opencv.so), the one
// piece of the engine that links OpenCV. The engine loads it the first time
// it resamples an image or looks for faces (image/OpenCV.hpp), so a program
// that does neither never maps OpenCV and the many libraries it pulls in.
// Only C types cross the boundary, and no exception does: each function
// reports a failure in its result.

#include <cstdint>

// The module's file, in the folder of the running program.
#define PEXIL_OPENCV_MODULE "libpexil_opencv.so"

extern "C" {

// Filters of pexil_opencv_resize, by the values of Interpolation.
enum {
    PEXIL_OPENCV_NEAREST = 0,
    PEXIL_OPENCV_LINEAR = 1,
    PEXIL_OPENCV_CUBIC = 2,
    PEXIL_OPENCV_AREA = 3,
    PEXIL_OPENCV_LANCZOS = 4,
};

// Resamples an image of 4-byte pixels (rows packed) into another of the
// target size, each byte of a pixel on its own. 1 when done; 0 for a side
// below 1, an unknown filter or an OpenCV failure.
int pexil_opencv_resize(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                        int32_t dstHeight, int32_t filter);

// A cascade classifier with its work buffers.
struct pexil_opencv_cascade;

// A classifier with no cascade loaded; null when out of memory.
pexil_opencv_cascade* pexil_opencv_cascade_create(void);
void pexil_opencv_cascade_destroy(pexil_opencv_cascade* cascade);
// Loads the cascade from an XML file (UTF-8 path). 1 when a usable cascade
// was read, else 0.
int pexil_opencv_cascade_load(pexil_opencv_cascade* cascade, const char* path);
// Finds objects in an image of RGBA pixels (rows packed) with a loaded
// cascade, scaling the image rather than the classifier; a (0, 0) size puts
// no limit. Returns how many were found, with *found pointing at x, y,
// width, height for each (kept by the classifier until its next call), or
// -1 on failure.
int32_t pexil_opencv_cascade_detect(pexil_opencv_cascade* cascade, const uint8_t* rgba, int32_t width, int32_t height,
                                    double scaleFactor, int32_t minNeighbors, int32_t minWidth, int32_t minHeight,
                                    int32_t maxWidth, int32_t maxHeight, const int32_t** found);

}  // extern "C"
