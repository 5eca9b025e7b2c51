/*
 * Round-trips generated sine waves through the media layer's encoder and the MP3 component, then
 * compares the decoded frames with the source. The codec is lossy, so content is judged by
 * correlation, while frame counts of intact files must match exactly. Other tests feed the decoder
 * a file that grows while it is read, damaged input and a library marked unavailable. The last
 * ones pin down an mpg123 format rule and the read and seek callbacks that connect the library to
 * a reader.
 */
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cstring>

#include <algorithm>
#include <memory>

#include "TestUtil.hpp"
#include "audio/MP3.hpp"
#include "audio/MediaFixtures.hpp"
#include "core/ByteArray.hpp"

namespace media = pex::platform::media;
using namespace pex;
using namespace pex::test::media_fixtures;

namespace {

// An MP3 made from interleaved samples through the media layer's encoder.
Bytes MakeMP3(uint32_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
    Started started;
    test::TempDir dir;
    const auto wav = dir.path() / "in.wav";
    const auto mp3 = dir.path() / "out.mp3";
    WriteFile(wav, MakeWav(channels, rate, samples));
    const media::TranscodeProfile profile{{media::AudioSubtype::MP3, rate, channels, 16000}, media::Container::MP3};
    // An empty result means the encoder failed; tests that assert the size stop there instead of
    // blaming the decoder.
    if (media::Failed(media::TranscodeAudioFile(wav.string(), mp3.string(), profile))) return {};
    std::ifstream f(mp3, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The result of init is not checked here; a missing library shows through isAvailable.
std::unique_ptr<IPexilMP3> Component() {
    std::unique_ptr<IPexilMP3> mp3(IPexilMP3::Create());
    mp3->init();
    return mp3;
}

// Normalised correlation without any time shift: 1 for the same shape at any volume, near 0 for
// unrelated tones. Stride and offset pick one channel of interleaved data, so 2 and 1 mean the
// right channel of stereo. A leftover codec delay lowers the value too: 25 frames are a quarter
// period of 440 Hz at 44100 and would bring it to about 0. Silence on either side gives 0 instead
// of a division by zero.
double Correlation(const std::vector<int16_t>& a, size_t aStride, size_t aOffset, const std::vector<int16_t>& b,
                   size_t bStride, size_t bOffset, size_t count) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = a[i * aStride + aOffset], y = b[i * bStride + bOffset];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// A file that grows between the length scan and the decoding: reads show only
// the first `visible` bytes until the first full-sized chunk is asked for.
class GrowingReader final : public IReader {
public:
    GrowingReader(Bytes bytes, int64_t visible) : bytes_(std::move(bytes)), visible_(visible) {}
    bool isOpened() const override { return true; }
    int64_t size() const override { return visible_; }
    int64_t getPos() const override { return pos_; }
    bool setPos(int64_t pos) override {
        pos_ = std::clamp<int64_t>(pos, 0, visible_);
        return true;
    }
    // Returns the new absolute position after clamping, not the distance moved.
    int64_t skip(int64_t offset) override { return setPos(pos_ + offset), pos_; }
    int64_t read(void* dst, int64_t pos, int64_t size) override { return setPos(pos), read(dst, size); }
    int64_t read(void* dst, int64_t size) override {
        // The switch depends on a request of exactly 65536 bytes. If the decoder's chunk size
        // changes, this number must follow, or the file never grows.
        if (size == 64 * 1024) visible_ = int64_t(bytes_.size());
        const int64_t n = std::clamp<int64_t>(visible_ - pos_, 0, size);
        std::memcpy(dst, bytes_.data() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    bool supportsLookahead() const override { return false; }
    int64_t lookahead(void*, int64_t, int64_t) const override { return 0; }
    int64_t lookahead(void*, int64_t) const override { return 0; }

private:
    Bytes bytes_;
    int64_t visible_, pos_ = 0;
};

}  // namespace

TEST(MP3, MonoDecodesToEqualChannelsOfTheSameLength) {
    const uint32_t n = 22050;
    const std::vector<int16_t> source = Sine(1, n, 22050);
    ByteArray file(Array<uint8_t>(MakeMP3(1, 22050, source)));
    ASSERT_GT(file.size(), 0);
    auto mp3 = Component();
    ASSERT_TRUE(mp3->isAvailable());
    const DecodedSamples out = mp3->decodeSamples(file);
    EXPECT_EQ(out.samplingRate, 22050u);
    // An exact count means that the encoder's delay and padding have been trimmed.
    ASSERT_EQ(out.frameCount(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out.frames[i * 2], out.frames[i * 2 + 1]) << i;
    EXPECT_GT(Correlation(out.frames, 2, 0, source, 1, 0, n), 0.95);
    // The same reader is decoded again without a rewind, so the decoder must not depend on where
    // the first pass left the position.
    const Wave wave = mp3->decode(file);
    EXPECT_EQ(wave.samplingRate(), 22050u);
    ASSERT_EQ(wave.length(), n);
    // Four bytes a frame: two 16-bit channels.
    EXPECT_EQ(std::memcmp(wave.data(), out.frames.data(), size_t(n) * 4), 0);
}

TEST(MP3, StereoChannelsKeepTheirOwnContent) {
    const uint32_t n = 44100;
    const std::vector<int16_t> source = Sine(2, n, 44100);  // 440 Hz left, 880 Hz right
    ByteArray file(Array<uint8_t>(MakeMP3(2, 44100, source)));
    auto mp3 = Component();
    const DecodedSamples out = mp3->decodeSamples(file);
    ASSERT_EQ(out.frameCount(), n);
    EXPECT_GT(Correlation(out.frames, 2, 0, source, 2, 0, n), 0.95);
    EXPECT_GT(Correlation(out.frames, 2, 1, source, 2, 1, n), 0.95);
    // The cross comparison catches swapped or mixed channels: the two tones are unrelated, so any
    // real correlation means one leaked into the other.
    EXPECT_LT(std::abs(Correlation(out.frames, 2, 0, source, 2, 1, n)), 0.2);
}

TEST(MP3, MoreSamplesThanScannedAreKept) {
    const std::vector<int16_t> source = Sine(2, 44100 * 5, 44100);
    const Bytes file = MakeMP3(2, 44100, source);
    // More than one 64 KiB chunk, so decoding must go on reading after the hidden half has
    // appeared.
    ASSERT_GT(file.size(), 64u * 1024);
    GrowingReader reader(file, int64_t(file.size() / 2));
    auto mp3 = Component();
    const DecodedSamples out = mp3->decodeSamples(reader);
    EXPECT_EQ(out.frameCount(), 44100u * 5);  // the whole file, not the scanned part (nor nothing)
    EXPECT_GT(Correlation(out.frames, 2, 0, source, 2, 0, 44100 * 5), 0.95);
}

TEST(MP3, BadInputGivesAnEmptyResult) {
    const Bytes good = MakeMP3(2, 44100, Sine(2, 44100, 44100));
    ASSERT_FALSE(good.empty());
    Bytes garbage(20000);
    // Fixed arithmetic instead of a random source, so a failure repeats with the same bytes.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 2654435761u >> 13);
    auto mp3 = Component();

    ByteArray closed;
    ByteArray empty(Array<uint8_t>{});
    // Braces are needed: with parentheses this would declare a function that takes a parameter
    // named garbage.
    ByteArray noise{Array<uint8_t>(garbage)};
    for (IReader* reader : {static_cast<IReader*>(&closed), static_cast<IReader*>(&empty), static_cast<IReader*>(&noise)}) {
        const DecodedSamples out = mp3->decodeSamples(*reader);
        EXPECT_TRUE(out.frames.empty());
        EXPECT_EQ(out.samplingRate, 44100u);
    }
    // A truncated file decodes what is there; the scanned length bounds it.
    for (size_t cut : {size_t(100), good.size() / 2}) {
        ByteArray part{Array<uint8_t>(good.begin(), good.begin() + long(cut))};
        const DecodedSamples out = mp3->decodeSamples(part);
        // An upper bound only: the one second of the source plus one MPEG frame of 1152 samples.
        EXPECT_LE(out.frameCount(), 44100u + 1152u);
    }

    // Without the library nothing is available and nothing decodes.
    SetMP3LibraryUnavailableForTesting(true);
    std::unique_ptr<IPexilMP3> missing(IPexilMP3::Create());
    missing->init();
    // Lifted before the checks: the component must keep the state it found at creation or init and
    // not ask again.
    SetMP3LibraryUnavailableForTesting(false);
    EXPECT_FALSE(missing->isAvailable());
    ByteArray file{Array<uint8_t>(good)};
    EXPECT_TRUE(missing->decodeSamples(file).frames.empty());
}

TEST(MP3, InitLogsTheDecoder) {
    // Created before the component, because the line is written during init.
    test::LogCapture log;
    auto mp3 = Component();
    EXPECT_TRUE(log.contains(LogLevel::info, u"MP3 デコーダーは libmpg123 を使用します。"));
}

// Why the component names signed 16-bit output: the 16-bit class bit alone
// selects no encoding the library can produce.
TEST(MP3, TheSixteenBitClassBitEnablesNoEncoding) {
    auto mp3 = Component();  // the library is started
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    // A new handle accepts many formats by default; clearing them makes the support queries below
    // show just what mpg123_format added.
    ASSERT_EQ(mpg123_format_none(handle), MPG123_OK);
    mpg123_format(handle, 44100, MPG123_MONO | MPG123_STEREO, MPG123_ENC_16);
    EXPECT_EQ(mpg123_format_support(handle, 44100, MPG123_ENC_SIGNED_16), 0);
    ASSERT_EQ(mpg123_format(handle, 44100, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16), MPG123_OK);
    // The answer is a mask of channel modes, so 0 above meant no mode at all.
    EXPECT_EQ(mpg123_format_support(handle, 44100, MPG123_ENC_SIGNED_16), MPG123_MONO | MPG123_STEREO);
    mpg123_delete(handle);
}

TEST(MP3, SeekCallbackClampsAndReportsFailures) {
    const Bytes bytes(100, 0);
    // whence is 0 for the start, 1 for the current position and 2 for the end of the 100 bytes; 3
    // is unknown and leaves the position alone. A target outside 0 to 100 returns -1 but still
    // moves the reader to the nearer end: 10 + 91 = 101 leaves it at 100. Exactly 100 is valid.
    // The INT64 rows demand that the sum be formed without overflow.
    struct Case {
        int64_t start, offset;
        int whence;
        int64_t result, position;
    } cases[] = {
        {10, 20, 0, 20, 20},  {10, 20, 1, 30, 30},   {10, -20, 2, 80, 80},  {10, 5, 3, -1, 10},
        {10, -11, 1, -1, 0},  {10, -1, 0, -1, 0},    {10, 1, 2, -1, 100},   {10, 91, 1, -1, 100},
        {10, 0, 2, 100, 100}, {10, INT64_MIN, 1, -1, 0}, {10, INT64_MAX, 1, -1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " whence " << c.whence);
        ByteArray reader{Array<uint8_t>(bytes)};
        reader.setPos(c.start);
        EXPECT_EQ(MP3SeekCallback(&reader, c.offset, c.whence), c.result);
        EXPECT_EQ(reader.getPos(), c.position);
    }
    ByteArray reader{Array<uint8_t>(bytes)};
    reader.setPos(90);
    uint8_t buffer[64];
    // From 90 only 10 of the 64 bytes requested are left; the next call returns 0, which is end of
    // data and not an error.
    EXPECT_EQ(MP3ReadCallback(&reader, buffer, sizeof buffer), 10);
    EXPECT_EQ(MP3ReadCallback(&reader, buffer, sizeof buffer), 0);
}
