#include "audio/MF.hpp"

#include <vector>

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

    bool getFunctionTable(MFFunctionTable* table) const override {
        if (!table) return false;
        *table = table_;
        return true;
    }

private:
    MFFunctionTable table_;
    Optional<bool> aac_, wma_, mp3_;
    bool initialized_ = false;
};

}  // namespace

IPexilMF* IPexilMF::Create() { return new CMF(); }

}  // namespace pex
