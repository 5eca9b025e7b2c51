#include "image/ObjectDetection.hpp"

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <string>

#include "core/CharacterSet.hpp"
#include "core/EngineResource.hpp"
#include "core/Logger.hpp"

namespace pex {

namespace {

constexpr uint32_t CascadeLoadFailedLine = 60;
constexpr double ScaleFactor = 1.1;
constexpr int CascadeFlags = cv::CASCADE_SCALE_IMAGE;  // scale the image, not the classifier
constexpr uint32_t CascadeEntry[2] = {40, 41};

class CObjectDetection final : public IPexilObjectDetection {
public:
    Array<Rect> detect(const Image& image, int32_t kind, int32_t minNeighbors, Size minSize, Size maxSize) override;

private:
    void imageToMat(const Image& image);

    cv::CascadeClassifier cascades_[2];
    cv::Mat work_;
    bool loadFailed_[2] = {false, false};
};

// Colour bytes in blue, green, red order, row by row; alpha is dropped.
void CObjectDetection::imageToMat(const Image& image) {
    const uint32_t width = image.width();
    for (uint32_t y = 0; y < image.height(); ++y) {
        uint8_t* row = work_.ptr<uint8_t>(int(y));
        const Color* src = image.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            row[x * 3 + 0] = src[x].b;
            row[x * 3 + 1] = src[x].g;
            row[x * 3 + 2] = src[x].r;
        }
    }
}

Array<Rect> CObjectDetection::detect(const Image& image, int32_t kind, int32_t minNeighbors, Size minSize,
                                     Size maxSize) {
    if (image.isEmpty()) return {};
    const int rows = int(image.height()), cols = int(image.width());
    if (work_.dims != 2 || work_.rows != rows || work_.cols != cols || work_.type() != CV_8UC3)
        work_.create(rows, cols, CV_8UC3);
    imageToMat(image);

    // Every kind but 0 reads the anime cascade.
    const size_t index = kind == 0 ? 0 : 1;
    if (loadFailed_[index]) return {};
    cv::CascadeClassifier& cascade = cascades_[index];
    if (cascade.empty()) {
        const FilePath path = GetEngineResourcePath(CascadeEntry[index]);
        bool loaded = false;
        if (!path.empty()) {
            try {
                loaded = cascade.load(CharacterSet::ToUTF8(path)) && !cascade.empty();
            } catch (const cv::Exception&) {
                loaded = false;
            }
        }
        if (!loaded) {
            Logger::WriteMessage(LogLevel::fail, CascadeLoadFailedLine, path);
            loadFailed_[index] = true;
            return {};
        }
    }

    std::vector<cv::Rect> found;
    try {
        cascade.detectMultiScale(work_, found, ScaleFactor, minNeighbors, CascadeFlags,
                                 cv::Size(minSize.x, minSize.y), cv::Size(maxSize.x, maxSize.y));
    } catch (const cv::Exception&) {
        return {};
    }
    Array<Rect> faces;
    faces.reserve(found.size());
    for (const cv::Rect& r : found) faces.push_back(Rect{r.x, r.y, r.width, r.height});
    return faces;
}

}  // namespace

IPexilObjectDetection* IPexilObjectDetection::Create() { return new CObjectDetection(); }

}  // namespace pex
