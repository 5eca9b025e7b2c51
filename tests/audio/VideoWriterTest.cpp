// The video writer, both back ends, read back with FFmpeg's own demuxers and
// decoders.

#include "audio/VideoWriter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "TestUtil.hpp"
#include "platform/media/Media.hpp"
#include "platform/media/VideoReadBack.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;
namespace media = platform::media;

// Any two of these differ by at least 180 in two channels, so even the widest tolerance used
// below, 40, can't take one for another.
const Color kRed(230, 20, 20), kBlue(20, 20, 230), kGreen(20, 200, 40);

// Top half red, bottom half blue, the left quarter of the top rows green:
// upside-down or mirrored pictures show at once.
Image Picture(uint32_t width, uint32_t height) {
    Image image(width, height, kBlue);
    // Halves round down: of 49 rows the top 24 are red and green and 25 stay blue.
    for (uint32_t y = 0; y < height / 2; ++y)
        for (uint32_t x = 0; x < width; ++x) image(x, y) = x < width / 4 ? kGreen : kRed;
    return image;
}

// Compares channel by channel, the tolerance included; alpha is not looked at.
bool Near(const Color& a, const Color& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

::testing::AssertionResult Upright(const Image& decoded, int tolerance) {
    // The points lie one pixel in from the corners, plus one in the middle of the top half. At 64
    // × 48 they are (1, 1), (62, 1), (32, 12), (1, 46) and (62, 46). A mirrored picture fails at
    // the first, which would be red, and an upside-down one too, which would be blue. The sizes
    // are unsigned, so both sides must be at least 2.
    const uint32_t w = decoded.width(), h = decoded.height();
    const struct {
        uint32_t x, y;
        Color expected;
    } points[] = {{1, 1, kGreen}, {w - 2, 1, kRed}, {w / 2, h / 4, kRed}, {1, h - 2, kBlue}, {w - 2, h - 2, kBlue}};
    for (const auto& p : points) {
        const Color c = decoded(p.x, p.y);
        if (!Near(c, p.expected, tolerance))
            return ::testing::AssertionFailure() << "(" << p.x << ", " << p.y << ") is " << int(c.r) << "," << int(c.g)
                                                 << "," << int(c.b);
    }
    return ::testing::AssertionSuccess();
}

// Whether the media layer is started is state of the whole process, so each test is checked on
// both sides: it must find the layer stopped and leave it so.
class VideoWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(media::IsStarted()) << "an earlier test left the media layer started"; }
    // Runs after the test body's locals are gone, so a start-up that a writer releases in its
    // destructor counts as released.
    void TearDown() override { EXPECT_FALSE(media::IsStarted()) << "every start-up of the writer was released"; }

    std::string native(const String& path) const { return CharacterSet::ToUTF8(path); }
    test::TempDir dir_;
};

// Codecs 7 to 9 go through the sink writer. Each file is read back by an independent decoder,
// which has to agree on container, codec, rate, size and frame order.
TEST_F(VideoWriterTest, SinkWriterCodecsComeOutUprightAtTheirRate) {
    const struct {
        int32_t codec;
        const char16_t* name;
        const char* container;
        const char* decoder;
    } cases[] = {
        {7, u"h264.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
        {8, u"wmv7.wmv", "asf", "wmv1"},
        {9, u"wmv8.wmv", "asf", "wmv2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const String path = dir_ / c.name;
        VideoWriter writer;
        // The rate is the time of one frame as a fraction of a second: {1, 60} is 1/60 s, read
        // back below as 60 frames per second.
        ASSERT_TRUE(writer.open(path, {64, 48}, c.codec, {1, 60}));
        EXPECT_TRUE(writer.isOpened());
        EXPECT_EQ(writer.size(), (Size{64, 48}));
        const Image picture = Picture(64, 48);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer.writeFrame(picture));
        ASSERT_TRUE(writer.close());
        EXPECT_FALSE(writer.isOpened());
        EXPECT_EQ(writer.size(), (Size{64, 48})) << "a closed writer keeps its size";

        Image first;
        const test::VideoReadBack video = test::ReadVideo(native(path), [&](const Image& frame) {
            // Only the first picture is kept; the frame indexes cover the rest.
            if (first.isEmpty()) first = frame;
        });
        ASSERT_TRUE(video.opened);
        EXPECT_EQ(video.container, c.container);
        EXPECT_EQ(video.codec, c.decoder);
        EXPECT_NEAR(video.framesPerSecond, 60.0, 0.01);
        EXPECT_EQ(video.width, 64);
        EXPECT_EQ(video.height, 48);
        EXPECT_EQ(video.frameIndexes, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(video.decodeErrors, 0);
        ASSERT_EQ(first.size(), (Size{64, 48}));
        // These codecs lose detail and store colour at half resolution, hence the wide tolerance.
        EXPECT_TRUE(Upright(first, 40));
        EXPECT_TRUE(Near(first(63, 47), kBlue, 40)) << "the yellow edges are left out";
    }
}

// The AVI codecs, with how far each may stray from the source colours. Codecs 4 and 6 both read
// back as raw video, but only 6 has to be exact.
TEST_F(VideoWriterTest, AviCodecsWriteKeyFramesThatDecode) {
    const struct {
        int32_t codec;
        const char* decoder;
        int tolerance;
    } cases[] = {{0, "msvideo1", 12}, {3, "msvideo1", 12}, {4, "rawvideo", 8}, {5, "cinepak", 40}, {6, "rawvideo", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        // Adding the codec to the character 0 gives its digit, as in codec4.avi. This works for
        // single-digit codecs only.
        const String path = dir_ / (u"codec" + String(1, char16_t(u'0' + c.codec)) + u".avi");
        VideoWriter writer;
        // 1001/30000 s a frame is about 29.97 frames per second, a rate that a whole number
        // couldn't hold.
        ASSERT_TRUE(writer.open(path, {64, 48}, c.codec, {1001, 30000}));
        const Image picture = Picture(64, 48);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.writeFrame(picture));
        ASSERT_TRUE(writer.close());

        std::vector<Image> frames;
        const test::VideoReadBack video =
            test::ReadVideo(native(path), [&](const Image& frame) { frames.push_back(frame); });
        ASSERT_TRUE(video.opened);
        EXPECT_EQ(video.container, "avi");
        EXPECT_EQ(video.codec, c.decoder);
        EXPECT_NEAR(video.framesPerSecond, 30000.0 / 1001, 0.001);
        // Each frame must decode without the ones before it, even though the three pictures are
        // identical and would invite empty difference frames.
        EXPECT_TRUE(video.allKeyFrames);
        EXPECT_EQ(video.frameIndexes, (std::vector<int64_t>{0, 1, 2}));
        ASSERT_EQ(frames.size(), 3u);
        for (const Image& frame : frames) EXPECT_TRUE(Upright(frame, c.tolerance));
    }
}

TEST_F(VideoWriterTest, UncompressedRowsArePaddedToFourBytesWithZeros) {
    const String path = dir_ / u"wide.avi";
    VideoWriter writer;
    // 641 pixels of 3 bytes are 1923 bytes, one short of a multiple of 4, so each row is stored in
    // 1924. A width divisible by 4 would need no padding and show nothing.
    ASSERT_TRUE(writer.open(path, {641, 6}, 6, {1, 10}));
    const Image picture = Picture(641, 6);
    ASSERT_TRUE(writer.writeFrame(picture));
    ASSERT_TRUE(writer.writeFrame(picture));
    ASSERT_TRUE(writer.close());

    Image first;
    const test::VideoReadBack video = test::ReadVideo(
        native(path), [&](const Image& frame) { if (first.isEmpty()) first = frame; }, true);
    ASSERT_TRUE(video.opened);
    EXPECT_EQ(video.packetSizes, (std::vector<int32_t>{1924 * 6, 1924 * 6}));
    // Rows go bottom-up: the first stored row is the picture's last (blue),
    // each pixel blue, green, red, and each row ends in one zero byte.
    for (const auto& packet : video.packets) {
        ASSERT_EQ(packet.size(), 1924u * 6);
        EXPECT_EQ(packet[0], kBlue.b);
        EXPECT_EQ(packet[2], kBlue.r);
        // The sixth stored row is the picture's top one, whose left quarter is green, so its first
        // pixel has to be green.
        EXPECT_EQ(packet[1924 * 5 + 0], kGreen.b);
        EXPECT_EQ(packet[1924 * 5 + 1], kGreen.g);
        for (size_t row = 0; row < 6; ++row) EXPECT_EQ(packet[row * 1924 + 1923], 0) << "row " << row;
    }
    ASSERT_EQ(first.size(), (Size{641, 6}));
    // Nothing is lost without compression, so the pictures must match pixel for pixel.
    EXPECT_TRUE(first == picture);
}

TEST_F(VideoWriterTest, AWrongSizedFrameIsRefusedAndTakesNoTime) {
    // One codec for each back end: 6 writes AVI, 7 goes through the sink writer.
    for (const int32_t codec : {6, 7}) {
        SCOPED_TRACE(codec);
        const String path = dir_ / (codec == 6 ? u"refused.avi" : u"refused.mp4");
        VideoWriter writer;
        EXPECT_FALSE(writer.writeFrame(Picture(32, 16))) << "nothing open";
        ASSERT_TRUE(writer.open(path, {32, 16}, codec, {1, 60}));
        ASSERT_TRUE(writer.writeFrame(Picture(32, 16)));
        // An empty picture, one wrong in height only, one wrong in width only, and one with the
        // sides swapped. The last has the same 512 pixels as a good frame, so comparing pixel
        // counts would let it pass.
        for (const Image& bad : {Image(), Picture(32, 18), Picture(34, 16), Picture(16, 32)})
            EXPECT_FALSE(writer.writeFrame(bad)) << bad.width() << "x" << bad.height();
        ASSERT_TRUE(writer.writeFrame(Picture(32, 16)));
        ASSERT_TRUE(writer.close());
        EXPECT_FALSE(writer.writeFrame(Picture(32, 16))) << "closed";
        EXPECT_FALSE(writer.close()) << "closed twice";
        const test::VideoReadBack video = test::ReadVideo(native(path));
        EXPECT_EQ(video.frameIndexes, (std::vector<int64_t>{0, 1})) << "the second good frame follows the first";
    }
}

TEST_F(VideoWriterTest, OddSizesAreCroppedToEvenSidesByTheSinkWriter) {
    for (const char16_t* name : {u"odd.mp4", u"odd.wmv"}) {
        SCOPED_TRACE(CharacterSet::ToUTF8(name));
        const String path = dir_ / name;
        VideoWriter writer;
        // The fifth character is the first letter of the extension, m or w, and picks the codec
        // that fits the container.
        ASSERT_TRUE(writer.open(path, {65, 49}, name[4] == u'm' ? 7 : 9, {1, 60}));
        // The writer reports the size it was opened with, not the 64 × 48 that the file gets;
        // writeFrame() is likewise given the full 65 × 49.
        EXPECT_EQ(writer.size(), (Size{65, 49}));
        // The last column and row are left out: make them stand out.
        Image picture = Picture(65, 49);
        // Column 64 and row 48 are the 65th and 49th. If the crop took the left or top edge
        // instead, or the picture were scaled, yellow would show up near the last corner.
        for (uint32_t y = 0; y < 49; ++y) picture(64, y) = Color(255, 255, 0);
        for (uint32_t x = 0; x < 65; ++x) picture(x, 48) = Color(255, 255, 0);
        ASSERT_TRUE(writer.writeFrame(picture));
        ASSERT_TRUE(writer.writeFrame(picture));
        ASSERT_TRUE(writer.close());
        Image first;
        const test::VideoReadBack video =
            test::ReadVideo(native(path), [&](const Image& frame) { if (first.isEmpty()) first = frame; });
        EXPECT_EQ(video.width, 64);
        EXPECT_EQ(video.height, 48);
        EXPECT_EQ(video.frameIndexes.size(), 2u);
        ASSERT_EQ(first.size(), (Size{64, 48}));
        EXPECT_TRUE(Upright(first, 40));
        EXPECT_TRUE(Near(first(63, 47), kBlue, 40)) << "the yellow edges are left out";
    }
}

TEST_F(VideoWriterTest, CodecsWithoutAnEncoderFailWithTheMessageAndLeaveNothing) {
    for (const int32_t codec : {10, 11}) {
        SCOPED_TRACE(codec);
        // The folder doesn't exist beforehand. Only the file is checked for afterwards, not the
        // folder.
        const String path = dir_ / u"sub/none.wmv";
        test::LogCapture log;
        VideoWriter writer;
        EXPECT_FALSE(writer.open(path, {64, 48}, codec, {1, 60}));
        EXPECT_FALSE(writer.isOpened());
        EXPECT_TRUE(log.contains(LogLevel::fail, u"failed: initializeSinkWriter()"));
        EXPECT_FALSE(fs::exists(dir_.path() / "sub/none.wmv"));
        // Checked while the writer is still alive, so the failed open() itself has to release the
        // start-up and can't leave it to the destructor.
        EXPECT_FALSE(media::IsStarted()) << "the failed open released its start-up";
    }
    // A container the extension does not name fails the same way.
    test::LogCapture log;
    VideoWriter writer;
    EXPECT_FALSE(writer.open(dir_ / u"clip.mkv", {64, 48}, 7, {1, 60}));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"failed: initializeSinkWriter()"));
}

TEST_F(VideoWriterTest, BadArgumentsAreRefusedBeforeAnythingIsMade) {
    // Each row has one thing wrong, on one back end or the other. In the last, a single row of
    // pixels would take 2147483647 × 3 bytes, more than 32 bits can hold, so the size has to be
    // computed in a wider type.
    const struct {
        int32_t codec;
        Size size;
        VideoFrameRate rate;
    } cases[] = {
        {12, {64, 48}, {1, 60}}, {-1, {64, 48}, {1, 60}}, {100, {64, 48}, {1, 60}},  // no such codec
        {7, {64, 48}, {0, 60}},  {6, {64, 48}, {0, 60}},  {6, {64, 48}, {1, 0}},     // no frame rate
        {7, {0, 48}, {1, 60}},   {6, {64, -1}, {1, 60}},                             // no picture
        {0, {63, 48}, {1, 60}},  // Microsoft Video 1 takes sides that are multiples of 4 only
        {6, {std::numeric_limits<int32_t>::max(), 16}, {1, 60}},  // larger than an AVI frame can be
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        test::LogCapture log;
        VideoWriter writer;
        EXPECT_FALSE(writer.open(dir_ / u"bad.mp4", c.size, c.codec, c.rate));
        EXPECT_FALSE(writer.isOpened());
        // Bad arguments are refused silently, unlike a missing encoder or a failed start-up, which
        // are logged.
        EXPECT_TRUE(log.lines().empty());
    }
    // The folder stays empty over all cases together, so no refused open() left even an empty
    // file.
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(VideoWriterTest, MediaStartUpFailureIsLogged) {
    // The switch holds for the whole process. It is put back before the results are checked, and
    // the open() in between uses EXPECT, which doesn't leave the test, so later tests can start
    // the layer again.
    media::SetStartupFailsForTesting(true);
    test::LogCapture log;
    VideoWriter writer;
    EXPECT_FALSE(writer.open(dir_ / u"x.mp4", {64, 48}, 7, {1, 60}));
    media::SetStartupFailsForTesting(false);
    EXPECT_TRUE(log.contains(LogLevel::fail, u"failed: MFStartup()"));
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(VideoWriterTest, AnExistingFileIsReplacedAndMissingFoldersAreMade) {
    // One path for each back end, both two folders deep in folders that don't exist yet. The first
    // letter picks the codec: a is AVI, c is MP4.
    for (const char16_t* name : {u"a/b/clip.avi", u"c/d/clip.mp4"}) {
        const String path = dir_ / name;
        const std::string file = native(path);
        VideoWriter writer;
        ASSERT_TRUE(writer.open(path, {16, 16}, name[0] == u'a' ? 6 : 7, {1, 30}));
        ASSERT_TRUE(writer.writeFrame(Picture(16, 16)));
        ASSERT_TRUE(writer.close());
        ASSERT_TRUE(fs::is_regular_file(file));
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << "old contents"; }
        // The same writer is opened again after close(), now over a file with foreign contents.
        ASSERT_TRUE(writer.open(path, {16, 16}, name[0] == u'a' ? 6 : 7, {1, 30}));
        ASSERT_TRUE(writer.writeFrame(Picture(16, 16)));
        ASSERT_TRUE(writer.close());
        // One frame, not two: the second clip replaced what was there and wasn't added to it.
        EXPECT_EQ(test::ReadVideo(file).frameIndexes.size(), 1u);
    }
    // A folder at the path is never removed to make room.
    const String folder = dir_ / u"folder.avi";
    // The inner folder makes the outer one non-empty and shows afterwards that its contents were
    // left alone.
    fs::create_directories(native(folder) + "/inside");
    VideoWriter writer;
    EXPECT_FALSE(writer.open(folder, {16, 16}, 6, {1, 30}));
    EXPECT_FALSE(writer.open(folder, {16, 16}, 7, {1, 30}));
    EXPECT_TRUE(fs::is_directory(native(folder) + "/inside"));
    // Nor a FIFO (or a device).
    const String fifo = dir_ / u"pipe.avi";
    ASSERT_EQ(mkfifo(native(fifo).c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until someone reads it, so an open() that didn't
    // look first would hang the test here.
    EXPECT_FALSE(writer.open(fifo, {16, 16}, 6, {1, 30}));
    EXPECT_TRUE(fs::is_fifo(native(fifo)));
    // A link at the path goes; the file it names is never written through it.
    const fs::path kept = dir_.path() / "kept.txt";
    { std::ofstream(kept, std::ios::binary) << "kept"; }
    for (const char16_t* name : {u"link.avi", u"link.mp4"}) {
        SCOPED_TRACE(native(name));
        const String link = dir_ / name;
        fs::create_symlink(kept, native(link));
        ASSERT_TRUE(writer.open(link, {16, 16}, name[5] == u'a' ? 6 : 7, {1, 30}));
        ASSERT_TRUE(writer.writeFrame(Picture(16, 16)));
        ASSERT_TRUE(writer.close());
        // symlink_status() looks at the path itself and doesn't follow links, so this proves that
        // a real file took the link's place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(native(link))));
        // The four bytes of "kept": had the clip been written through the link, the size would
        // differ.
        EXPECT_EQ(fs::file_size(kept), 4u);
    }
}

TEST_F(VideoWriterTest, AUrlIsOnlyAFileName) {
    // The path below is relative, so the test works inside its temporary folder. Should entering
    // it fail, the next line stops the test before files land elsewhere.
    const test::ScopedWorkingDirectory inside(dir_.path());
    ASSERT_TRUE(inside.entered());
    VideoWriter writer;
    ASSERT_TRUE(writer.open(u"http://127.0.0.1:9/x.mp4", {16, 16}, 7, {1, 60}));
    ASSERT_TRUE(writer.writeFrame(Picture(16, 16)));
    ASSERT_TRUE(writer.close());
    // The file system takes the doubled slash as one, so the scheme and the host become two nested
    // folders with the clip inside.
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "http:/127.0.0.1:9/x.mp4"));

    // A FIFO nobody reads is no file to write: refused at once, never waited on.
    ASSERT_EQ(mkfifo((dir_.path() / "pipe.mp4").c_str(), 0600), 0);
    test::LogCapture log;
    EXPECT_FALSE(writer.open(u"pipe.mp4", {16, 16}, 7, {1, 60}));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"failed: initializeSinkWriter()"));
    EXPECT_TRUE(fs::is_fifo(dir_.path() / "pipe.mp4"));
}

TEST_F(VideoWriterTest, CopiesShareOneWriterAndTheLastEndsTheFile) {
    const String path = dir_ / u"shared.mp4";
    {
        // Neither object calls close(): the file is finished when the second of the two goes out
        // of scope.
        VideoWriter writer;
        ASSERT_TRUE(writer.open(path, {16, 16}, 7, {1, 60}));
        VideoWriter copy = writer;
        ASSERT_TRUE(copy.writeFrame(Picture(16, 16)));
        // The original writes after its copy, and the frames still come out as 0 and 1, so both
        // count on one shared clock.
        ASSERT_TRUE(writer.writeFrame(Picture(16, 16)));
    }
    EXPECT_EQ(test::ReadVideo(native(path)).frameIndexes, (std::vector<int64_t>{0, 1}));
}

// The bitrate is whole frames per second × width × height. The rate is rounded down first:
// 30000/1001 counts as 29, and one frame in two seconds as 0.
TEST(VideoBitrate, IsComputedInSixtyFourBitsAndHeld) {
    EXPECT_EQ(VideoBitrate({1, 60}, {64, 48}), 60u * 64 * 48);
    EXPECT_EQ(VideoBitrate({1001, 30000}, {640, 480}), 29u * 640 * 480);
    EXPECT_EQ(VideoBitrate({2, 1}, {640, 480}), 0u);
    // The product is 7,962,624,000, above the 32-bit limit of 4,294,967,295, so it is held at that
    // limit and doesn't wrap round.
    EXPECT_EQ(VideoBitrate({1, 240}, {7680, 4320}), std::numeric_limits<uint32_t>::max());
    // A frame time of zero would divide by zero; the result is 0 instead.
    EXPECT_EQ(VideoBitrate({0, 60}, {64, 48}), 0u);
}

}  // namespace
}  // namespace pex
