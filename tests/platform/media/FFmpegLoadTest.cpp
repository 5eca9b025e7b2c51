// The media layers when FFmpeg cannot be loaded: every way in that needs it
// fails as it does for what it cannot handle, and no writer leaves a file.

#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.hpp"
#include "audio/MediaFixtures.hpp"
#include "platform/avi/Avi.hpp"
#include "platform/media/FFmpeg.hpp"
#include "platform/media/Player.hpp"
#include "platform/media/SinkWriter.hpp"

namespace media = pex::platform::media;
namespace avi = pex::platform::avi;
namespace fs = std::filesystem;
namespace fixtures = pex::test::media_fixtures;

namespace {

// Runs each test with the media layer started and FFmpeg loading forced to fail. The WAV is
// written beforehand, so a refused call cannot be blamed on a missing input.
class WithoutFFmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(media::MFStartup(media::MF_VERSION, 0), media::S_OK);
        fixtures::WriteFile(wav_, fixtures::MakeWav(2, 44100, fixtures::Sine(2, 4410, 44100)));
        media::ffmpeg::SetLoadFailsForTesting(true);
    }
    void TearDown() override {
        // The switch is not part of the fixture and would stay on for later tests in the same
        // process if it were not cleared here.
        media::ffmpeg::SetLoadFailsForTesting(false);
        media::MFShutdown();
    }

    pex::test::TempDir dir_;
    // Built from `dir_`, so it has to be declared after it: members are initialised in declaration
    // order.
    const fs::path wav_ = dir_.path() / "tone.wav";
};

TEST_F(WithoutFFmpeg, DecodingFailsUntilItCanBeLoaded) {
    std::unique_ptr<media::SourceReader> reader;
    EXPECT_EQ(media::MFCreateSourceReaderFromURL(wav_.string(), &reader), media::E_FAIL);
    EXPECT_EQ(reader, nullptr);
    std::vector<media::Property> store;
    EXPECT_EQ(media::GetMediaProperties(wav_.string(), &store), media::E_FAIL);
    std::unique_ptr<media::MediaSession> session;
    EXPECT_EQ(media::MFCreatePlayerSession(wav_.string(), [](const media::SessionEvent&) {}, &session),
              media::E_FAIL);
    EXPECT_EQ(session, nullptr);

    // A failed load is not kept: once the libraries are there, the file decodes.
    media::ffmpeg::SetLoadFailsForTesting(false);
    EXPECT_EQ(media::MFCreateSourceReaderFromURL(wav_.string(), &reader), media::S_OK);
    EXPECT_NE(reader, nullptr);
}

// Each path is checked right after its failed call, so the libraries must be found missing before
// an output is created, not cleaned up at some later step.
TEST_F(WithoutFFmpeg, WritersCreateNoFile) {
    const fs::path video = dir_.path() / "clip.mp4";
    std::unique_ptr<media::SinkWriter> writer;
    EXPECT_EQ(media::MFCreateSinkWriterFromURL(video.string(), nullptr, &writer), media::E_FAIL);
    EXPECT_EQ(writer, nullptr);
    EXPECT_FALSE(fs::exists(video));

    const fs::path movie = dir_.path() / "clip.avi";
    avi::PAVIFILE file;
    // The AVI layer reports the failed load with an error code of its own, where the other writers
    // here give E_FAIL.
    EXPECT_EQ(avi::AVIFileOpenW(&file, movie.string(), avi::OF_CREATE | avi::OF_WRITE), avi::AVIERR_MEMORY);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(fs::exists(movie));

    const fs::path audio = dir_.path() / "tone.m4a";
    const media::TranscodeProfile profile{{media::AudioSubtype::AAC, 44100, 2, 16000}, media::Container::MPEG4};
    EXPECT_EQ(media::TranscodeAudioFile(wav_.string(), audio.string(), profile), media::E_FAIL);
    EXPECT_FALSE(fs::exists(audio));
}

}  // namespace
