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

namespace pex {
namespace {

// Points the engine-resource cache at a fresh folder (below a non-ASCII name,
// so the cascade paths are not plain ASCII) for the life of the fixture.
class ObjectDetection : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) oldCache_ = old;
        const auto cache = root_.path() / std::filesystem::path(u8"キャッシュ");
        std::filesystem::create_directories(cache);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        EngineResourceSeam::ResetDirectory();
        detector_.reset(IPexilObjectDetection::Create());
    }
    void TearDown() override {
        detector_.reset();
        if (oldCache_)
            setenv("XDG_CACHE_HOME", oldCache_->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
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
    std::optional<std::string> oldCache_;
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

}  // namespace
}  // namespace pex
