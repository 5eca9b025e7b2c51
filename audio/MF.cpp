/*
 * Decodes media files and readers to 16-bit stereo frames, reads file properties and encodes
 * waves, all through the platform's media layer. init() has to succeed first, since it starts the
 * layer and fills the function table; until then decoding gives an empty result and encoding
 * false. Both decoders open a source reader, ask it for 16-bit PCM and let readAll() collect the
 * frames, which MakeWave() can turn into a Wave. Encoding takes a detour: MFAudioEncoder saves the
 * wave to a temporary WAV, describes the target in output_ and has that file transcoded to the
 * destination.
 */
#include "audio/MF.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include "audio/ReaderStream.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace media = platform::media;

namespace {

class CMF final : public IPexilMF {
public:
    ~CMF() override {
        // Shutdown pairs with a successful startup, so a component whose init() failed leaves the
        // media layer alone.
        if (initialized_) media::MFShutdown();
    }

    bool init() override {
        if (initialized_) return true;
        if (media::Failed(media::MFStartup(media::MF_VERSION, 0))) {
            Logger::WriteLiteral(LogLevel::fail, u"MFStartup が失敗しました。");
            return false;
        }
        table_.MFStartup = media::MFStartup;
        table_.MFShutdown = media::MFShutdown;
        table_.MFTranscodeGetAudioOutputAvailableTypes = media::MFTranscodeGetAudioOutputAvailableTypes;
        table_.MFCreateSourceReaderFromURL = media::MFCreateSourceReaderFromURL;
        table_.MFCreateSourceReaderFromByteStream = media::MFCreateSourceReaderFromByteStream;
        initialized_ = true;
        return true;
    }

    Optional<AudioProperty> getAudioProperty(const FilePath& path) override {
        if (path.empty() || !initialized_) return none;
        std::vector<media::Property> store;
        // An embedded resource is no file of the operating system's.
        if (IsResourcePath(path) ||
            media::Failed(media::GetMediaProperties(FileSystem::ToNative(path), &store))) {
            Logger::WriteLiteral(LogLevel::fail, u"Failed: CreateObjectFromURL()");
            return none;
        }
        AudioProperty property;
        for (const media::Property& p : store) {
            // Each get_if gives null unless the value holds exactly that type, so a property of an
            // unexpected type leaves its field at the default.
            const auto* u8 = std::get_if<uint64_t>(&p.value);
            const auto* u4 = std::get_if<uint32_t>(&p.value);
            const auto* text = std::get_if<std::u16string>(&p.value);
            switch (p.key) {
                case media::PropertyKey::MediaDuration:
                    // The duration counts units of 100 ns, 10000 to the millisecond: 1800000000
                    // becomes 180000 ms, or three minutes.
                    if (u8) property.durationMs = int32_t(*u8 / 10000);
                    break;
                case media::PropertyKey::AudioEncodingBitrate:
                    if (u4) property.bitrate = int32_t(*u4);
                    break;
                case media::PropertyKey::Title:
                    if (text) property.title = String(*text);
                    break;
                case media::PropertyKey::MusicArtist:
                    if (text) property.artist = String(*text);
                    break;
                case media::PropertyKey::MusicAlbumTitle:
                    if (text) property.album = String(*text);
                    break;
                case media::PropertyKey::MusicAlbumArtist:
                    if (text) property.albumArtist = String(*text);
                    break;
                case media::PropertyKey::MediaYear:
                    if (u4) property.year = *u4;
                    break;
                case media::PropertyKey::MusicTrackNumber:
                    if (u4) property.trackNumber = *u4;
                    break;
            }
        }
        return property;
    }

    bool canEncode(AudioFormat format) override {
        if (!initialized_) return false;
        media::AudioSubtype subtype;
        Optional<bool>* cache;
        switch (format) {
            case AudioFormat::MP3: subtype = media::AudioSubtype::MP3, cache = &mp3_; break;
            case AudioFormat::AAC: subtype = media::AudioSubtype::AAC, cache = &aac_; break;
            case AudioFormat::WMA: subtype = media::AudioSubtype::WMAudioV9, cache = &wma_; break;
            default: return false;
        }
        // A failed query is stored as false too, so it is not repeated for the life of the
        // component.
        if (!cache->has_value()) {
            std::vector<media::AudioOutputType> types;
            *cache = media::Succeeded(media::MFTranscodeGetAudioOutputAvailableTypes(subtype, 0x77, &types)) &&
                     !types.empty();
        }
        return **cache;
    }

    DecodedSamples decodeSamples(IReader& reader) override {
        if (!initialized_ || !reader.isOpened()) return {};
        auto stream = std::make_shared<ReaderStream>(reader);
        if (media::Failed(stream->startWorker())) return {};
        std::unique_ptr<media::SourceReader> source;
        if (media::Failed(media::MFCreateSourceReaderFromByteStream(stream, &source))) {
            Logger::WriteLiteral(LogLevel::fail, u"fail: MFCreateSourceReaderFromByteStream");
            return {};
        }
        // readAll() accepts only 16-bit data in one or two channels, so the output type has to be
        // set before it asks for the current one.
        if (media::Failed(source->SetPcm16Output())) {
            Logger::WriteLiteral(LogLevel::fail, u"fail: configureAudioStream (対応していないオーディオフォーマットです)");
            return {};
        }
        DecodedSamples out;
        // Frames gathered before a failed read are dropped, so a failure does not look like a
        // shorter recording.
        return readAll(*source, &out) ? out : DecodedSamples{};
    }

    DecodedSamples decodeFileSamples(const FilePath& path) override {
        if (!initialized_) return {};
        std::unique_ptr<media::SourceReader> source;
        // An embedded resource is no file of the operating system's.
        if (IsResourcePath(path) ||
            media::Failed(media::MFCreateSourceReaderFromURL(FileSystem::ToNative(path), &source))) {
            Logger::WriteLiteral(LogLevel::fail, u"fail: MFCreateSourceReaderFromURL");
            return {};
        }
        DecodedSamples out;
        if (media::Failed(source->SetPcm16Output()) || !readAll(*source, &out)) {
            Logger::WriteLiteral(LogLevel::fail, u"fail: loadFile 対応していないオーディオファイル形式です");
            return {};
        }
        return out;
    }

    bool encode(const FilePath& path, const Wave& wave, AudioFormat format, int32_t aacPreset,
                int32_t mp3Preset) override {
        if (!initialized_ || path.empty() || wave.isEmpty()) return false;
        return MFAudioEncoder(&table_).encode(path, wave, format, aacPreset, mp3Preset);
    }

    bool getFunctionTable(MFFunctionTable* table) const override {
        if (!table) return false;
        *table = table_;
        return true;
    }

private:
    // Every sample up to the end of the stream or a change of format; false
    // when a read fails.
    static bool readAll(media::SourceReader& source, DecodedSamples* out) {
        media::AudioMediaType type;
        if (media::Failed(source.GetCurrentMediaType(&type)) || type.bitsPerSample != 16 || type.channels < 1 ||
            type.channels > 2)
            return false;
        // Taken once, before the loop: the result has a single rate, which is why a change of
        // format has to end the reading below.
        out->samplingRate = type.samplesPerSecond;
        std::vector<uint8_t> pcm;
        for (;;) {
            uint32_t flags = 0;
            bool has = false;
            if (media::Failed(source.ReadSample(&flags, &pcm, &has))) return false;
            // Both flags return before pcm is looked at, so data delivered along with either is
            // not added.
            if (flags & (media::MF_SOURCE_READERF_ENDOFSTREAM | media::MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED))
                return true;
            // A read can succeed without bringing a sample; that is not the end of the stream.
            if (!has) continue;
            // Counted in values, two per frame. 4096 bytes are 1024 frames in stereo but 2048 in
            // mono, and either way count * 2 values are added.
            const size_t old = out->frames.size();
            if (type.channels == 1) {
                const size_t count = pcm.size() / 2;
                out->frames.resize(old + count * 2);
                for (size_t i = 0; i < count; ++i) {
                    int16_t v;
                    std::memcpy(&v, pcm.data() + i * 2, 2);
                    out->frames[old + i * 2] = out->frames[old + i * 2 + 1] = v;
                }
            } else {
                const size_t count = pcm.size() / 4;
                out->frames.resize(old + count * 2);
                std::memcpy(out->frames.data() + old, pcm.data(), count * 4);
            }
        }
    }

    MFFunctionTable table_;
    // Empty until canEncode() has asked about the format, which tells "not asked yet" apart from a
    // stored false.
    Optional<bool> aac_, wma_, mp3_;
    bool initialized_ = false;
};

}  // namespace

IPexilMF* IPexilMF::Create() { return new CMF(); }

Wave MakeWave(const DecodedSamples& samples) {
    Wave wave(uint32_t(samples.frameCount()));
    wave.setSamplingRate(samples.samplingRate);
    // WaveSample has to stay a plain pair of 16-bit values, left then right, because the
    // interleaved frames are copied over it byte for byte. A failed decode has no frames and so
    // ends as an empty wave.
    if (!wave.isEmpty()) std::memcpy(static_cast<void*>(wave.data()), samples.frames.data(), wave.size() * sizeof(WaveSample));
    return wave;
}

Wave IPexilMF::decode(IReader& reader) { return MakeWave(decodeSamples(reader)); }

Wave IPexilMF::decodeFile(const FilePath& path) { return MakeWave(decodeFileSamples(path)); }

namespace {

// Indexed by aacPreset: 12000 bytes per second are 96 kbit/s, 24000 are 192. A new entry also
// needs the range check in configureAudioOutput() widened.
constexpr uint32_t kAacBytesPerSecond[] = {12000, 16000, 20000, 24000};
// Indexed by mp3Preset, 0 to 13. Each entry is a multiple of 8, so the later division to bytes
// loses nothing.
constexpr uint32_t kMp3Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// An empty WAV file made exclusively under the system's temporary folder;
// empty when it cannot be made.
std::string MakeTemporaryWav() {
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "pexil-encode-XXXXXX.wav").string();
    if (ec) return {};
    // mkstemps writes the final name over the X's in place and leaves the last 4 characters, the
    // suffix .wav, as they are. It creates the file itself, so two encodes running at once get
    // different names.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return name;
}

}  // namespace

bool MFAudioEncoder::encode(const FilePath& path, const Wave& wave, AudioFormat format, int32_t aacPreset,
                            int32_t mp3Preset) {
    const std::string temp = MakeTemporaryWav();
    if (temp.empty()) return false;
    // From here on the temporary file exists, and each return below removes it first.
    const FilePath tempPath = FileSystem::FromNative(temp);
    if (!wave.save(tempPath, AudioFormat::WAVE)) {
        FileSystem::Remove(tempPath);
        return false;
    }
    FileSystem::CreateParentDirectories(path);
    // encodeToFile() reads output_, so it may run only after the configuration has filled it. The
    // folders are made before the preset is checked, so a rejected preset can leave them behind.
    bool ok = configureAudioOutput(format, wave, aacPreset, mp3Preset);
    if (ok) ok = encodeToFile(temp, path, format);
    FileSystem::Remove(tempPath);
    return ok;
}

bool MFAudioEncoder::configureAudioOutput(AudioFormat format, const Wave& wave, int32_t aacPreset,
                                          int32_t mp3Preset) {
    if (format == AudioFormat::AAC) {
        if (aacPreset < 0 || aacPreset > 3) {
            Logger::WriteLiteral(LogLevel::fail, u"configureAudioOutputAAC に失敗しました。");
            return false;
        }
        // AAC does not ask for the offered types: the output is 44100 Hz stereo whatever the
        // wave's rate, and only the byte rate follows the preset.
        output_ = {media::AudioSubtype::AAC, 44100, 2, kAacBytesPerSecond[aacPreset]};
        return true;
    }
    if (format != AudioFormat::MP3 && format != AudioFormat::WMA) return false;
    const bool mp3 = format == AudioFormat::MP3;
    // The steps of taking the first offered type; once one fails, every later
    // step reports too.
    static constexpr const char16_t* kSteps[] = {u"Failed: MFTranscodeGetAudioOutputAvailableTypes()",
                                                 u"Failed: GetElementCount()", u"Failed: GetElement()",
                                                 u"Failed: QueryInterface()", u"Failed: MFCreateAttributes()",
                                                 u"Failed: CopyAllItems()"};
    std::vector<media::AudioOutputType> types;
    // Index of the first failed step; the start value, one past the last, means that none failed.
    // An empty list gives 1 and logs five steps, an MP3 preset out of range gives 5 and logs one.
    size_t failedAt = std::size(kSteps);
    if (!table_ || !table_->MFTranscodeGetAudioOutputAvailableTypes ||
        media::Failed(table_->MFTranscodeGetAudioOutputAvailableTypes(
            mp3 ? media::AudioSubtype::MP3 : media::AudioSubtype::WMAudioV9, 0x77, &types)))
        failedAt = 0;
    else if (types.empty())
        failedAt = 1;
    else if (mp3 && (mp3Preset < 0 || mp3Preset > 13))
        failedAt = 5;
    for (size_t i = failedAt; i < std::size(kSteps); ++i)
        Logger::Write(LogLevel::fail, String(kSteps[i]) + (mp3 ? u" MP3" : u" WMA"));
    if (failedAt < std::size(kSteps)) {
        Logger::WriteLiteral(LogLevel::fail, mp3 ? u"configureAudioOutputMP3 に失敗しました。"
                                                 : u"configureAudioOutputWMA に失敗しました。");
        return false;
    }
    // WMA uses the first offered type unchanged and ignores the preset.
    output_ = types.front();
    if (mp3) {
        // Preset 8 is 128 kbit/s, so 128 / 8 * 1000 = 16000 bytes per second.
        output_.avgBytesPerSecond = kMp3Kbps[mp3Preset] / 8 * 1000;
        const uint32_t rate = wave.samplingRate();
        // A wave at 22050 Hz keeps its rate, while one at 96000 Hz is encoded at 44100.
        output_.samplesPerSecond = rate >= 8000 && rate <= 48000 ? rate : 44100;
    }
    return true;
}

bool MFAudioEncoder::encodeToFile(const std::string& source, const FilePath& path, AudioFormat format) {
    // ASF is the fallback, which only WMA reaches, because configureAudioOutput() has turned the
    // other formats away.
    const media::Container container = format == AudioFormat::MP3   ? media::Container::MP3
                                       : format == AudioFormat::AAC ? media::Container::MPEG4
                                                                    : media::Container::ASF;
    if (path.empty() || IsResourcePath(path) ||
        media::Failed(media::TranscodeAudioFile(source, FileSystem::ToNative(path), {output_, container}))) {
        Logger::WriteLiteral(LogLevel::fail, u"encodeToFile に失敗しました。");
        return false;
    }
    return true;
}

}  // namespace pex
