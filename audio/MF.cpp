#include "audio/MF.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include "audio/ReaderStream.hpp"
#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace media = platform::media;

namespace {

class CMF final : public IPexilMF {
public:
    ~CMF() override {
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
            media::Failed(media::GetMediaProperties(CharacterSet::ToUTF8(path), &store))) {
            Logger::WriteLiteral(LogLevel::fail, u"Failed: CreateObjectFromURL()");
            return none;
        }
        AudioProperty property;
        for (const media::Property& p : store) {
            const auto* u8 = std::get_if<uint64_t>(&p.value);
            const auto* u4 = std::get_if<uint32_t>(&p.value);
            const auto* text = std::get_if<std::u16string>(&p.value);
            switch (p.key) {
                case media::PropertyKey::MediaDuration:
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
        if (media::Failed(source->SetPcm16Output())) {
            Logger::WriteLiteral(LogLevel::fail, u"fail: configureAudioStream (対応していないオーディオフォーマットです)");
            return {};
        }
        DecodedSamples out;
        return readAll(*source, &out) ? out : DecodedSamples{};
    }

    DecodedSamples decodeFileSamples(const FilePath& path) override {
        if (!initialized_) return {};
        std::unique_ptr<media::SourceReader> source;
        // An embedded resource is no file of the operating system's.
        if (IsResourcePath(path) ||
            media::Failed(media::MFCreateSourceReaderFromURL(CharacterSet::ToUTF8(path), &source))) {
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
        out->samplingRate = type.samplesPerSecond;
        std::vector<uint8_t> pcm;
        for (;;) {
            uint32_t flags = 0;
            bool has = false;
            if (media::Failed(source.ReadSample(&flags, &pcm, &has))) return false;
            if (flags & (media::MF_SOURCE_READERF_ENDOFSTREAM | media::MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED))
                return true;
            if (!has) continue;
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
    Optional<bool> aac_, wma_, mp3_;
    bool initialized_ = false;
};

}  // namespace

IPexilMF* IPexilMF::Create() { return new CMF(); }

Wave MakeWave(const DecodedSamples& samples) {
    Wave wave(uint32_t(samples.frameCount()));
    wave.setSamplingRate(samples.samplingRate);
    if (!wave.isEmpty()) std::memcpy(static_cast<void*>(wave.data()), samples.frames.data(), wave.size() * sizeof(WaveSample));
    return wave;
}

Wave IPexilMF::decode(IReader& reader) { return MakeWave(decodeSamples(reader)); }

Wave IPexilMF::decodeFile(const FilePath& path) { return MakeWave(decodeFileSamples(path)); }

}  // namespace pex
