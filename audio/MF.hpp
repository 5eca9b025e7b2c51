#pragma once
// The media component (engine slot 11): starts the media layer and offers,
// on top of it, the audio properties of a file and whether an MP3, AAC or WMA
// encoder exists.

#include <cstdint>
#include <string>

#include "audio/DecodedSamples.hpp"
#include "audio/Wave.hpp"
#include "core/Engine.hpp"
#include "core/IReader.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "platform/media/Media.hpp"

namespace pex {

enum class AudioFormat : int32_t { Unknown = 0, WAVE = 1, OggVorbis = 2, MP3 = 3, AAC = 4, WMA = 5, Opus = 6 };

struct AudioProperty {
    int32_t reserved = 0;
    int32_t durationMs = 0;
    int32_t bitrate = 0;  // bits per second
    String title;
    String artist;
    String album;
    String albumArtist;
    Optional<uint32_t> year;
    Optional<uint32_t> trackNumber;
};

// The media layer's entry points handed to the components that play and write
// media. A new table, or a copy taken before a successful init, holds nulls.
struct MFFunctionTable {
    decltype(&platform::media::MFStartup) MFStartup = nullptr;
    decltype(&platform::media::MFShutdown) MFShutdown = nullptr;
    decltype(&platform::media::MFTranscodeGetAudioOutputAvailableTypes) MFTranscodeGetAudioOutputAvailableTypes = nullptr;
    decltype(&platform::media::MFCreateSourceReaderFromURL) MFCreateSourceReaderFromURL = nullptr;
    decltype(&platform::media::MFCreateSourceReaderFromByteStream) MFCreateSourceReaderFromByteStream = nullptr;
};

// Encodes one wave through the media layer's transcoder, logging each failed
// step.
class MFAudioEncoder {
public:
    explicit MFAudioEncoder(const MFFunctionTable* table) : table_(table) {}
    bool encode(const FilePath& path, const Wave& wave, AudioFormat format, int32_t aacPreset, int32_t mp3Preset);

private:
    bool configureAudioOutput(AudioFormat format, const Wave& wave, int32_t aacPreset, int32_t mp3Preset);
    bool encodeToFile(const std::string& source, const FilePath& path, AudioFormat format);

    const MFFunctionTable* table_;
    platform::media::AudioOutputType output_{};
};

// Decoded frames as a Wave at their rate.
Wave MakeWave(const DecodedSamples& samples);

class IPexilMF : public IPexilComponent {
public:
    static IPexilMF* Create();
    // Starts the media layer; false (logged) when it cannot.
    virtual bool init() = 0;
    // The duration, bit rate and tags of a file; empty for an empty path, a
    // file that cannot be read, or before init.
    virtual Optional<AudioProperty> getAudioProperty(const FilePath& path) = 0;
    // Whether the format can be encoded (MP3, AAC and WMA only); the first
    // answer per format is kept.
    virtual bool canEncode(AudioFormat format) = 0;
    // Decodes the first audio stream of a reader or a file into 16-bit stereo
    // (mono is written to both channels, more channels are mixed down). A
    // change of format in the middle ends decoding with what was read; any
    // failure gives an empty result (logged).
    virtual DecodedSamples decodeSamples(IReader& reader) = 0;
    virtual DecodedSamples decodeFileSamples(const FilePath& path) = 0;
    // The same as a Wave; empty on failure.
    Wave decode(IReader& reader);
    Wave decodeFile(const FilePath& path);
    // Encodes the wave as MP3, AAC (in MPEG-4) or WMA (in ASF) at `path`
    // through a temporary WAV file. aacPreset 0 .. 3 picks 12000 .. 24000
    // bytes per second, mp3Preset 0 .. 13 one of 32 .. 320 kbit/s. False
    // without touching anything before init, for an empty path or wave; a
    // failed transcode may leave the destination partly written.
    virtual bool encode(const FilePath& path, const Wave& wave, AudioFormat format, int32_t aacPreset,
                        int32_t mp3Preset) = 0;
    // Copies the table; false for a null pointer.
    virtual bool getFunctionTable(MFFunctionTable* table) const = 0;
};

}  // namespace pex
