/*
 * Tests the media layer directly: counted startup, decoding from paths and byte streams, file
 * properties, the list of encoders and transcoding. Most tests hold a Started for their whole
 * length, make their input with the WAV fixtures and pass it to DecodeBytes() or DecodeFile().
 * Both open a source reader and hand it to Decode(), which gathers the samples and keeps the first
 * failure in a Decoded. The switch that hides the encoders outlasts a single call, so each test
 * that sets it must clear it again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "audio/MediaFixtures.hpp"
#include "platform/media/Media.hpp"

namespace media = pex::platform::media;
using pex::test::TempDir;
using namespace pex::test::media_fixtures;

namespace {

// Bytes in memory as a byte stream; reads can be made to fail.
class MemoryStream final : public media::IByteStream {
public:
    // A negative failAfter means that reads do not fail.
    explicit MemoryStream(Bytes bytes, int64_t failAfter = -1) : bytes_(std::move(bytes)), failAfter_(failAfter) {}
    media::HRESULT GetCapabilities(uint32_t* c) override {
        *c = media::MFBYTESTREAM_IS_READABLE | media::MFBYTESTREAM_IS_SEEKABLE;
        return media::S_OK;
    }
    media::HRESULT GetLength(uint64_t* length) override {
        *length = bytes_.size();
        return media::S_OK;
    }
    media::HRESULT Read(uint8_t* buffer, uint32_t count, uint32_t* read) override {
        // Tested against the position before the read: a read that starts below the limit is
        // served in full even if it crosses it, and the next one fails.
        if (failAfter_ >= 0 && int64_t(pos_) >= failAfter_) return media::E_FAIL;
        *read = uint32_t(std::min<uint64_t>(count, bytes_.size() - pos_));
        // At the end of the data a read succeeds with a count of zero and leaves the buffer
        // untouched.
        if (*read) std::memcpy(buffer, bytes_.data() + pos_, *read);
        pos_ += *read;
        return media::S_OK;
    }
    media::HRESULT Seek(media::SeekOrigin origin, int64_t offset, uint32_t, uint64_t* position) override {
        const int64_t base = origin == media::SeekOrigin::Current ? int64_t(pos_) : 0;
        // Seeking outside the data is clamped, not refused: with 100 bytes, offset 150 lands on
        // 100 and -5 on 0. This also keeps the subtraction in Read() from going below zero.
        pos_ = uint64_t(std::clamp<int64_t>(base + offset, 0, int64_t(bytes_.size())));
        if (position) *position = pos_;
        return media::S_OK;
    }

private:
    Bytes bytes_;
    uint64_t pos_ = 0;
    int64_t failAfter_;
};

struct Decoded {
    media::HRESULT hr = media::E_FAIL;  // first failure, or S_OK
    media::AudioMediaType type;
    std::vector<int16_t> samples;
    // Stays true once any read has reported a change of type.
    bool typeChanged = false;
};

// Takes over the reader and drains it. The PCM output is set before the type is asked for, so that
// the type describes the samples collected here. Samples gathered before a failure stay in the
// result next to the failing hr.
Decoded Decode(std::unique_ptr<media::SourceReader> reader) {
    Decoded d;
    if (media::Failed(d.hr = reader->SetPcm16Output())) return d;
    if (media::Failed(d.hr = reader->GetCurrentMediaType(&d.type))) return d;
    // The bound turns a reader that never reports its end into a test failure instead of a hang.
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t flags = 0;
        std::vector<uint8_t> pcm;
        bool has = false;
        if (media::Failed(d.hr = reader->ReadSample(&flags, &pcm, &has))) return d;
        if (flags & media::MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) d.typeChanged = true;
        // Tested before the copy, so a call that carries the end flag adds no samples.
        if (flags & media::MF_SOURCE_READERF_ENDOFSTREAM) return d;
        const size_t old = d.samples.size();
        // Whole samples only: 5 bytes give 2 samples and the odd byte is dropped.
        d.samples.resize(old + pcm.size() / 2);
        std::memcpy(d.samples.data() + old, pcm.data(), pcm.size() / 2 * 2);
    }
    ADD_FAILURE() << "no end of stream";
    return d;
}

// A reader that cannot be created is reported through hr like a failed decode, so callers have one
// value to check.
Decoded DecodeBytes(Bytes bytes) {
    std::unique_ptr<media::SourceReader> reader;
    Decoded d;
    d.hr = media::MFCreateSourceReaderFromByteStream(std::make_shared<MemoryStream>(std::move(bytes)), &reader);
    return media::Failed(d.hr) ? d : Decode(std::move(reader));
}

Decoded DecodeFile(const std::string& path) {
    std::unique_ptr<media::SourceReader> reader;
    Decoded d;
    d.hr = media::MFCreateSourceReaderFromURL(path, &reader);
    return media::Failed(d.hr) ? d : Decode(std::move(reader));
}

}  // namespace

TEST(MediaLayer, StartupIsCountedAndAnExtraShutdownIgnored) {
    // Needs a layer that nobody has started, so every other test has to balance its own startups.
    ASSERT_FALSE(media::IsStarted());
    std::unique_ptr<media::SourceReader> reader;
    EXPECT_EQ(media::MFCreateSourceReaderFromByteStream(std::make_shared<MemoryStream>(MakeWav(1, 8000, {1})), &reader),
              media::MF_E_NOT_INITIALIZED);
    // A refused version must not count as a startup, as the next check shows.
    EXPECT_EQ(media::MFStartup(0x10070, 0), media::MF_E_BAD_STARTUP_VERSION);
    EXPECT_FALSE(media::IsStarted());
    EXPECT_EQ(media::MFShutdown(), media::S_OK);  // ignored: nothing started
    ASSERT_EQ(media::MFStartup(media::MF_VERSION, 0), media::S_OK);
    ASSERT_EQ(media::MFStartup(media::MF_VERSION, 0), media::S_OK);
    // Two startups need two shutdowns: the count goes from 2 to 1 here and the layer stays up.
    media::MFShutdown();
    EXPECT_TRUE(media::IsStarted());
    media::MFShutdown();
    EXPECT_FALSE(media::IsStarted());
    media::MFShutdown();
    ASSERT_EQ(media::MFStartup(media::MF_VERSION, 0), media::S_OK);  // the extra shutdown left no debt
    EXPECT_TRUE(media::IsStarted());
    media::MFShutdown();
}

TEST(MediaLayer, DecodesPcmFromFilesAndStreams) {
    Started started;
    TempDir dir;
    // Mono and stereo keep their channels, six are mixed to two: 4800 frames then give 9600
    // samples, not 28800.
    struct Case {
        uint32_t channels, rate, frames, outChannels;
    } cases[] = {{1, 22050, 3000, 1}, {2, 44100, 5000, 2}, {6, 48000, 4800, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::vector<int16_t> source = Sine(c.channels, c.frames, c.rate);
        const Bytes wav = MakeWav(c.channels, c.rate, source);
        const auto path = dir.path() / ("in" + std::to_string(c.channels) + ".wav");
        WriteFile(path, wav);
        for (const Decoded& d : {DecodeBytes(wav), DecodeFile(path.string())}) {
            ASSERT_EQ(d.hr, media::S_OK);
            EXPECT_EQ(d.type.channels, c.outChannels);
            EXPECT_EQ(d.type.samplesPerSecond, c.rate);
            EXPECT_EQ(d.type.bitsPerSample, 16u);
            EXPECT_FALSE(d.typeChanged);
            // Exactly one output frame per source frame: more channels are mixed down, not appended.
            ASSERT_EQ(d.samples.size(), size_t(c.frames) * c.outChannels);
            if (c.channels <= 2) {
                // PCM at the same rate and channel count is passed through, so the samples match
                // bit for bit.
                EXPECT_EQ(d.samples, source);
            } else {
                // The downmix keeps the signal (front left reaches the left output) without clipping.
                double energy = 0;
                // Mean magnitude of the left output. A sine with a peak of 8000 averages about
                // 5093, so 500 only rules out a channel that is silent or nearly so.
                for (uint32_t i = 0; i < c.frames; ++i) energy += std::abs(d.samples[i * 2]);
                EXPECT_GT(energy / c.frames, 500.0);
            }
        }
    }
}

TEST(MediaLayer, HostileInputFailsCleanly) {
    Started started;
    TempDir dir;
    const std::vector<int16_t> sine = Sine(2, 2000, 44100);
    const Bytes good = MakeWav(2, 44100, sine);
    WriteFile(dir.path() / "good.wav", good);
    // Playlists and concat lists that point at a readable local file.
    const std::string target = (dir.path() / "good.wav").string();
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" + target + "\n#EXT-X-ENDLIST\n";
    const std::string concat = "ffconcat version 1.0\nfile 'good.wav'\n";  // relative: "safe" for the demuxer
    WriteFile(dir.path() / "list.m3u8", Bytes(hls.begin(), hls.end()));
    WriteFile(dir.path() / "list.ffconcat", Bytes(concat.begin(), concat.end()));
    WriteFile(dir.path() / "empty.wav", {});
    Bytes garbage(5000);
    // The multiplication comes before the shift and the cast keeps the low byte: i = 1 gives 7919
    // >> 3 = 989, stored as 221. The bytes are the same in every run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
    WriteFile(dir.path() / "garbage.mp3", garbage);
    std::filesystem::create_directory(dir.path() / "folder.wav");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // layer that simply opened the path would hang.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.wav").c_str(), 0600), 0);

    // Relative names resolve in this folder, so "good.wav" can be found and a refusal is not just
    // a missing file.
    pex::test::ScopedWorkingDirectory cwd(dir.path());
    const std::string paths[] = {
        "http://127.0.0.1:9/x.mp3",
        "concat:" + target + "|" + target,
        "subfile,,start,0,end,100,,:" + target,
        "file:" + target,
        (dir.path() / "list.m3u8").string(),
        (dir.path() / "list.ffconcat").string(),
        (dir.path() / "empty.wav").string(),
        (dir.path() / "garbage.mp3").string(),
        (dir.path() / "folder.wav").string(),
        (dir.path() / "fifo.wav").string(),
        (dir.path() / "missing.wav").string(),
        "",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Decoded d = DecodeFile(path);
        EXPECT_TRUE(media::Failed(d.hr));
        EXPECT_TRUE(d.samples.empty());
        std::vector<media::Property> store;
        // Reading properties opens the path as well and has to refuse the same list.
        EXPECT_TRUE(media::Failed(media::GetMediaProperties(path, &store)));
    }
    // 2000 frames of 2 channels. It shows that the refusals above come from how the file was named
    // or wrapped, not from its content.
    EXPECT_EQ(DecodeFile(target).samples.size(), 4000u);  // the same file opened directly decodes

    // Truncated files: nothing, a header cut short, data cut short (what is there decodes).
    for (size_t cut : {size_t(0), size_t(10), size_t(40), good.size() / 2}) {
        SCOPED_TRACE(cut);
        const Decoded d = DecodeBytes(Bytes(good.begin(), good.begin() + long(cut)));
        // The header written by MakeWav() without tags is 44 bytes, so 40 ends before the size of
        // the data. Half of the 8044 bytes is 4022, which leaves 3978 bytes of sound, or 1989
        // samples.
        if (cut <= 40) EXPECT_TRUE(media::Failed(d.hr));
        else {
            ASSERT_EQ(d.hr, media::S_OK);
            ASSERT_GT(d.samples.size(), 1000u);
            // What was decoded must be an exact beginning of the source; its length is left open
            // above 1000 samples.
            EXPECT_EQ(d.samples, std::vector<int16_t>(sine.begin(), sine.begin() + long(d.samples.size())));
        }
    }
    EXPECT_TRUE(media::Failed(DecodeBytes(garbage).hr));
}

TEST(MediaLayer, ReadErrorOfTheByteStreamIsReported) {
    Started started;
    // 44 + 400000 bytes, with reads failing from 200000 on: the header is intact and the reader
    // can be created, so the error arises in the middle of decoding. It must come out as a failure
    // and not pass for an early end.
    const Bytes wav = MakeWav(2, 44100, Sine(2, 100000, 44100));
    std::unique_ptr<media::SourceReader> reader;
    ASSERT_EQ(media::MFCreateSourceReaderFromByteStream(std::make_shared<MemoryStream>(wav, 200000), &reader), media::S_OK);
    const Decoded d = Decode(std::move(reader));
    EXPECT_TRUE(media::Failed(d.hr));
}

TEST(MediaLayer, PropertiesOfTaggedAndUntaggedFiles) {
    Started started;
    TempDir dir;
    const auto tagged = dir.path() / "tagged.wav";
    const auto plain = dir.path() / "plain.wav";
    WriteFile(tagged, MakeWav(2, 44100, Sine(2, 44100, 44100),
                              {{"INAM", "題名"}, {"IART", "Artist"}, {"IPRD", "Album"}, {"ICRD", "2016-05-01"},
                               {"IPRT", "3/12"}}));
    WriteFile(plain, MakeWav(1, 22050, Sine(1, 11025, 22050)));

    // The pointer leads into the store and is good only until the store is filled again. Null
    // means that the key is absent.
    auto find = [](const std::vector<media::Property>& store, media::PropertyKey key) -> const media::PropVariant* {
        for (const auto& p : store)
            if (p.key == key) return &p.value;
        return nullptr;
    };
    std::vector<media::Property> store;
    ASSERT_EQ(media::GetMediaProperties(tagged.string(), &store), media::S_OK);
    ASSERT_NE(find(store, media::PropertyKey::MediaDuration), nullptr);
    // Durations count units of 100 ns: one second is 10,000,000, and dividing by 10000 gives 1000
    // ms.
    EXPECT_EQ(std::get<uint64_t>(*find(store, media::PropertyKey::MediaDuration)) / 10000, 1000u);
    // Bits per second of the raw PCM: 44100 frames of 2 channels at 16 bits, 1,411,200.
    EXPECT_EQ(std::get<uint32_t>(*find(store, media::PropertyKey::AudioEncodingBitrate)), 44100u * 32);
    EXPECT_EQ(std::get<std::u16string>(*find(store, media::PropertyKey::Title)), u"題名");
    EXPECT_EQ(std::get<std::u16string>(*find(store, media::PropertyKey::MusicArtist)), u"Artist");
    EXPECT_EQ(std::get<std::u16string>(*find(store, media::PropertyKey::MusicAlbumTitle)), u"Album");
    // Only the year is taken from "2016-05-01", and below only the number before the slash from
    // "3/12".
    EXPECT_EQ(std::get<uint32_t>(*find(store, media::PropertyKey::MediaYear)), 2016u);
    EXPECT_EQ(std::get<uint32_t>(*find(store, media::PropertyKey::MusicTrackNumber)), 3u);

    // The store still holds the tagged file's entries here, so the null checks below also prove
    // that they were cleared.
    ASSERT_EQ(media::GetMediaProperties(plain.string(), &store), media::S_OK);
    EXPECT_EQ(std::get<uint64_t>(*find(store, media::PropertyKey::MediaDuration)) / 10000, 500u);
    for (auto key : {media::PropertyKey::Title, media::PropertyKey::MusicArtist, media::PropertyKey::MusicAlbumTitle,
                     media::PropertyKey::MusicAlbumArtist, media::PropertyKey::MediaYear,
                     media::PropertyKey::MusicTrackNumber})
        EXPECT_EQ(find(store, key), nullptr);
}

TEST(MediaLayer, EncoderListFollowsTheEncodersPresent) {
    Started started;
    std::vector<media::AudioOutputType> types;
    for (auto subtype : {media::AudioSubtype::AAC, media::AudioSubtype::WMAudioV9, media::AudioSubtype::MP3}) {
        ASSERT_EQ(media::MFTranscodeGetAudioOutputAvailableTypes(subtype, 0x77, &types), media::S_OK);
        EXPECT_FALSE(types.empty());
        for (const auto& t : types) EXPECT_EQ(t.subtype, subtype);
        media::SetEncodersUnavailableForTesting(true);
        // No encoder is not an error: the call succeeds and empties the list, which was full from
        // the call before.
        EXPECT_EQ(media::MFTranscodeGetAudioOutputAvailableTypes(subtype, 0x77, &types), media::S_OK);
        media::SetEncodersUnavailableForTesting(false);
        EXPECT_TRUE(types.empty());
    }
}

TEST(MediaLayer, TranscodedFilesDecodeBack) {
    Started started;
    TempDir dir;
    // A sweep, so that a shift in time shows; 22222 frames fill no whole codec block.
    const uint32_t frames = 22222;
    // Both channels carry the same sweep. Its pitch at frame i is 150 + 0.1 * i Hz, so it climbs
    // from 150 Hz to about 2372 Hz and no two stretches look alike.
    std::vector<int16_t> sweep;
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            sweep.push_back(int16_t(std::lround(8000.0 * std::sin(2 * M_PI * (150.0 + 0.05 * i) * i / 44100))));
    const auto source = dir.path() / "source.wav";
    WriteFile(source, MakeWav(2, 44100, sweep));
    // MP3 keeps the count exactly (the encoder's delay and padding are in its
    // header); AAC keeps the start and pads the end to a whole block of 1024;
    // WMA, which records neither, keeps the start and pads to a block of 2048.
    struct Case {
        const char* name;
        media::TranscodeProfile profile;
        // The decoded length may be padded up to a multiple of this; 1 means no padding at all.
        uint32_t block;
    } cases[] = {
        {"out.mp3", {{media::AudioSubtype::MP3, 44100, 2, 24000}, media::Container::MP3}, 1},
        {"out.m4a", {{media::AudioSubtype::AAC, 44100, 2, 20000}, media::Container::MPEG4}, 1024},
        {"out.wma", {{media::AudioSubtype::WMAudioV9, 44100, 2, 16000}, media::Container::ASF}, 2048},
        {"low.mp3", {{media::AudioSubtype::MP3, 22050, 1, 8000}, media::Container::MP3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.name;
        ASSERT_EQ(media::TranscodeAudioFile(source.string(), path.string(), c.profile), media::S_OK);
        const Decoded d = DecodeFile(path.string());
        ASSERT_EQ(d.hr, media::S_OK);
        const uint32_t channels = c.profile.audio.channels, rate = c.profile.audio.samplesPerSecond;
        EXPECT_EQ(d.type.channels, channels);
        EXPECT_EQ(d.type.samplesPerSecond, rate);
        // The length at the output rate: 22222 frames at 44100 Hz become 11111 at 22050 Hz.
        const size_t expected = size_t(frames) * rate / 44100;
        const size_t decoded = d.samples.size() / channels;
        EXPECT_GE(decoded, expected);
        // Rounds up to whole blocks; the 1 makes the bound inclusive. With a block of 1, 22222
        // frames must come back exactly. With 1024 or 2048, up to 22528 are accepted.
        EXPECT_LT(decoded, (expected + c.block - 1) / c.block * c.block + 1);
        std::vector<media::Property> store;
        ASSERT_EQ(media::GetMediaProperties(path.string(), &store), media::S_OK);
        // The low-rate file is resampled and mono, so its samples cannot be matched with the
        // source by index.
        if (rate != 44100) continue;
        // In step with the source from the first frame to the last.
        double error = 0, level = 0;
        for (size_t i = 0; i < expected; ++i) {
            // Left channel only. Errors are summed without sign so that they cannot cancel out,
            // and are later measured against the loudness of the source. A decode shifted in time
            // would miss the sweep and exceed the 10%.
            error += std::abs(d.samples[i * 2] - sweep[i * 2]);
            level += std::abs(sweep[i * 2]);
        }
        EXPECT_LT(error, level * 0.1);
    }

    // Failures: no encoder, a source that is not audio, a destination folder that does not exist.
    const media::TranscodeProfile mp3 = cases[0].profile;
    media::SetEncodersUnavailableForTesting(true);
    // The exact code is checked here, since a missing encoder has its own. The check after it
    // makes sure that no file was begun.
    EXPECT_EQ(media::TranscodeAudioFile(source.string(), (dir.path() / "x.mp3").string(), mp3), media::E_NOTIMPL);
    media::SetEncodersUnavailableForTesting(false);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.mp3"));
    // The name says WAV but the content does not, so the failure has to come from reading the
    // data.
    WriteFile(dir.path() / "text.wav", Bytes(100, 'x'));
    EXPECT_TRUE(media::Failed(
        media::TranscodeAudioFile((dir.path() / "text.wav").string(), (dir.path() / "y.mp3").string(), mp3)));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "y.mp3"));
    // The layer does not make missing folders, whereas encode() of the component is expected to
    // succeed on such a path.
    EXPECT_TRUE(media::Failed(
        media::TranscodeAudioFile(source.string(), (dir.path() / "no" / "z.mp3").string(), mp3)));
}
