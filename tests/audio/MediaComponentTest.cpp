/*
 * Exercises the media component on files generated in temporary directories: reading tags and
 * durations, asking for encoders, and decoding to stereo frames from a path or from a reader.
 * Intact PCM must come back sample for sample, while failures must give an empty result and, in
 * most cases, a particular log line. Switches in the media layer simulate a failed start and
 * missing encoders, and are set back within the test that used them. The final test damages one
 * file of each format in several ways and bounds what may still decode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "TestUtil.hpp"
#include "audio/AudioWriter.hpp"
#include "audio/MF.hpp"
#include "audio/MP3.hpp"
#include "audio/MediaFixtures.hpp"
#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/MemoryWriter.hpp"

namespace media = pex::platform::media;
using namespace pex;
using namespace pex::test::media_fixtures;

namespace {

std::unique_ptr<IPexilMF> Component() {
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(mf->init());
    return mf;
}

// The artist is fixed, so a fixture checked here has to carry "Artist". Comparing with a filled
// Optional also fails when the year or track is absent.
void ExpectTags(const AudioProperty& p, const String& title, const String& album, const String& albumArtist,
                uint32_t year, uint32_t track) {
    EXPECT_EQ(p.reserved, 0);
    EXPECT_EQ(p.title, title);
    EXPECT_EQ(p.artist, u"Artist");
    EXPECT_EQ(p.album, album);
    EXPECT_EQ(p.albumArtist, albumArtist);
    EXPECT_EQ(p.year, Optional<uint32_t>(year));
    EXPECT_EQ(p.trackNumber, Optional<uint32_t>(track));
}

}  // namespace

TEST(MF, AudioPropertiesOfFiles) {
    test::TempDir dir;
    // The track comes from "7/9", of which the part before the slash counts. No album artist is
    // written, so that field is expected to be empty.
    WriteFile(dir.path() / "tagged.wav",
              MakeWav(2, 44100, Sine(2, 22050, 44100),
                      {{"INAM", "タイトル"}, {"IART", "Artist"}, {"IPRD", "Album"}, {"ICRD", "1999"}, {"IPRT", "7/9"}}));
    WriteFile(dir.path() / "plain.wav", MakeWav(1, 22050, Sine(1, 22050, 22050)));
    auto mf = Component();

    const Optional<AudioProperty> t = mf->getAudioProperty(dir / u"tagged.wav");
    ASSERT_TRUE(t.has_value());
    // 22050 frames at 44100 Hz are 500 ms; the bitrate is that of the PCM data, 2 channels of 16
    // bits at 44100.
    EXPECT_EQ(t->durationMs, 500);
    EXPECT_EQ(t->bitrate, 44100 * 32);
    ExpectTags(*t, u"タイトル", u"Album", u"", 1999, 7);

    const Optional<AudioProperty> p = mf->getAudioProperty(dir / u"plain.wav");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->durationMs, 1000);
    EXPECT_TRUE(p->title.empty() && p->artist.empty() && p->album.empty() && p->albumArtist.empty());
    EXPECT_FALSE(p->year.has_value());
    EXPECT_FALSE(p->trackNumber.has_value());

    // Unreadable paths fail with the resolver's line; an empty path fails silently.
    for (const String& path : {dir / u"missing.mp3", String(u"http://127.0.0.1:9/a.mp3"), String(u"/64000"), dir.str()}) {
        // A fresh capture for each path, so that a line logged for an earlier one can't satisfy
        // the check.
        test::LogCapture log;
        EXPECT_FALSE(mf->getAudioProperty(path).has_value());
        EXPECT_TRUE(log.contains(LogLevel::fail, u"Failed: CreateObjectFromURL()"));
    }
    test::LogCapture log;
    EXPECT_FALSE(mf->getAudioProperty(u"").has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST(MF, AudioPropertiesOfATaggedMp3) {
    test::TempDir dir;
    auto mf = Component();
    // 88200 frames at 44100 Hz are two seconds, the duration expected below.
    WriteFile(dir.path() / "in.wav", MakeWav(2, 44100, Sine(2, 88200, 44100)));
    const auto plain = dir.path() / "plain.mp3";
    ASSERT_EQ(media::TranscodeAudioFile((dir.path() / "in.wav").string(), plain.string(),
                                        {{media::AudioSubtype::MP3, 44100, 2, 16000}, media::Container::MP3}),
              media::S_OK);
    std::ifstream f(plain, std::ios::binary);
    const Bytes audio(std::istreambuf_iterator<char>(f), {});
    // An ID3v2.4 tag of UTF-8 text frames in front of the audio (which has a tag of its own).
    Bytes frames;
    for (const auto& [id, text] : std::vector<std::pair<const char*, std::string>>{
             {"TIT2", "曲名"}, {"TPE1", "Artist"}, {"TALB", "Album"}, {"TPE2", "Album Artist"}, {"TDRC", "2016-04-01"},
             {"TRCK", "3/12"}}) {
        PutTag(frames, id);
        // The frame size counts the encoding byte in front of the text, hence the + 1.
        const uint32_t size = uint32_t(text.size() + 1);
        // ID3v2.4 sizes use seven bits per byte, highest part first, so that no size byte looks
        // like the start of an MPEG frame: 200 becomes 0, 0, 1, 72.
        for (int shift : {21, 14, 7, 0}) frames.push_back(uint8_t((size >> shift) & 0x7F));
        // Two flag bytes, then encoding 3, which is UTF-8.
        frames.insert(frames.end(), {0, 0, 3});
        frames.insert(frames.end(), text.begin(), text.end());
    }
    Bytes tagged = {'I', 'D', '3', 4, 0, 0};
    // The tag size leaves out this ten-byte header. A wrong value would make a parser look for the
    // audio in the wrong place.
    for (int shift : {21, 14, 7, 0}) tagged.push_back(uint8_t((frames.size() >> shift) & 0x7F));
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    tagged.insert(tagged.end(), audio.begin(), audio.end());
    WriteFile(dir.path() / "tagged.mp3", tagged);

    const Optional<AudioProperty> p = mf->getAudioProperty(dir / u"tagged.mp3");
    ASSERT_TRUE(p.has_value());
    // Tolerances allow for whole MPEG frames and for the way duration and bitrate are derived from
    // a compressed file.
    EXPECT_NEAR(p->durationMs, 2000, 60);
    EXPECT_NEAR(p->bitrate, 128000, 2000);
    // The date 2016-04-01 is reduced to its year and "3/12" to 3.
    ExpectTags(*p, u"曲名", u"Album", u"Album Artist", 2016, 3);
    // The tag does not change the audio.
    EXPECT_EQ(mf->decodeFileSamples(dir / u"tagged.mp3").frames, mf->decodeFileSamples(dir / u"plain.mp3").frames);
}

TEST(MF, CanEncodeAsksTheLayerOnce) {
    auto mf = Component();
    // Answers are kept per format: AAC is asked before the encoders vanish and stays true, WMA is
    // asked while they are gone and stays false even after they return, and MP3 is first asked
    // afterwards and is true.
    EXPECT_TRUE(mf->canEncode(AudioFormat::AAC));
    media::SetEncodersUnavailableForTesting(true);
    EXPECT_TRUE(mf->canEncode(AudioFormat::AAC));  // the first answer is kept
    EXPECT_FALSE(mf->canEncode(AudioFormat::WMA));  // first asked while unavailable
    media::SetEncodersUnavailableForTesting(false);
    EXPECT_FALSE(mf->canEncode(AudioFormat::WMA));
    EXPECT_TRUE(mf->canEncode(AudioFormat::MP3));
    // Ogg Vorbis and Opus are refused here although SaveOggVorbis and SaveOpus can write them: the
    // question concerns the media layer's encoders.
    for (AudioFormat f : {AudioFormat::Unknown, AudioFormat::WAVE, AudioFormat::OggVorbis, AudioFormat::Opus})
        EXPECT_FALSE(mf->canEncode(f));
}

TEST(MF, AFailedStartLeavesEveryOperationFailing) {
    test::TempDir dir;
    WriteFile(dir.path() / "a.wav", MakeWav(1, 8000, Sine(1, 800, 8000)));
    // Raised just around creation and init. The later calls run with the switch lowered, so their
    // failures show that the component remembers its failed start.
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
    // Filled in beforehand to prove that getFunctionTable overwrites every entry it can't supply
    // with null, while the call itself still succeeds.
    table.MFShutdown = media::MFShutdown;
    ASSERT_TRUE(mf->getFunctionTable(&table));
    EXPECT_EQ(table.MFStartup, nullptr);
    EXPECT_EQ(table.MFShutdown, nullptr);
    EXPECT_EQ(table.MFCreateSourceReaderFromByteStream, nullptr);
    EXPECT_FALSE(mf->getFunctionTable(nullptr));

    // The control: a component that starts normally fills the same table and reads the same file,
    // so the failures above came from the start and not from the file.
    auto working = Component();
    ASSERT_TRUE(working->getFunctionTable(&table));
    EXPECT_NE(table.MFCreateSourceReaderFromURL, nullptr);
    EXPECT_TRUE(working->getAudioProperty(dir / u"a.wav").has_value());
}

TEST(MF, DecodesFilesAndReadersToStereo) {
    test::TempDir dir;
    auto mf = Component();
    struct Case {
        uint32_t channels, rate, frames;
    } cases[] = {{1, 22050, 2205}, {2, 44100, 4410}, {6, 48000, 4800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::vector<int16_t> source = Sine(c.channels, c.frames, c.rate);
        const Bytes wav = MakeWav(c.channels, c.rate, source);
        const String name = u"in" + String(1, char16_t(u'0' + c.channels)) + u".wav";
        WriteFile(dir.path() / CharacterSet::ToUTF8(name), wav);
        ByteArray reader{Array<uint8_t>(wav)};
        // The path and the reader must give the same frames. The braces hold both results for the
        // whole loop.
        for (const DecodedSamples& out : {mf->decodeFileSamples(dir / name), mf->decodeSamples(reader)}) {
            EXPECT_EQ(out.samplingRate, c.rate);
            ASSERT_EQ(out.frameCount(), c.frames);  // one stereo frame per source frame
            for (uint32_t i = 0; i < c.frames; ++i) {
                // PCM passes through without loss, so samples are compared exactly, with mono
                // copied to both sides. For six channels only the rate and the frame count are
                // checked, as no mixing formula is assumed here.
                if (c.channels == 1) {
                    ASSERT_EQ(out.frames[i * 2], source[i]);
                    ASSERT_EQ(out.frames[i * 2 + 1], source[i]);
                } else if (c.channels == 2) {
                    ASSERT_EQ(out.frames[i * 2], source[i * 2]);
                    ASSERT_EQ(out.frames[i * 2 + 1], source[i * 2 + 1]);
                }
            }
        }
    }
}

TEST(MF, DecodingFailuresAreLoggedAndEmpty) {
    test::TempDir dir;
    auto mf = Component();
    Bytes unknownCodec = MakeWav(2, 44100, Sine(2, 100, 44100));
    // The tag is stored low byte first. The container stays readable, so opening succeeds and only
    // the choice of a decoder fails, which gives a different log line from garbage.
    unknownCodec[20] = 0x34, unknownCodec[21] = 0x12;  // format tag 0x1234: no decoder
    Bytes garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
    WriteFile(dir.path() / "codec.wav", unknownCodec);
    WriteFile(dir.path() / "garbage.wav", garbage);
    WriteFile(dir.path() / "empty.mp3", {});
    std::filesystem::create_directory(dir.path() / "folder.ogg");
    // A FIFO without a writer blocks whoever opens it for reading in the ordinary way, so a
    // decoder that didn't refuse it would hang the test.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.wav").c_str(), 0600), 0);

    // Everything that can't be opened as a media file ends in the source reader's line, including
    // a folder, an empty file and names with a protocol-like prefix. The unknown codec gets past
    // that step and fails in loadFile.
    struct FileCase {
        String path;
        const char16_t* line;
    } files[] = {
        {dir / u"missing.wav", u"fail: MFCreateSourceReaderFromURL"},
        {dir / u"garbage.wav", u"fail: MFCreateSourceReaderFromURL"},
        {u"/64000", u"fail: MFCreateSourceReaderFromURL"},
        {u"http://127.0.0.1:9/x.mp3", u"fail: MFCreateSourceReaderFromURL"},
        {u"concat:" + (dir / u"codec.wav") + u"|" + (dir / u"codec.wav"), u"fail: MFCreateSourceReaderFromURL"},
        {dir / u"empty.mp3", u"fail: MFCreateSourceReaderFromURL"},
        {dir / u"folder.ogg", u"fail: MFCreateSourceReaderFromURL"},
        {dir / u"fifo.wav", u"fail: MFCreateSourceReaderFromURL"},
        {dir / u"codec.wav", u"fail: loadFile 対応していないオーディオファイル形式です"},
    };
    for (const FileCase& c : files) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.path));
        test::LogCapture log;
        const DecodedSamples out = mf->decodeFileSamples(c.path);
        EXPECT_TRUE(out.frames.empty());
        EXPECT_TRUE(log.contains(LogLevel::fail, c.line));
    }
    // The same bytes through a reader fail under other names: opening reports the byte stream
    // function, and the unknown codec is reported while the stream is being configured.
    struct StreamCase {
        Bytes bytes;
        const char16_t* line;
    } streams[] = {
        {garbage, u"fail: MFCreateSourceReaderFromByteStream"},
        {unknownCodec, u"fail: configureAudioStream (対応していないオーディオフォーマットです)"},
    };
    for (const StreamCase& c : streams) {
        test::LogCapture log;
        ByteArray reader{Array<uint8_t>(c.bytes)};
        EXPECT_TRUE(mf->decodeSamples(reader).frames.empty());
        EXPECT_TRUE(log.contains(LogLevel::fail, c.line));
    }
    // For a reader that was never opened only the empty result is required, not a log line.
    ByteArray closed;
    EXPECT_TRUE(mf->decodeSamples(closed).frames.empty());
}

TEST(MF, DamagedFilesOfEveryFormatFailOrDecodeWhatIsThere) {
    test::TempDir dir;
    auto mf = Component();
    std::unique_ptr<IPexilMP3> mp3(IPexilMP3::Create());
    mp3->init();
    // One second of each format.
    const std::vector<int16_t> samples = Sine(2, 44100, 44100);
    const Bytes wav = MakeWav(2, 44100, samples);
    WriteFile(dir.path() / "in.wav", wav);
    Wave wave(44100);
    wave.setSamplingRate(48000);  // Opus needs no conversion at this rate
    // 44100 frames of two 16-bit samples fill the wave exactly; its length and the size of samples
    // must stay in step.
    std::memcpy(static_cast<void*>(wave.data()), samples.data(), samples.size() * 2);
    // The writer is taken by reference and read inside the body, after the save has run, so the
    // order in which the arguments are evaluated doesn't matter. The bytes are copied because the
    // retrieved array is local.
    auto written = [](bool ok, MemoryWriter& w) {
        EXPECT_TRUE(ok);
        const ByteArray a = w.retrieve();
        const uint8_t* p = static_cast<const uint8_t*>(a.data());
        return Bytes(p, p + a.size());
    };
    MemoryWriter ogg, opus;
    std::vector<std::pair<std::string, Bytes>> files = {
        {"wav", wav},
        {"ogg", written(SaveOggVorbis(wave, ogg, 60), ogg)},
        {"opus", written(SaveOpus(wave, opus, 96), opus)},
    };
    const std::pair<const char*, media::TranscodeProfile> encoded[] = {
        {"mp3", {{media::AudioSubtype::MP3, 44100, 2, 16000}, media::Container::MP3}},
        {"m4a", {{media::AudioSubtype::AAC, 44100, 2, 16000}, media::Container::MPEG4}},
        {"wma", {{media::AudioSubtype::WMAudioV9, 44100, 2, 16000}, media::Container::ASF}},
    };
    for (const auto& [ext, profile] : encoded) {
        const auto path = dir.path() / (std::string("full.") + ext);
        ASSERT_EQ(media::TranscodeAudioFile((dir.path() / "in.wav").string(), path.string(), profile), media::S_OK);
        std::ifstream f(path, std::ios::binary);
        files.emplace_back(ext, Bytes(std::istreambuf_iterator<char>(f), {}));
    }

    // One generator state runs through all the scrambling, so the damage is the same on each run,
    // but adding or reordering cases changes the bytes of those that follow.
    uint32_t noise = 1;
    // Works on its own copy, leaving the full file intact for the next case. The end is clamped,
    // so n / 3 + 2000 may lie past a short file. The top byte is used because the low bits of such
    // a generator vary least.
    auto scramble = [&noise](Bytes b, size_t from, size_t to) {
        for (size_t i = from; i < std::min(to, b.size()); ++i) b[i] = uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
        return b;
    };
    for (const auto& [ext, full] : files) {
        const size_t n = full.size();
        // Built anew for each format. The 20-byte and last-byte cases need a full file of at least
        // that size, which the encoders' success above is relied on to provide.
        const std::pair<const char*, Bytes> damaged[] = {
            {"empty", {}},
            {"header only", Bytes(full.begin(), full.begin() + 20)},
            {"cut at a third", Bytes(full.begin(), full.begin() + long(n / 3))},
            {"last byte missing", Bytes(full.begin(), full.end() - 1)},
            {"garbage head", scramble(full, 0, 64)},
            {"garbage middle", scramble(full, n / 3, n / 3 + 2000)},
            {"all garbage", scramble(full, 0, n)},
        };
        for (const auto& [what, bytes] : damaged) {
            SCOPED_TRACE(ext + ": " + what);
            const String path = dir / CharacterSet::FromUTF8("damaged." + ext);
            WriteFile(dir.path() / ("damaged." + ext), bytes);
            // A failure says so; whatever decodes is at most the whole file
            // and its codec's padding (which a damaged header no longer says).
            test::LogCapture log;
            ByteArray reader{Array<uint8_t>(bytes)};
            // Both decodes finish before the first check, so the log already holds the lines of
            // both when the loop starts.
            for (const DecodedSamples& out : {mf->decodeFileSamples(path), mf->decodeSamples(reader)}) {
                if (out.frames.empty()) {
                    EXPECT_FALSE(log.lines().empty());
                }
                EXPECT_LE(out.frameCount(), 48000u + 4096);
            }
            // MP3 data also goes through the separate MP3 component, with a reader of its own
            // because the other one has already been read.
            if (ext == "mp3") {
                ByteArray mp3Reader{Array<uint8_t>(bytes)};
                EXPECT_LE(mp3->decodeSamples(mp3Reader).frameCount(), 44100u + 4096);
            }
        }
    }
}
