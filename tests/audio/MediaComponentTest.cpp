#include <gtest/gtest.h>

#include <memory>

#include "TestUtil.hpp"
#include "audio/MF.hpp"
#include "audio/MediaFixtures.hpp"

namespace media = pex::platform::media;
using namespace pex;
using namespace pex::test::media_fixtures;

namespace {

std::unique_ptr<IPexilMF> Component() {
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    EXPECT_TRUE(mf->init());
    return mf;
}

}  // namespace

TEST(MF, AudioPropertiesOfFiles) {
    test::TempDir dir;
    WriteFile(dir.path() / "tagged.wav",
              MakeWav(2, 44100, Sine(2, 22050, 44100),
                      {{"INAM", "タイトル"}, {"IART", "Artist"}, {"IPRD", "Album"}, {"ICRD", "1999"}, {"IPRT", "7/9"}}));
    WriteFile(dir.path() / "plain.wav", MakeWav(1, 22050, Sine(1, 22050, 22050)));
    auto mf = Component();

    const Optional<AudioProperty> t = mf->getAudioProperty(dir / u"tagged.wav");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->reserved, 0);
    EXPECT_EQ(t->durationMs, 500);
    EXPECT_EQ(t->bitrate, 44100 * 32);
    EXPECT_EQ(t->title, u"タイトル");
    EXPECT_EQ(t->artist, u"Artist");
    EXPECT_EQ(t->album, u"Album");
    EXPECT_EQ(t->albumArtist, u"");
    EXPECT_EQ(t->year, Optional<uint32_t>(1999u));
    EXPECT_EQ(t->trackNumber, Optional<uint32_t>(7u));

    const Optional<AudioProperty> p = mf->getAudioProperty(dir / u"plain.wav");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->durationMs, 1000);
    EXPECT_TRUE(p->title.empty() && p->artist.empty() && p->album.empty() && p->albumArtist.empty());
    EXPECT_FALSE(p->year.has_value());
    EXPECT_FALSE(p->trackNumber.has_value());

    // Unreadable paths fail with the resolver's line; an empty path fails silently.
    for (const String& path : {dir / u"missing.mp3", String(u"http://127.0.0.1:9/a.mp3"), String(u"/64000"), dir.str()}) {
        test::LogCapture log;
        EXPECT_FALSE(mf->getAudioProperty(path).has_value());
        EXPECT_TRUE(log.contains(LogLevel::fail, u"Failed: CreateObjectFromURL()"));
    }
    test::LogCapture log;
    EXPECT_FALSE(mf->getAudioProperty(u"").has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST(MF, CanEncodeAsksTheLayerOnce) {
    auto mf = Component();
    EXPECT_TRUE(mf->canEncode(AudioFormat::AAC));
    media::SetEncodersUnavailableForTesting(true);
    EXPECT_TRUE(mf->canEncode(AudioFormat::AAC));  // the first answer is kept
    EXPECT_FALSE(mf->canEncode(AudioFormat::WMA));  // first asked while unavailable
    media::SetEncodersUnavailableForTesting(false);
    EXPECT_FALSE(mf->canEncode(AudioFormat::WMA));
    EXPECT_TRUE(mf->canEncode(AudioFormat::MP3));
    for (AudioFormat f : {AudioFormat::Unknown, AudioFormat::WAVE, AudioFormat::OggVorbis, AudioFormat::Opus})
        EXPECT_FALSE(mf->canEncode(f));
}

TEST(MF, AFailedStartLeavesEveryOperationFailing) {
    test::TempDir dir;
    WriteFile(dir.path() / "a.wav", MakeWav(1, 8000, Sine(1, 800, 8000)));
    media::SetStartupFailsForTesting(true);
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    test::LogCapture log;
    const bool started = mf->init();
    media::SetStartupFailsForTesting(false);
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.contains(LogLevel::fail, u"MFStartup が失敗しました。"));
    EXPECT_FALSE(mf->getAudioProperty(dir / u"a.wav").has_value());
    EXPECT_FALSE(mf->canEncode(AudioFormat::AAC));
    MFFunctionTable table;
    table.MFShutdown = media::MFShutdown;
    ASSERT_TRUE(mf->getFunctionTable(&table));
    EXPECT_EQ(table.MFStartup, nullptr);
    EXPECT_EQ(table.MFShutdown, nullptr);
    EXPECT_EQ(table.MFCreateSourceReaderFromByteStream, nullptr);
    EXPECT_FALSE(mf->getFunctionTable(nullptr));

    auto working = Component();
    ASSERT_TRUE(working->getFunctionTable(&table));
    EXPECT_NE(table.MFCreateSourceReaderFromURL, nullptr);
    EXPECT_TRUE(working->getAudioProperty(dir / u"a.wav").has_value());
}
