#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "core/EngineResource.hpp"
#include "image/Image.hpp"
#include "image/ObjectDetection.hpp"
#include "image/OpenCV.hpp"

namespace pex {
namespace {

// Points the engine-resource cache at a fresh folder (below a non-ASCII name,
// so the cascade paths are not plain ASCII) for the life of the fixture.
class ObjectDetection : public ::testing::Test {
protected:
    void SetUp() override {
        const auto cache = root_.path() / std::filesystem::path(u8"キャッシュ");
        std::filesystem::create_directories(cache);
        cacheHome_.emplace("XDG_CACHE_HOME", cache.c_str());
        EngineResourceSeam::ResetDirectory();
        detector_.reset(IPexilObjectDetection::Create());
    }
    void TearDown() override {
        detector_.reset();
        cacheHome_.reset();
        EngineResourceSeam::ResetDirectory();
    }

    // The cascade file of a kind in the cache folder (not extracted yet).
    static std::filesystem::path CascadeFile(const char16_t* name) {
        return std::filesystem::path(CharacterSet::ToUTF8(GetEngineResourceDirectory() + name));
    }

    Array<Rect> detect(const Image& image, int32_t kind) {
        return detector_->detect(image, kind, 3, Size{0, 0}, Size{0, 0});
    }

    test::TempDir root_;
    std::optional<test::ScopedEnv> cacheHome_;
    std::unique_ptr<IPexilObjectDetection> detector_;
};

Image Noise(uint32_t width, uint32_t height) {
    Image image(width, height);
    uint32_t state = 12345;
    for (Color& c : image.pixels()) {
        state = state * 1664525u + 1013904223u;
        c = Color(uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), 255);
    }
    return image;
}

// Paints a filled ellipse.
void Ellipse(Image& image, double cx, double cy, double rx, double ry, Color color) {
    for (uint32_t y = 0; y < image.height(); ++y)
        for (uint32_t x = 0; x < image.width(); ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) image(x, y) = color;
        }
}

// A plain drawn face on a dark ground, 240 x 240 around the centre: an oval,
// brows, eyes with dark irises, a shaded nose and a mouth, softened by
// scaling down to a quarter and up again.
Image DrawnFace() {
    const uint32_t side = 240;
    const double c = side / 2.0;
    Image image(side, side, Color(61, 61, 61));
    const Color skin(217, 184, 151), dark(35, 25, 20);
    Ellipse(image, c, c, 56, 71, skin);
    for (int s : {-1, 1}) {
        const double eye = c + s * 23;
        Ellipse(image, eye, c - 30, 16, 3, dark);
        Ellipse(image, eye, c - 13, 11, 15, Color(240, 240, 240));
        Ellipse(image, eye, c - 13, 14.4, 15, dark);
    }
    Ellipse(image, c, c + 14, 4, 11, Color(162, 134, 108));
    Ellipse(image, c, c + 37, 15, 5, Color(120, 40, 40));
    return image.scaled(side / 4, side / 4, Interpolation::Area).scaled(side, side, Interpolation::Linear);
}

// The drawn face is found by both cascades, around the face's centre.
TEST_F(ObjectDetection, BothCascadesFindADrawnFace) {
    const Image face = DrawnFace();
    for (int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        const Array<Rect> found = detect(face, kind);
        ASSERT_EQ(found.size(), 1u);
        const Rect r = found[0];
        EXPECT_TRUE(r.contains(Point{120, 120}));
        EXPECT_GE(r.w, 80);
        EXPECT_LE(r.x + r.w, 240);
        EXPECT_LE(r.y + r.h, 240);
    }
}

// Both embedded cascades unpack and load (a failed load would log); blank and
// noisy images of changing sizes give no faces.
TEST_F(ObjectDetection, BothCascadesLoadAndFindNoFacesInBlankImages) {
    test::LogCapture log;
    for (int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(detect(Image(64, 48, Color(128, 128, 128, 255)), kind).empty());
        EXPECT_TRUE(detect(Image(120, 100, Color(255, 255, 255, 255)), kind).empty());
        EXPECT_TRUE(detector_->detect(Noise(96, 96), kind, 3, Size{24, 24}, Size{80, 80}).empty());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(CascadeFile(u"facePhoto.xml")));
    EXPECT_TRUE(std::filesystem::is_regular_file(CascadeFile(u"faceAnime.xml")));
    for (const auto& line : log.lines()) ADD_FAILURE() << CharacterSet::ToUTF8(line.text);
}

TEST_F(ObjectDetection, GarbageCascadeLogsOnceAndIsNotRetried) {
    const auto path = CascadeFile(u"facePhoto.xml");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>broken";

    test::LogCapture log;
    // An empty image returns before any cascade is touched.
    EXPECT_TRUE(detect(Image(), 0).empty());
    EXPECT_TRUE(log.lines().empty());

    const Image image(64, 64, Color(200, 200, 200, 255));
    EXPECT_TRUE(detect(image, 0).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    const String expected =
        u"顔検出カスケード \"" + CharacterSet::FromUTF8(path.string()) + u"\" のロードに失敗しました。";
    EXPECT_TRUE(log.contains(LogLevel::fail, expected)) << CharacterSet::ToUTF8(log.lines()[0].text);

    // The failure is kept: no second attempt, no second line.
    EXPECT_TRUE(detect(Image(32, 40, Color(0, 0, 0, 255)), 0).empty());
    EXPECT_EQ(log.lines().size(), 1u);

    // The other kind has its own cascade and still loads.
    EXPECT_TRUE(detect(image, 1).empty());
    EXPECT_EQ(log.lines().size(), 1u);
}

// Without the OpenCV module no cascade can be loaded: the detector takes that
// path (its line once per kind, after the loader's own line) and finds nothing.
TEST_F(ObjectDetection, WithoutOpenCVNoCascadeLoads) {
    const Image face = DrawnFace();
    test::LogCapture log;
    opencv::SetLoadFailsForTesting(true);
    for (int32_t kind : {0, 1, 0}) EXPECT_TRUE(detect(face, kind).empty());
    opencv::SetLoadFailsForTesting(false);
    EXPECT_TRUE(detect(face, 0).empty());  // not retried

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].text.find(u"libpexil_opencv.so"), String::npos);
    for (const auto& [line, file] : {std::pair{1, u"facePhoto.xml"}, std::pair{2, u"faceAnime.xml"}}) {
        EXPECT_EQ(lines[line].level, int32_t(LogLevel::fail));
        EXPECT_EQ(lines[line].text, u"顔検出カスケード \"" + CharacterSet::FromUTF8(CascadeFile(file).string()) +
                                        u"\" のロードに失敗しました。");
    }
}

}  // namespace
}  // namespace pex
