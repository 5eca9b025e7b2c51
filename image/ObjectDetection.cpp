#include "image/ObjectDetection.hpp"

#include "core/EngineResource.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "image/OpenCV.hpp"

namespace pex {

namespace {

constexpr uint32_t CascadeLoadFailedLine = 60;
constexpr double ScaleFactor = 1.1;
constexpr uint32_t CascadeEntry[2] = {40, 41};

// The classifiers live in the OpenCV module (loaded with the first cascade);
// each image is handed over as it is and turned into blue, green, red bytes
// in the classifier's own work matrix there.
class CObjectDetection final : public IPexilObjectDetection {
public:
    ~CObjectDetection() override;
    Array<Rect> detect(const Image& image, int32_t kind, int32_t minNeighbors, Size minSize, Size maxSize) override;

private:
    const opencv::Functions* cv_ = nullptr;  // set with the first cascade
    pexil_opencv_cascade* cascades_[2] = {nullptr, nullptr};
    bool loadFailed_[2] = {false, false};
};

CObjectDetection::~CObjectDetection() {
    for (pexil_opencv_cascade* cascade : cascades_)
        if (cascade) cv_->cascadeDestroy(cascade);
}

Array<Rect> CObjectDetection::detect(const Image& image, int32_t kind, int32_t minNeighbors, Size minSize,
                                     Size maxSize) {
    if (image.isEmpty()) return {};

    // Every kind but 0 reads the anime cascade.
    const size_t index = kind == 0 ? 0 : 1;
    if (loadFailed_[index]) return {};
    if (!cascades_[index]) {
        // Without OpenCV no cascade can be loaded: that failure, after the
        // loader's own line.
        const FilePath path = GetEngineResourcePath(CascadeEntry[index]);
        if (!cv_) cv_ = opencv::Load();
        pexil_opencv_cascade* cascade = cv_ && !path.empty() ? cv_->cascadeCreate() : nullptr;
        if (cascade && cv_->cascadeLoad(cascade, FileSystem::ToNative(path).c_str()) != 1) {
            cv_->cascadeDestroy(cascade);
            cascade = nullptr;
        }
        if (!cascade) {
            Logger::WriteMessage(LogLevel::fail, CascadeLoadFailedLine, path);
            loadFailed_[index] = true;
            return {};
        }
        cascades_[index] = cascade;
    }

    const int32_t* found = nullptr;
    const int32_t count = cv_->cascadeDetect(
        cascades_[index], reinterpret_cast<const uint8_t*>(image.data()), int32_t(image.width()),
        int32_t(image.height()), ScaleFactor, minNeighbors, minSize.x, minSize.y, maxSize.x, maxSize.y, &found);
    if (count <= 0) return {};
    Array<Rect> faces;
    faces.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        faces.push_back(Rect{found[i * 4], found[i * 4 + 1], found[i * 4 + 2], found[i * 4 + 3]});
    return faces;
}

}  // namespace

IPexilObjectDetection* IPexilObjectDetection::Create() { return new CObjectDetection(); }

}  // namespace pex
