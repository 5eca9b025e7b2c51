// The media layer's sink writer: frame timing and the misuse it refuses.

#include "platform/media/SinkWriter.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.hpp"
#include "platform/media/VideoReadBack.hpp"

namespace media = pex::platform::media;
namespace fs = std::filesystem;

namespace {

// The duration is 10,000,000 * denominator / numerator, rounded to nearest. For 60/1 that is
// 166666.67, so 166667; for 30000/1001 it is 333666.67, so 333667. Truncating would fail both
// cases. A rate of zero has no duration and is refused.
TEST(SinkWriterLayer, FrameDurationIsRoundedHundredsOfNanoseconds) {
    const struct {
        uint32_t numerator, denominator;
        uint64_t expected;
    } cases[] = {{60, 1, 166667}, {30000, 1001, 333667}, {25, 1, 400000}, {1, 1, 10000000}};
    for (const auto& c : cases) {
        uint64_t duration = 0;
        ASSERT_EQ(media::MFFrameRateToAverageTimePerFrame(c.numerator, c.denominator, &duration), media::S_OK);
        EXPECT_EQ(duration, c.expected) << c.numerator << "/" << c.denominator;
    }
    uint64_t duration = 0;
    EXPECT_EQ(media::MFFrameRateToAverageTimePerFrame(0, 1, &duration), media::E_INVALIDARG);
}

class SinkWriterMisuse : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(media::MFStartup(media::MF_VERSION, 0), media::S_OK); }
    void TearDown() override { media::MFShutdown(); }

    // Used for both the output and the input type. The defaults agree with each other and with
    // Frame, so a test that changes one argument knows what caused the refusal.
    static media::VideoMediaType Type(media::VideoSubtype subtype, uint32_t width = 32, uint32_t height = 16) {
        media::VideoMediaType t;
        t.subtype = subtype;
        t.avgBitrate = 100000;
        t.width = width;
        t.height = height;
        t.frameRateNumerator = 60;
        t.frameRateDenominator = 1;
        return t;
    }
    // The buffer can always hold a full 32x16 frame of 2048 bytes; `bytes` changes just the length
    // it claims to contain. The pixels are left unset, since these tests look at timing and
    // results, not at the picture.
    static std::unique_ptr<media::Sample> Frame(int64_t time, uint32_t bytes = 32 * 16 * 4) {
        std::shared_ptr<media::MediaBuffer> buffer;
        EXPECT_EQ(media::MFCreateMemoryBuffer(32 * 16 * 4, &buffer), media::S_OK);
        buffer->SetCurrentLength(bytes);
        std::unique_ptr<media::Sample> sample;
        media::MFCreateSample(&sample);
        sample->AddBuffer(buffer);
        sample->SetSampleTime(time);
        sample->SetSampleDuration(166667);
        return sample;
    }

    pex::test::TempDir dir_;
};

TEST_F(SinkWriterMisuse, RefusedStepsLeaveNoFileAndRefusedSamplesDoNotEndTheStream) {
    const std::string path = (dir_.path() / "clip.mp4").string();
    std::unique_ptr<media::SinkWriter> writer;
    ASSERT_EQ(media::MFCreateSinkWriterFromURL(path, nullptr, &writer), media::S_OK);
    // Starts at a value that AddStream should not give, so the later check for 0 proves that the
    // number was written.
    uint32_t stream = 9;
    EXPECT_EQ(writer->AddStream(Type(media::VideoSubtype::WVC1), &stream), media::MF_E_TOPO_CODEC_NOT_FOUND);
    EXPECT_EQ(writer->AddStream(Type(media::VideoSubtype::H264, 33, 16), &stream), media::MF_E_INVALIDMEDIATYPE);
    // Both AddStream calls failed, so even stream 0 does not exist yet.
    EXPECT_EQ(writer->WriteSample(0, *Frame(0)), media::MF_E_INVALIDSTREAMNUMBER);
    ASSERT_EQ(writer->AddStream(Type(media::VideoSubtype::H264), &stream), media::S_OK);
    EXPECT_EQ(stream, 0u);
    // The input is 16x16 while the stream was added as 32x16, and the two sizes have to agree.
    EXPECT_EQ(writer->SetInputMediaType(0, Type(media::VideoSubtype::RGB32, 16, 16)), media::MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(writer->BeginWriting(), media::E_FAIL) << "no input type yet";
    ASSERT_EQ(writer->SetInputMediaType(0, Type(media::VideoSubtype::RGB32)), media::S_OK);
    EXPECT_EQ(writer->WriteSample(0, *Frame(0)), media::MF_E_NOTACCEPTING) << "before BeginWriting";
    // Creating the writer and setting up its types has not touched the path so far; a file may
    // appear only from BeginWriting on.
    EXPECT_FALSE(fs::exists(path));

    ASSERT_EQ(writer->BeginWriting(), media::S_OK);
    EXPECT_EQ(writer->WriteSample(1, *Frame(0)), media::MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(writer->WriteSample(0, *Frame(0, 100)), media::E_INVALIDARG) << "a buffer short of a frame";
    ASSERT_EQ(writer->WriteSample(0, *Frame(0)), media::S_OK);
    // Repeats the time of the sample just accepted. The next one, a frame later, still succeeds,
    // so a refusal leaves the stream usable.
    EXPECT_EQ(writer->WriteSample(0, *Frame(0)), media::E_INVALIDARG) << "time must go forward";
    ASSERT_EQ(writer->WriteSample(0, *Frame(166667)), media::S_OK);
    ASSERT_EQ(writer->Finalize(), media::S_OK);
    EXPECT_EQ(writer->Finalize(), media::E_FAIL);
    EXPECT_EQ(writer->WriteSample(0, *Frame(333334)), media::MF_E_NOTACCEPTING);
    // Only the two accepted samples are in the file. The second reads back as 166667 * 60 /
    // 10,000,000, about 1.000002, which rounds to frame 1.
    EXPECT_EQ(pex::test::ReadVideo(path).frameIndexes, (std::vector<int64_t>{0, 1}));
}

TEST_F(SinkWriterMisuse, OnlyKnownContainersAndAStartedLayer) {
    std::unique_ptr<media::SinkWriter> writer;
    // The container is chosen from the file name's own extension: in the last case ".mp4" belongs
    // to the folder and does not count.
    for (const char* name : {"clip.mkv", "clip", "dir.mp4/clip"})
        EXPECT_EQ(media::MFCreateSinkWriterFromURL((dir_.path() / name).string(), nullptr, &writer),
                  media::MF_E_UNSUPPORTED_BYTESTREAM_TYPE)
            << name;
    media::MFShutdown();
    EXPECT_EQ(media::MFCreateSinkWriterFromURL((dir_.path() / "clip.mp4").string(), nullptr, &writer),
              media::MF_E_NOT_INITIALIZED);
    // Starts the layer again so that the shutdown in TearDown has a startup to match.
    media::MFStartup(media::MF_VERSION, 0);
}

}  // namespace
