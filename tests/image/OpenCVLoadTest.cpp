// Resampling when the OpenCV module cannot be loaded: every resampling
// operation gives the empty image, one line says why, and what needs no
// resampling still works.

#include <gtest/gtest.h>

#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "image/Image.hpp"
#include "image/OpenCV.hpp"

namespace pex {
namespace {

class WithoutOpenCV : public ::testing::Test {
protected:
    void SetUp() override { opencv::SetLoadFailsForTesting(true); }
    void TearDown() override { opencv::SetLoadFailsForTesting(false); }

    test::LogCapture log_;
};

TEST_F(WithoutOpenCV, ResamplingGivesTheEmptyImage) {
    const Image src(40, 30, Color(10, 20, 30, 255));

    EXPECT_TRUE(src.scaled(20, 15, Interpolation::Nearest).isEmpty());
    EXPECT_TRUE(src.scaled(Size{80, 60}).isEmpty());
    EXPECT_TRUE(src.fitted(10, 10).isEmpty());
    Image self = src;
    self.scale(20, 15);
    EXPECT_TRUE(self.isEmpty());
    EXPECT_EQ(self.size(), (Size{0, 0}));
    Image dst(15, 20, Color(1, 2, 3, 4));
    ResizeImage(src, dst, 20, 15, Interpolation::Nearest);
    EXPECT_TRUE(dst.isEmpty());
    EXPECT_EQ(dst.size(), (Size{0, 0}));

    // Nothing to resample: copies as ever.
    EXPECT_EQ(src.scaled(40, 30), src);
    ResizeImage(src, dst, 40, 30);
    EXPECT_EQ(dst, src);

    // One line for the run, however many calls failed.
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail));
    const std::string text = CharacterSet::ToUTF8(lines[0].text);
    EXPECT_EQ(text.rfind("OpenCV モジュール \"libpexil_opencv.so\" のロードに失敗しました。", 0), 0u) << text;

    // Once the module loads, resampling works again.
    opencv::SetLoadFailsForTesting(false);
    EXPECT_EQ(src.scaled(20, 15, Interpolation::Nearest), Image(20, 15, Color(10, 20, 30, 255)));
}

}  // namespace
}  // namespace pex
