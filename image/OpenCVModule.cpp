// The OpenCV module (see OpenCVModule.hpp). Built as its own shared object,
// never into the engine library.
#include "image/OpenCVModule.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <vector>

// C linkage keeps the names unmangled, so a lookup by plain string finds them; default visibility
// exports them even from a build that hides symbols.
#define PEXIL_OPENCV_EXPORT extern "C" __attribute__((visibility("default")))

// The buffers live beside the classifier so that repeated detections reuse their memory, and so
// that the result array outlives the call that returns a pointer to it. Detections on one cascade
// therefore must not overlap.
struct pexil_opencv_cascade {
    cv::CascadeClassifier classifier;
    cv::Mat work;  // the image in blue, green, red order, kept between calls
    std::vector<cv::Rect> found;
    std::vector<int32_t> result;
};

namespace {

int ToOpenCV(int32_t filter) {
    switch (filter) {
        case PEXIL_OPENCV_NEAREST: return cv::INTER_NEAREST;
        case PEXIL_OPENCV_LINEAR: return cv::INTER_LINEAR;
        case PEXIL_OPENCV_CUBIC: return cv::INTER_CUBIC;
        case PEXIL_OPENCV_AREA: return cv::INTER_AREA;
        case PEXIL_OPENCV_LANCZOS: return cv::INTER_LANCZOS4;
        // OpenCV's own constants here are not negative, so the caller can test for an unknown
        // filter with a plain "< 0".
        default: return -1;
    }
}

// Colour bytes in blue, green, red order, row by row; alpha is dropped.
void ToWork(const uint8_t* rgba, int32_t width, int32_t height, cv::Mat& work) {
    // Frames of one size and type reuse the same pixels.
    if (work.dims != 2 || work.rows != height || work.cols != width || work.type() != CV_8UC3)
        work.create(height, width, CV_8UC3);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = work.ptr<uint8_t>(y);
        // The operands widen before they multiply: 30000 x 30000 x 4 is 3.6 billion, beyond
        // int32_t.
        const uint8_t* src = rgba + size_t(y) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x) {
            row[x * 3 + 0] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 0];
        }
    }
}

}  // namespace

// The matrices are headers over the caller's buffers: no copies.
PEXIL_OPENCV_EXPORT int pexil_opencv_resize(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                                            int32_t dstWidth, int32_t dstHeight, int32_t filter) {
    const int interpolation = ToOpenCV(filter);
    if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || interpolation < 0) return 0;
    try {
        // cv::Mat has no constructor for const pixels, hence the cast; this matrix is only read
        // from.
        const cv::Mat from(srcHeight, srcWidth, CV_8UC4, const_cast<uint8_t*>(src), size_t(srcWidth) * 4);
        cv::Mat to(dstHeight, dstWidth, CV_8UC4, dst, size_t(dstWidth) * 4);
        // The target already has the requested size and type, so OpenCV keeps its buffer, which is
        // the caller's dst.
        cv::resize(from, to, to.size(), 0, 0, interpolation);
        // resize writes into the header's buffer unless it had to reallocate.
        return to.data == dst ? 1 : 0;
    } catch (...) {
        // An exception must not cross the C boundary, so it becomes the failure result.
        return 0;
    }
}

PEXIL_OPENCV_EXPORT pexil_opencv_cascade* pexil_opencv_cascade_create(void) {
    try {
        return new pexil_opencv_cascade();
    } catch (...) {
        return nullptr;
    }
}

PEXIL_OPENCV_EXPORT void pexil_opencv_cascade_destroy(pexil_opencv_cascade* cascade) {
    try {
        delete cascade;
    } catch (...) {
    }
}

PEXIL_OPENCV_EXPORT int pexil_opencv_cascade_load(pexil_opencv_cascade* cascade, const char* path) {
    if (!cascade || !path) return 0;
    try {
        return cascade->classifier.load(path) && !cascade->classifier.empty() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

PEXIL_OPENCV_EXPORT int32_t pexil_opencv_cascade_detect(pexil_opencv_cascade* cascade, const uint8_t* rgba,
                                                        int32_t width, int32_t height, double scaleFactor,
                                                        int32_t minNeighbors, int32_t minWidth, int32_t minHeight,
                                                        int32_t maxWidth, int32_t maxHeight, const int32_t** found) {
    // Failure is -1 because 0 is a valid answer: the image was searched and nothing was found.
    if (!cascade || !rgba || !found || width < 1 || height < 1 || cascade->classifier.empty()) return -1;
    try {
        ToWork(rgba, width, height, cascade->work);
        cascade->found.clear();
        cascade->classifier.detectMultiScale(cascade->work, cascade->found, scaleFactor, minNeighbors,
                                             cv::CASCADE_SCALE_IMAGE, cv::Size(minWidth, minHeight),
                                             cv::Size(maxWidth, maxHeight));
        // From here on the array handed out by the previous call is no longer valid.
        cascade->result.clear();
        // Four numbers for each rectangle: two finds give eight values.
        cascade->result.reserve(cascade->found.size() * 4);
        for (const cv::Rect& r : cascade->found) cascade->result.insert(cascade->result.end(), {r.x, r.y, r.width, r.height});
        *found = cascade->result.data();
        // With a count of 0 the pointer may be null, so the caller must go by the count.
        return int32_t(cascade->found.size());
    } catch (...) {
        return -1;
    }
}
