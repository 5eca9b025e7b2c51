// The AVI layer: what it refuses, and that a file is ended by its last handle.

#include "platform/avi/Avi.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "TestUtil.hpp"
#include "platform/media/VideoReadBack.hpp"

namespace avi = pex::platform::avi;
namespace fs = std::filesystem;

namespace {

// Takes one small video through the layer's full call order: open, create a stream, wrap it for
// compression, set the format, write a frame, release. At most steps a call that must be refused
// comes just before the valid one, on the same handles, so the test also shows that a refusal
// leaves them usable. The helpers build valid headers, which the test then spoils one field at a
// time. Reading the finished file back comes last, since the releases are what complete it.
constexpr uint32_t kMode = avi::OF_CREATE | avi::OF_SHARE_DENY_NONE | avi::OF_WRITE;

avi::AVISTREAMINFOW Info() {
    avi::AVISTREAMINFOW info;
    info.fccType = avi::streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    return info;
}

avi::BITMAPINFOHEADER Format(int32_t width, int32_t height) {
    avi::BITMAPINFOHEADER f;
    f.biWidth = width;
    f.biHeight = height;
    f.biBitCount = 24;
    return f;
}

// Taking an array of five characters lets only a four-letter literal with its terminator compile,
// which is why "DIB " carries a trailing space.
avi::AVICOMPRESSOPTIONS Options(const char (&fourcc)[5]) {
    avi::AVICOMPRESSOPTIONS o;
    o.fccType = avi::streamtypeVIDEO;
    o.fccHandler = avi::FourCC(fourcc);
    return o;
}

TEST(AviLayer, RefusesWhatItCannotWriteAndEndsTheFileWithItsLastHandle) {
    pex::test::TempDir dir;
    const std::string path = (dir.path() / "clip.avi").string();
    avi::AVIFileInit();
    avi::PAVIFILE file;
    EXPECT_EQ(avi::AVIFileOpenW(&file, path, avi::OF_WRITE), avi::AVIERR_UNSUPPORTED) << "no create flag";
    EXPECT_EQ(avi::AVIFileOpenW(&file, (dir.path() / "no/such/clip.avi").string(), kMode), avi::AVIERR_FILEOPEN);
    ASSERT_EQ(avi::AVIFileOpenW(&file, path, kMode), avi::AVIERR_OK);

    avi::PAVISTREAM stream, compressed;
    avi::AVISTREAMINFOW noRate = Info();
    noRate.dwRate = 0;
    // The refused attempt must not use up the file's single stream, or the valid call after it
    // would fail.
    EXPECT_EQ(avi::AVIFileCreateStreamW(file, &stream, noRate), avi::AVIERR_BADPARAM);
    ASSERT_EQ(avi::AVIFileCreateStreamW(file, &stream, Info()), avi::AVIERR_OK);
    EXPECT_EQ(avi::AVIFileCreateStreamW(file, &compressed, Info()), avi::AVIERR_UNSUPPORTED) << "one stream a file";
    EXPECT_EQ(avi::AVIMakeCompressedStream(&compressed, stream, Options("xvid")), avi::AVIERR_NOCOMPRESSOR);
    ASSERT_EQ(avi::AVIMakeCompressedStream(&compressed, stream, Options("DIB ")), avi::AVIERR_OK);

    avi::BITMAPINFOHEADER bad = Format(5, 3);
    bad.biBitCount = 32;
    EXPECT_EQ(avi::AVIStreamSetFormat(compressed, 0, &bad, sizeof bad), avi::AVIERR_BADFORMAT);
    const avi::BITMAPINFOHEADER format = Format(5, 3);
    // A BITMAPINFOHEADER is 40 bytes, so a size of 20 cuts it in half.
    EXPECT_EQ(avi::AVIStreamSetFormat(compressed, 0, &format, 20), avi::AVIERR_BADPARAM) << "a short header";
    ASSERT_EQ(avi::AVIStreamSetFormat(compressed, 0, &format, sizeof format), avi::AVIERR_OK);

    const std::vector<uint8_t> frame(16 * 3, 7);  // rows of 15 bytes padded to 16
    int32_t samples = -1, bytes = -1;
    EXPECT_EQ(avi::AVIStreamWrite(compressed, 1, 1, frame.data(), 48, avi::AVIIF_KEYFRAME, &samples, &bytes),
              avi::AVIERR_BADPARAM) << "frames in order";
    EXPECT_EQ(avi::AVIStreamWrite(compressed, 0, 1, frame.data(), 47, avi::AVIIF_KEYFRAME, &samples, &bytes),
              avi::AVIERR_BADPARAM) << "a short frame";
    // Both counters started at -1, so 0 proves that a refused write still sets the sample count.
    EXPECT_EQ(samples, 0);
    ASSERT_EQ(avi::AVIStreamWrite(compressed, 0, 1, frame.data(), 48, avi::AVIIF_KEYFRAME, &samples, &bytes),
              avi::AVIERR_OK);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(bytes, 48);

    // The file goes first; the streams still hold it, and the last of them ends it.
    EXPECT_EQ(avi::AVIFileRelease(file), avi::AVIERR_OK);
    EXPECT_EQ(avi::AVIStreamRelease(stream), avi::AVIERR_OK);
    EXPECT_EQ(avi::AVIStreamRelease(compressed), avi::AVIERR_OK);
    avi::AVIFileExit();
    const pex::test::VideoReadBack video = pex::test::ReadVideo(path);
    EXPECT_EQ(video.codec, "rawvideo");
    // One packet of 48 bytes means three rows of 16, with the row padding kept.
    EXPECT_EQ(video.packetSizes, (std::vector<int32_t>{48}));
    EXPECT_EQ(video.frameIndexes.size(), 1u);
}

}  // namespace
