/*
 * Writes tiny animated GIFs into a temporary folder and reads them back through GDI+, checking
 * pixels, frame delays, refused calls and what remains on disk. A good run is open, then
 * writeFrame per image, then close, and the target path stays absent until close puts the finished
 * file there. The fixture starts GDI+ before each test body and owns the folder. Pixels come back
 * through its loader, while a helper asks GDI+ for the delays directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestUtil.hpp"
#include "audio/AnimatedGIFWriter.hpp"
#include "core/CharacterSet.hpp"
#include "image/GDIPlus.hpp"
#include "platform/gdiplus/GdiPlus.hpp"

namespace pex {
namespace {

namespace gp = platform::gdiplus;
namespace fs = std::filesystem;

std::string Utf8(const String& s) { return CharacterSet::ToUTF8(s); }

std::vector<uint8_t> ReadAll(const String& path) {
    std::ifstream in(Utf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A few flat colours with one marked pixel, which the encoder keeps exactly.
Image Frame(Color fill, uint32_t markX, Color mark) {
    Image image(6, 4, fill);
    image(markX, 1) = mark;
    return image;
}

// Gives an empty array when a GDI+ call fails, so a failure shows up as a mismatch in the caller's
// comparison.
Array<uint32_t> FrameDelays(const String& path) {
    gp::Bitmap* bitmap = nullptr;
    if (gp::CreateBitmapFromFile(path, &bitmap) != gp::Status::Ok) return {};
    uint32_t size = 0;
    Array<uint32_t> delays;
    if (gp::GetPropertyItemSize(bitmap, gp::PropertyTagFrameDelay, &size) == gp::Status::Ok) {
        // GDI+ puts the item header and its values in one block, so the buffer takes the full size
        // asked for. Units of 8 bytes give it the alignment the header needs, and the division
        // rounds up: 28 bytes become 4 units, or 32 bytes.
        Array<uint64_t> buffer((size + 7) / 8);
        auto* item = reinterpret_cast<gp::PropertyItem*>(buffer.data());
        if (gp::GetPropertyItem(bitmap, gp::PropertyTagFrameDelay, size, item) == gp::Status::Ok) {
            // The value pointer leads into the buffer and length counts bytes, so 12 bytes are 3
            // delays; they are copied out before the buffer goes away.
            const auto* values = static_cast<const uint32_t*>(item->value);
            delays.assign(values, values + item->length / 4);
        }
    }
    gp::DisposeImage(bitmap);
    return delays;
}

class AnimatedGIFWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gdi_.init()); }
    void TearDown() override { gp::GdiplusSeam::Reset(); }

    CGDIPlus gdi_;
    test::TempDir dir_;
};

TEST_F(AnimatedGIFWriterTest, ClosedWriterRefusesEverything) {
    AnimatedGIFWriter writer;
    EXPECT_FALSE(writer.isOpened());
    EXPECT_EQ(writer.size(), (Size{0, 0}));
    EXPECT_FALSE(writer.writeFrame(Image(2, 2), 10));
    EXPECT_FALSE(writer.close());
}

TEST_F(AnimatedGIFWriterTest, FramesReadBackWithPixelsAndDelays) {
    const Color red(220, 20, 20), blue(20, 20, 220), white(250, 250, 250), green(20, 200, 20);
    const Array<Image> frames = {Frame(red, 0, white), Frame(red, 3, blue), Frame(blue, 5, green)};
    // The restore flag must not change how the frames look when read back. The first two share a
    // red fill, so going to the second must also wipe the white mark at column 0, not just draw
    // the blue one at column 3.
    for (bool restore : {true, false}) {
        const String path = dir_ / (restore ? u"restore.gif" : u"keep.gif");
        AnimatedGIFWriter writer;
        ASSERT_TRUE(writer.open(path, {6, 4}, restore, true));
        EXPECT_TRUE(writer.isOpened());
        EXPECT_EQ(writer.size(), (Size{6, 4}));
        // Nothing appears at the path before the file is whole.
        EXPECT_FALSE(fs::exists(Utf8(path)));
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(writer.writeFrame(frames[i], int32_t(10 * (i + 1))));
        ASSERT_TRUE(writer.close());
        EXPECT_FALSE(writer.isOpened());
        EXPECT_EQ(writer.size(), (Size{0, 0}));
        EXPECT_FALSE(writer.close());

        const std::vector<uint8_t> bytes = ReadAll(path);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), 0x3B);
        const Array<Image> all = gdi_.loadFrames(path);
        ASSERT_EQ(all.size(), 3u) << restore;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(all[i], frames[i]) << restore << " frame " << i;
        EXPECT_EQ(FrameDelays(path), (Array<uint32_t>{10, 20, 30}));
    }
}

TEST_F(AnimatedGIFWriterTest, DelaysAreClampedToTheFileField) {
    const String path = dir_ / u"delays.gif";
    AnimatedGIFWriter writer;
    ASSERT_TRUE(writer.open(path, {2, 2}));
    // Without clamping, 16 bits would turn -5 into 65531 and 70000 into 4464.
    EXPECT_TRUE(writer.writeFrame(Image(2, 2, Color(1, 2, 3)), -5));
    EXPECT_TRUE(writer.writeFrame(Image(2, 2, Color(4, 5, 6)), 70000));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(FrameDelays(path), (Array<uint32_t>{0, 65535}));
}

TEST_F(AnimatedGIFWriterTest, WrongFramesAreRefusedAndLeaveTheFileSound) {
    const String path = dir_ / u"one.gif";
    const Image good(3, 2, Color(9, 90, 200));
    test::LogCapture log;
    AnimatedGIFWriter writer;
    ASSERT_TRUE(writer.open(path, {3, 2}));
    EXPECT_TRUE(writer.writeFrame(good, 5));
    // Besides the empty image, these include 2x3, which has the same 6 pixels as 3x2, so comparing
    // areas would not do; the others differ in height or width alone.
    for (const Image& bad : {Image(), Image(2, 3), Image(3, 3), Image(4, 2)}) {
        EXPECT_FALSE(writer.writeFrame(bad, 5)) << bad.width() << "x" << bad.height();
    }
    EXPECT_TRUE(log.contains(LogLevel::fail, u"AnimatedGIFWriter::writeFrame(): 画像のサイズが一致しません。"));
    ASSERT_TRUE(writer.close());
    const Array<Image> all = gdi_.loadFrames(path);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], good);
}

TEST_F(AnimatedGIFWriterTest, BadOpenArgumentsAreRefused) {
    // A zero side, a negative side, a side one above the 16-bit limit of 65535, and an empty path.
    const struct {
        String path;
        Size size;
    } cases[] = {
        {dir_ / u"a.gif", {0, 4}}, {dir_ / u"a.gif", {4, -1}}, {dir_ / u"a.gif", {65536, 1}}, {u"", {4, 4}}};
    for (const auto& c : cases) {
        test::LogCapture log;
        AnimatedGIFWriter writer;
        EXPECT_FALSE(writer.open(c.path, c.size)) << c.size.x << "x" << c.size.y;
        EXPECT_FALSE(writer.isOpened());
        EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(AnimatedGIFWriterTest, UnwritablePathFailsOnCloseAndKeepsWhatWasThere) {
    // A folder where the file should go cannot be replaced by the file; a
    // regular file in place of a parent folder cannot be gone through.
    const String blocker = dir_ / u"blocker";
    { std::ofstream(Utf8(blocker)) << "keep"; }
    const String folder = dir_ / u"folder.gif";
    fs::create_directory(Utf8(folder));
    for (const String& path : {blocker + u"/x.gif", folder}) {
        test::LogCapture log;
        AnimatedGIFWriter writer;
        // Opening succeeds even here; the bad path only shows when close tries to put the file in
        // place, and the writer counts as closed afterwards although that failed.
        ASSERT_TRUE(writer.open(path, {2, 2}));
        EXPECT_TRUE(writer.writeFrame(Image(2, 2, Color(1, 2, 3)), 10));
        EXPECT_FALSE(writer.close());
        EXPECT_FALSE(writer.isOpened());
        EXPECT_TRUE(
            log.contains(LogLevel::fail, u"AnimatedGIFWriter::close(): ファイルの書き込みに失敗しました。 " + path));
    }
    EXPECT_EQ(ReadAll(blocker), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(fs::is_directory(Utf8(folder)) && fs::is_empty(Utf8(folder)));
    // Only what the test made is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(AnimatedGIFWriterTest, LastHandleFinishesTheFile) {
    const String path = dir_ / u"handle.gif";
    {
        AnimatedGIFWriter writer;
        ASSERT_TRUE(writer.open(path, {2, 2}));
        // Copies share one state: a frame written through either handle goes to the same file, and
        // a new open through one moves the other along. When the block ends without close,
        // destroying the last handle completes the second file.
        AnimatedGIFWriter copy = writer;
        EXPECT_TRUE(copy.writeFrame(Image(2, 2, Color(200, 0, 0)), 7));
        EXPECT_TRUE(writer.isOpened());
        // Opening again finishes the first file and starts a new one.
        EXPECT_TRUE(copy.open(dir_ / u"second.gif", {2, 2}));
        EXPECT_EQ(gdi_.loadFrames(path).size(), 1u);
        EXPECT_TRUE(writer.writeFrame(Image(2, 2, Color(0, 0, 200)), 7));
    }
    const Array<Image> second = gdi_.loadFrames(dir_ / u"second.gif");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], Image(2, 2, Color(0, 0, 200)));
}

}  // namespace
}  // namespace pex
