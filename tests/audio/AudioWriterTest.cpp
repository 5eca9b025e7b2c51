/*
 * Saves waves as WAVE, Ogg Vorbis, Opus, MP3, AAC and WMA and checks them on two levels: the raw
 * bytes and Ogg pages, and the samples a decoder gives back. Layout tests write to memory, round
 * trips go through a temporary folder, and a writer that runs full provokes failures. Opus takes
 * only certain rates, so other waves need a SoundTouch converter, either passed in or found
 * through the engine. The engine exists only in the last test, and its media component has to be
 * started before it encodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "audio/AudioWriter.hpp"
#include "audio/MF.hpp"
#include "audio/SoundTouch.hpp"
#include "core/ByteArray.hpp"
#include "core/Engine.hpp"
#include "core/CharacterSet.hpp"
#include "core/MemoryWriter.hpp"

using namespace pex;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Retrieve(MemoryWriter& w) {
    ByteArray a = w.retrieve();
    const uint8_t* p = static_cast<const uint8_t*>(a.data());
    return Bytes(p, p + a.size());
}

Bytes ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The top byte is widened first, because shifting a value of 0x80 or more by 24 as an int would
// reach the sign bit. The bytes 44 AC 00 00 give 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Comparing as unsigned bytes matters for text such as the ASF signature: 0xB2 is negative where
// char is signed and would never equal a byte of 178.
bool Contains(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](uint8_t a, char b) { return a == uint8_t(b); }) != bytes.end();
}

// The pages of an Ogg file: granule position and the packet bytes that start in it.
struct Page {
    int64_t granule;
    // Ogg flag bits: 2 marks the first page of the stream, 4 the last.
    uint8_t flags;
    Bytes body;
    uint32_t segments;
};
// Walks from page to page: a 27-byte header, then a table with one length per segment, then the
// body, whose size is the sum of that table. A 600-byte packet has the entries 255, 255 and 90. A
// page with one segment of 19 bytes has its body at offset 28 and the next page at 47. Input must
// be made of whole pages, since the lengths are taken as they are.
std::vector<Page> Pages(const Bytes& b) {
    std::vector<Page> pages;
    for (size_t at = 0; at + 27 <= b.size();) {
        EXPECT_EQ(std::memcmp(b.data() + at, "OggS", 4), 0);
        Page p;
        p.flags = b[at + 5];
        std::memcpy(&p.granule, b.data() + at + 6, 8);
        p.segments = b[at + 26];
        size_t body = 0;
        for (uint32_t i = 0; i < p.segments; ++i) body += b[at + 27 + i];
        const size_t start = at + 27 + p.segments;
        p.body.assign(b.begin() + long(start), b.begin() + long(start + body));
        pages.push_back(p);
        at = start + body;
    }
    return pages;
}

Wave Sine(uint32_t frames, uint32_t rate) {
    Wave w(frames, [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t); }, rate);
    // The right channel is the inverse of the left, so swapped or mixed channels cannot pass for
    // the original.
    for (uint32_t i = 0; i < frames; ++i) w[i].right = int16_t(-w[i].right);
    return w;
}

DecodedSamples Decode(const fs::path& path) {
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    EXPECT_TRUE(mf->init());
    return mf->decodeFileSamples(CharacterSet::FromUTF8(path.string()));
}

// Takes at most `limit` bytes in all.
class ShortWriter : public IWriter {
public:
    explicit ShortWriter(uint32_t limit) : limit_(limit) {}
    bool isOpened() const override { return true; }
    int64_t size() const override { return written_; }
    int64_t getPos() const override { return written_; }
    bool setPos(int64_t) override { return false; }
    // Reports the bytes taken, which drops below the request once the limit is near. With a limit
    // of 50 and 44 bytes already in, a request for 100 gives 6 and the next one 0. The count never
    // passes the limit, so the subtraction cannot wrap.
    uint32_t write(const void*, uint32_t size) override {
        const uint32_t n = std::min(size, limit_ - written_);
        written_ += n;
        return n;
    }

private:
    uint32_t limit_;
    uint32_t written_ = 0;
};

}  // namespace

TEST(AudioWriter, FormatFromExtension) {
    const std::pair<const char16_t*, AudioFormat> cases[] = {
        {u"a.wav", AudioFormat::WAVE}, {u"a.WAV", AudioFormat::WAVE},  {u"a.opus", AudioFormat::Opus},
        {u"a.ogg", AudioFormat::OggVorbis}, {u"a.mp3", AudioFormat::MP3}, {u"a.m4a", AudioFormat::AAC},
        {u"a.wma", AudioFormat::WMA}, {u"a.flac", AudioFormat::Unknown}, {u"wav", AudioFormat::Unknown},
        {u"dir.wav/a", AudioFormat::Unknown},
    };
    for (const auto& [path, format] : cases) EXPECT_EQ(GetAudioFormatFromExtension(path), format) << CharacterSet::ToUTF8(path);
}

TEST(AudioWriter, WaveHeadersAndSampleCoding) {
    Wave w(2);
    w.setSamplingRate(22050);
    w[0] = {-32768, 16384};
    w[1] = {0, 32767};
    struct Case {
        WaveSampleFormat format;
        // Format tag, channels, rate, bytes per second, bytes per frame, bits per sample, low byte
        // first. At 22050 Hz a 16-bit stereo frame is 4 bytes, so 88200 bytes per second, or 88 58
        // 01 00. Tag 3 is floating point, 1 is integer PCM.
        Bytes fmtBody;
        // Samples lie left then right. For 8 bits the top byte is shifted to unsigned: 16384 is 64
        // * 256, and 64 + 128 gives 192; -32768 gives 0.
        Bytes data;
    };
    float f[4] = {-1.0f, 0.5f, 0.0f, float(32767 / 32768.0)};
    Bytes floats(16);
    std::memcpy(floats.data(), f, 16);
    const Case cases[] = {
        {WaveSampleFormat::U8, {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 8, 0}, {0, 192, 128, 255}},
        {WaveSampleFormat::S16, {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0},
         {0x00, 0x80, 0x00, 0x40, 0, 0, 0xFF, 0x7F}},
        {WaveSampleFormat::Float, {3, 0, 2, 0, 0x22, 0x56, 0, 0, 0x10, 0xB1, 2, 0, 8, 0, 32, 0}, floats},
    };
    for (const Case& c : cases) {
        MemoryWriter out;
        ASSERT_TRUE(SaveWAVE(w, out, c.format));
        Bytes expected{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
        // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 is 36, plus
        // the data.
        const uint32_t riff = uint32_t(c.data.size() + 36);
        std::memcpy(expected.data() + 4, &riff, 4);
        expected.insert(expected.end(), c.fmtBody.begin(), c.fmtBody.end());
        expected.insert(expected.end(), {'d', 'a', 't', 'a', uint8_t(c.data.size()), 0, 0, 0});
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(Retrieve(out), expected) << int(c.format);
    }

    // One frame: 48 bytes, RIFF size 40, data size 4. Empty waves and short writes fail.
    MemoryWriter one;
    ASSERT_TRUE(SaveWAVE(Wave(1), one, WaveSampleFormat::S16));
    const Bytes b = Retrieve(one);
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(Le32(b.data() + 4), 40u);
    EXPECT_EQ(Le32(b.data() + 40), 4u);
    MemoryWriter none;
    EXPECT_FALSE(SaveWAVE(Wave(), none, WaveSampleFormat::S16));
    EXPECT_EQ(none.size(), 0);
    for (WaveSampleFormat format : {WaveSampleFormat::U8, WaveSampleFormat::S16, WaveSampleFormat::Float}) {
        // Room for the 44-byte header and 6 bytes of samples, so the failure falls in the sample
        // data.
        ShortWriter full(50);
        EXPECT_FALSE(SaveWAVE(Sine(40000, 44100), full, format));
    }
}

TEST(AudioWriter, FilesDecodeBack) {
    test::TempDir dir;
    // WAV exactly; Vorbis long and short; Opus at a coding rate (no conversion).
    const Wave wav = Sine(1000, 22050);
    ASSERT_TRUE(SaveWaveAs(wav, AudioFormat::WAVE, dir / u"a.wav"));
    const DecodedSamples a = Decode(dir.path() / "a.wav");
    EXPECT_EQ(a.samplingRate, 22050u);
    ASSERT_EQ(a.frameCount(), 1000u);
    EXPECT_EQ(std::memcmp(a.frames.data(), wav.data(), 4000), 0);
    // 8-bit keeps the top byte of each sample, float every bit.
    for (const auto& [format, error] : {std::pair{WaveSampleFormat::U8, 255}, std::pair{WaveSampleFormat::Float, 0}}) {
        // The 8-bit error allows for the lost low byte: a sample of 1000 is 3 * 256 + 232 and
        // comes back as 768, off by 232, and never by more than 255.
        MemoryWriter out;
        ASSERT_TRUE(SaveWAVE(wav, out, format));
        const Bytes bytes = Retrieve(out);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is decoded.
        std::ofstream(dir.path() / "f.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        const DecodedSamples f = Decode(dir.path() / "f.wav");
        EXPECT_EQ(f.samplingRate, 22050u);
        ASSERT_EQ(f.frameCount(), 1000u);
        for (uint32_t i = 0; i < 1000; ++i) {
            ASSERT_NEAR(f.frames[2 * i], wav[i].left, error) << int(format) << " " << i;
            ASSERT_NEAR(f.frames[2 * i + 1], wav[i].right, error) << int(format) << " " << i;
        }
    }

    // Vorbis gives back exactly the frames written, also when the whole
    // stream fits in one page; the last frames are the signal's, not padding.
    const std::pair<uint32_t, uint32_t> vorbis[] = {{10000, 44100}, {100, 44100}, {1000, 22050}, {100000, 48000}};
    for (const auto& [frames, rate] : vorbis) {
        SCOPED_TRACE(frames);
        const Wave source = Sine(frames, rate);
        ASSERT_TRUE(SaveWaveAs(source, AudioFormat::OggVorbis, dir / u"v.ogg"));
        const std::vector<Page> pages = Pages(ReadAll(dir.path() / "v.ogg"));
        // The last granule position tells the decoder where to cut the final block, so it has to
        // equal the frame count.
        EXPECT_EQ(pages.back().granule, int64_t(frames));
        EXPECT_EQ(pages.back().flags, 4);
        const DecodedSamples v = Decode(dir.path() / "v.ogg");
        EXPECT_EQ(v.samplingRate, rate);
        ASSERT_EQ(v.frameCount(), frames);
        double error = 0, level = 0;
        // Compares the summed error of the last 50 frames with the summed level of the signal.
        // Silence in their place would make both equal, a ratio of 1, well over the allowed 0.2.
        for (uint32_t i = frames - 50; i < frames; ++i) {
            error += std::abs(v.frames[2 * i] - source[i].left);
            level += std::abs(source[i].left);
        }
        EXPECT_LT(error, level * 0.2);
    }
    EXPECT_TRUE(Contains(ReadAll(dir.path() / "v.ogg"), "ENCODER=Pexil"));

    // Opus decodes at 48000 Hz: the pre-skip and the last granule position
    // give back exactly the frames written, at any coding rate.
    const std::pair<uint32_t, uint32_t> opus[] = {{48000, 48000}, {1000, 48000}, {960, 48000}, {1000, 16000}, {777, 24000}};
    for (const auto& [frames, rate] : opus) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(SaveWaveAs(Sine(frames, rate), AudioFormat::Opus, dir / u"o.opus"));
        const DecodedSamples o = Decode(dir.path() / "o.opus");
        EXPECT_EQ(o.samplingRate, 48000u);
        // Rounded up to whole frames at 48000 Hz: 1000 frames at 16000 Hz give 3000, and 777 at
        // 24000 Hz give 1554.
        EXPECT_EQ(o.frameCount(), (uint64_t(frames) * 48000 + rate - 1) / rate);
    }
}

TEST(AudioWriter, VorbisLoopTags) {
    const Wave w = Sine(1000, 44100);
    MemoryWriter out;
    ASSERT_TRUE(SaveOggVorbis(w, out, 0, AudioLoop{100, 900}));
    const Bytes b = Retrieve(out);
    EXPECT_TRUE(Contains(b, "LOOPSTART=100"));
    EXPECT_TRUE(Contains(b, "LOOPLENGTH=900"));
    EXPECT_TRUE(Pages(b).back().flags & 4);
    // A loop outside the wave, also one whose end only fits after wrapping.
    for (AudioLoop bad : {AudioLoop{1001, 0}, AudioLoop{100, 901}, AudioLoop{10, 0xFFFFFFFFu - 5}}) {
        // The last of these ends at 10 + 0xFFFFFFFA, which wraps to 4 in 32 bits and would look
        // inside the wave. A refusal comes before anything is written.
        MemoryWriter refused;
        EXPECT_FALSE(SaveOggVorbis(w, refused, 60, bad));
        EXPECT_EQ(refused.size(), 0);
    }
}

TEST(AudioWriter, OpusStreamLayout) {
    std::unique_ptr<IPexilSoundTouch> st(IPexilSoundTouch::Create());
    ASSERT_TRUE(st->isAvailable());
    struct Case {
        uint32_t rate;
        uint32_t codingRate;
    };
    // 44100 Hz is converted to 48000 and 22050 to 24000, the next rates Opus takes; the others are
    // coded as they are.
    for (const Case c : {Case{48000, 48000}, Case{44100, 48000}, Case{22050, 24000}, Case{16000, 16000},
                         Case{8000, 8000}}) {
        MemoryWriter out;
        ASSERT_TRUE(SaveOpus(Sine(c.rate / 2, c.rate), out, 96, st.get())) << c.rate;
        const std::vector<Page> pages = Pages(Retrieve(out));
        ASSERT_GE(pages.size(), 3u);
        const Bytes& head = pages[0].body;
        // Stops here on another size, since fixed offsets are read next: version at 8, channels at
        // 9, pre-skip at 10 and 11, rate from 12.
        ASSERT_EQ(head.size(), 19u);
        EXPECT_EQ(std::memcmp(head.data(), "OpusHead", 8), 0);
        EXPECT_EQ(head[8], 1);
        EXPECT_EQ(head[9], 2);
        EXPECT_EQ(Le32(head.data() + 12), c.codingRate);
        EXPECT_EQ(pages[0].flags, 2);
        EXPECT_TRUE(Contains(pages[1].body, "ENCODER=Pexil January 2016"));
        const uint32_t preSkip = head[10] | head[11] << 8;
        EXPECT_GT(preSkip, 0u);
        // Every converted frame counts: half a second at the coding rate.
        const uint32_t frames = c.codingRate / 2;
        // Granule positions count 48000 Hz frames whatever the coding rate, and include the
        // pre-skip. At 24000 Hz, 12000 frames give 24000 plus the pre-skip; a converted wave may
        // be off by 64 coded frames, here 128 units.
        EXPECT_NEAR(double(pages.back().granule), double(uint64_t(frames) * 48000 / c.codingRate + preSkip),
                    c.rate == c.codingRate ? 0.0 : 48000.0 / c.codingRate * 64);
        if (c.rate == c.codingRate) {
            EXPECT_EQ(pages.back().granule, int64_t((uint64_t(frames) * 48000 + c.codingRate - 1) / c.codingRate) + preSkip);
        }
        EXPECT_EQ(pages.back().flags & 4, 4);
        // Starts at the second audio page, as the first two pages are headers. A page may advance
        // by one second plus 2880 units, or 60 ms.
        for (size_t i = 3; i < pages.size(); ++i) EXPECT_LE(pages[i].granule - pages[i - 1].granule, 48000 + 2880);
    }
}

TEST(AudioWriter, OpusWithoutConverterWritesNothing) {
    // The switch is static, so it is set before the converter is made and reset at the end, or
    // later tests would run without the library.
    SoundTouchSeam::SetLibrary(false);
    std::unique_ptr<IPexilSoundTouch> st(IPexilSoundTouch::Create());
    MemoryWriter out;
    EXPECT_FALSE(SaveOpus(Sine(4410, 44100), out, 96, st.get()));
    EXPECT_EQ(out.size(), 0);
    MemoryWriter direct;
    EXPECT_TRUE(SaveOpus(Sine(4800, 48000), direct, 96, st.get()));
    SoundTouchSeam::Reset();
}

TEST(AudioWriter, FailedSaveLeavesNoFile) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    std::ofstream(dir.path() / "old.opus") << "old";
    for (AudioFormat format : {AudioFormat::WAVE, AudioFormat::OggVorbis, AudioFormat::Opus}) {
        EXPECT_FALSE(SaveWaveAs(Sine(100, 48000), format, dir / u"file/x")) << int(format);
        ShortWriter shortOut(100);
        const Wave w = Sine(48000, 48000);
        const bool written = format == AudioFormat::WAVE        ? SaveWAVE(w, shortOut, WaveSampleFormat::S16)
                             : format == AudioFormat::OggVorbis ? SaveOggVorbis(w, shortOut, 60)
                                                                : SaveOpus(w, shortOut, 96);
        EXPECT_FALSE(written) << int(format);
    }
    // The format is not guessed from the name here: Unknown fails even with a .wav path, unlike
    // Wave::save.
    EXPECT_FALSE(SaveWaveAs(Sine(100, 48000), AudioFormat::Unknown, dir / u"x.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "x.wav"));
    // Without an engine there is no converter for 44100 Hz: the old file stays.
    EXPECT_FALSE(SaveWaveAs(Sine(100, 44100), AudioFormat::Opus, dir / u"old.opus"));
    EXPECT_EQ(ReadAll(dir.path() / "old.opus"), (Bytes{'o', 'l', 'd'}));
}

TEST(AudioWriter, WaveSaveFollowsTheExtensionAndDecodesBack) {
    test::TempDir dir;
    const Wave w = Sine(2000, 32000);
    ASSERT_TRUE(w.save(dir / u"a.OGG", AudioFormat::Unknown));
    const Bytes ogg = ReadAll(dir.path() / "a.OGG");
    EXPECT_TRUE(Contains(ogg, "OggS") && Contains(ogg, "vorbis"));
    ASSERT_TRUE(w.save(dir / u"b.bin", AudioFormat::WAVE));  // the format given wins
    EXPECT_EQ(ReadAll(dir.path() / "b.bin").size(), 44u + 8000u);
    // The folder sub does not exist yet, so saving has to create it.
    ASSERT_TRUE(w.save(dir / u"sub/c.wav", AudioFormat::Unknown));

    EXPECT_FALSE(Wave().save(dir / u"empty.wav", AudioFormat::Unknown));
    EXPECT_FALSE(fs::exists(dir.path() / "empty.wav"));
    EXPECT_FALSE(w.save(u"", AudioFormat::WAVE));
    EXPECT_FALSE(w.save(dir / u"d.flac", AudioFormat::Unknown));
    EXPECT_FALSE(fs::exists(dir.path() / "d.flac"));

    // The media component hands decoded files and readers back as waves.
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    ASSERT_TRUE(mf->init());
    const Wave fromFile = mf->decodeFile(dir / u"sub/c.wav");
    EXPECT_EQ(fromFile.samplingRate(), 32000u);
    ASSERT_EQ(fromFile.length(), w.length());
    EXPECT_EQ(std::memcmp(fromFile.data(), w.data(), w.size() * 4), 0);
    const Bytes bytes = ReadAll(dir.path() / "b.bin");
    ByteArray reader(Array<uint8_t>(bytes.begin(), bytes.end()));
    const Wave fromReader = mf->decode(reader);
    ASSERT_EQ(fromReader.length(), w.length());
    EXPECT_EQ(std::memcmp(fromReader.data(), w.data(), w.size() * 4), 0);
    EXPECT_EQ(mf->decodeFile(dir / u"a.OGG").length(), w.length());
    test::LogCapture log;
    EXPECT_TRUE(mf->decodeFile(dir / u"missing.wav").isEmpty());
}

TEST(AudioWriter, OpusBitRateIsClampedTo6Through256) {
    // Noise, so that the rate shows in every packet. The encoder is
    // deterministic: the same setting gives the same packets.
    Wave w(9600);
    w.setSamplingRate(48000);
    uint32_t noise = 7;
    for (uint32_t i = 0; i < w.length(); ++i) {
        // The unsigned product wraps at 32 bits, which keeps the sequence the same on every run.
        // Shifting by 18 leaves 14 bits, at most 16383, and by 17 leaves 15 bits, at most 32767,
        // so both fit a sample.
        noise = noise * 1664525u + 1013904223u;
        w[i] = {int16_t(noise >> 18), int16_t(noise >> 17)};
    }
    // Joins the bodies from the third page on, leaving out the identification and comment headers,
    // so that only coded sound is compared.
    auto packets = [&w](int32_t kbps) {
        MemoryWriter out;
        EXPECT_TRUE(SaveOpus(w, out, kbps));
        Bytes all;
        const std::vector<Page> pages = Pages(Retrieve(out));
        for (size_t i = 2; i < pages.size(); ++i) all.insert(all.end(), pages[i].body.begin(), pages[i].body.end());
        return all;
    };
    const Bytes at256 = packets(256), at6 = packets(6);
    // Values beyond the range must match the limit exactly, while 255 and 7, one step inside, must
    // differ; that shows the limits are at 256 and 6 themselves.
    EXPECT_EQ(packets(500), at256);
    EXPECT_EQ(packets(2), at6);
    EXPECT_EQ(packets(-5), at6);
    EXPECT_NE(packets(255), at256);
    EXPECT_NE(packets(7), at6);
    EXPECT_LT(at6.size() * 10, at256.size());
}

TEST(AudioWriter, WaveSaveEncodesMp3AacAndWmaThroughTheEngine) {
    test::TempDir dir;
    const Wave w = Sine(22050, 44100);
    // No engine: no media component to encode with, and no file.
    EXPECT_FALSE(w.save(dir / u"none.mp3", AudioFormat::Unknown));
    EXPECT_FALSE(fs::exists(dir.path() / "none.mp3"));

    PexilEngine engine;
    // The component comes from the engine declared above, which has to outlive its use; nothing is
    // freed here.
    IPexilMF* mf = PexilEngine::GetMF();
    EXPECT_FALSE(w.save(dir / u"early.m4a", AudioFormat::Unknown));  // the component is not started yet
    EXPECT_FALSE(fs::exists(dir.path() / "early.m4a"));
    ASSERT_TRUE(mf->init());
    // The extension picks the format, unless one is given; the default
    // presets are 160 kbit/s AAC and 192 kbit/s MP3.
    struct Case {
        const char16_t* name;
        AudioFormat format;
        std::string head;  // found in the first bytes of the file
        int32_t bitrate;
    };
    const Case cases[] = {
        {u"a.mp3", AudioFormat::Unknown, "Info", 192000},  // the gapless header of the first frame
        {u"a.M4A", AudioFormat::Unknown, "ftypM4A", 160000},
        {u"sub/a.wma", AudioFormat::Unknown, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 128000},  // ASF
        {u"aac.bin", AudioFormat::AAC, "ftypM4A", 160000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.name));
        const String path = dir / c.name;
        ASSERT_TRUE(w.save(path, c.format));
        const Bytes file = ReadAll(dir.path() / CharacterSet::ToUTF8(c.name));
        EXPECT_TRUE(Contains(Bytes(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 256))), c.head));
        const Optional<AudioProperty> property = mf->getAudioProperty(path);
        ASSERT_TRUE(property.has_value());
        EXPECT_NEAR(property->bitrate, c.bitrate, c.bitrate * 0.15);
        const Wave back = mf->decodeFile(path);
        EXPECT_EQ(back.samplingRate(), 44100u);
        // Codecs work in whole blocks and may add padding: 22050 frames may come back as up to
        // 24098, but not as fewer.
        EXPECT_GE(back.length(), w.length());
        EXPECT_LE(back.length(), w.length() + 2048);
    }
    // With the engine's SoundTouch, an Opus file of a 44100 Hz wave is made at 48000 Hz.
    ASSERT_TRUE(w.save(dir / u"a.opus", AudioFormat::Unknown));
    const std::vector<Page> pages = Pages(ReadAll(dir.path() / "a.opus"));
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(Le32(pages[0].body.data() + 12), 48000u);
    // Half a second is 22050 frames at 44100 Hz and 24000 at 48000; the converter may be off by
    // 64.
    EXPECT_NEAR(double(mf->decodeFile(dir / u"a.opus").length()), 24000.0, 64.0);
}
