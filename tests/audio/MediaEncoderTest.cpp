/*
 * Encodes generated tones through an IPexilMF component into a temporary folder, then judges the
 * result by decoding it again, by the failure log and by counting what is left on disk.
 * Component() supplies an initialised component and Tone() the input. PrivateTemporaryFolder
 * redirects TMPDIR for as long as it lives, so a test creates it before encoding and counts before
 * it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "audio/MF.hpp"
#include "core/CharacterSet.hpp"
#include "platform/media/Media.hpp"

using namespace pex;
namespace fs = std::filesystem;

namespace {

Wave Tone(uint32_t frames, uint32_t rate) {
    return Wave(frames, [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t); }, rate);
}

fs::path MadeFolder(const fs::path& path) {
    fs::create_directory(path);
    return path;
}

// The system's temporary folder moved into a folder of the test's own, so
// what the encoder leaves there can be counted. Its name is not UTF-8
// (Latin-1 "é"), as a user's may not be.
class PrivateTemporaryFolder {
public:
    // Counts direct entries only: a subfolder counts as one, whatever it holds. The empty braces
    // are the end iterator.
    size_t files() const { return size_t(std::distance(fs::directory_iterator(folder_), {})); }

private:
    // The order of these members matters. The folder is made inside dir_, and TMPDIR takes its
    // value from folder_, so each needs the one before it. Destruction runs the other way, so
    // tmpdir_ goes before the folder it names.
    test::TempDir dir_;
    fs::path folder_ = MadeFolder(dir_.path() / "lat\xE9n");
    test::ScopedEnv tmpdir_{"TMPDIR", folder_.c_str()};
};

std::unique_ptr<IPexilMF> Component() {
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    EXPECT_TRUE(mf->init());
    return mf;
}

}  // namespace

TEST(MFAudioEncoder, EncodesEachFormatAtItsRateAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    auto mf = Component();
    PrivateTemporaryFolder temporary;
    struct Case {
        const char16_t* name;
        AudioFormat format;
        int32_t bitrate;
    };
    const Wave wave = Tone(88200, 44100);
    // A folder named in bytes that are not UTF-8 (Latin-1 "é") is written into as named.
    for (const Case& c : {Case{u"sub/a.m4a", AudioFormat::AAC, 160000}, Case{u"a.mp3", AudioFormat::MP3, 192000},
                          Case{u"lat\xDCE9n/a.wma", AudioFormat::WMA, 128000}}) {
        ASSERT_TRUE(mf->canEncode(c.format)) << int(c.format);
        const String path = dir / c.name;
        ASSERT_TRUE(mf->encode(path, wave, c.format, 2, 10)) << int(c.format);
        const Optional<AudioProperty> p = mf->getAudioProperty(path);
        ASSERT_TRUE(p.has_value());
        // A 15% margin either way: 160000 accepts 136000 to 184000.
        EXPECT_NEAR(p->bitrate, c.bitrate, c.bitrate * 0.15) << int(c.format);
        const Wave back = mf->decodeFile(path);
        EXPECT_EQ(back.samplingRate(), 44100u);
        // Every frame is back, the end padded to at most a whole codec block.
        EXPECT_GE(back.length(), wave.length()) << int(c.format);
        EXPECT_LE(back.length(), wave.length() + 2048) << int(c.format);
    }
    EXPECT_EQ(temporary.files(), 0u);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "lat\xE9n" / "a.wma"));
}

TEST(MFAudioEncoder, AMissingEncoderLogsEveryLaterStep) {
    test::TempDir dir;
    auto mf = Component();
    // Nothing between the two switches may return early, hence EXPECT and not ASSERT: the encoders
    // have to be back for later tests.
    platform::media::SetEncodersUnavailableForTesting(true);
    test::LogCapture log;
    EXPECT_FALSE(mf->encode(dir / u"a.mp3", Tone(4410, 44100), AudioFormat::MP3, 2, 10));
    platform::media::SetEncodersUnavailableForTesting(false);
    std::vector<String> texts;
    for (const auto& l : log.lines())
        if (l.level == int32_t(LogLevel::fail)) texts.push_back(l.text);
    // Compared as a whole, so both order and count matter: a failed step does not stop the ones
    // after it from logging.
    const std::vector<String> expected = {u"Failed: GetElementCount() MP3", u"Failed: GetElement() MP3",
                                          u"Failed: QueryInterface() MP3", u"Failed: MFCreateAttributes() MP3",
                                          u"Failed: CopyAllItems() MP3", u"configureAudioOutputMP3 に失敗しました。"};
    EXPECT_EQ(texts, expected);
    EXPECT_FALSE(fs::exists(dir.path() / "a.mp3"));
}

TEST(MFAudioEncoder, NothingToEncodeTouchesNothing) {
    test::TempDir dir;
    auto mf = Component();
    PrivateTemporaryFolder temporary;
    EXPECT_FALSE(mf->encode(dir / u"a.mp3", Wave(), AudioFormat::MP3, 2, 10));
    EXPECT_FALSE(mf->encode(u"", Tone(100, 44100), AudioFormat::MP3, 2, 10));
    EXPECT_FALSE(mf->encode(dir / u"a.ogg", Tone(100, 44100), AudioFormat::OggVorbis, 2, 10));
    // Created but never given init(), so it has to refuse input that is otherwise valid.
    std::unique_ptr<IPexilMF> notStarted(IPexilMF::Create());
    EXPECT_FALSE(notStarted->encode(dir / u"b.mp3", Tone(100, 44100), AudioFormat::MP3, 2, 10));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(temporary.files(), 0u);
}
