#pragma once
// Our media layer in the shape the engine's Media Foundation code expects:
// a start-up counter, byte streams, a source reader that gives 16-bit PCM of
// the first audio stream, the properties of a media file and the list of
// audio encoders. Results are HRESULT-style codes. Backed by FFmpeg.
//
// Input is untrusted. A file is opened by this layer itself (regular files
// only, so a directory or a FIFO is refused at once) and handed to FFmpeg as a
// byte stream, exactly as a caller's byte stream is: no protocol is ever
// resolved, so "http://host/x.mp3" or "concat:a|b" is just a file name that
// does not exist. Demuxers may open nothing further: playlists, concat lists
// and external references find no protocol they are allowed to use.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pex::platform::media {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_FILE_NOT_FOUND = HRESULT(0x80070002u);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);
inline constexpr HRESULT E_HANDLE = HRESULT(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = HRESULT(0xC00D36B4u);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = HRESULT(0xC00D36B3u);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = HRESULT(0xC00D36B6u);
inline constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = HRESULT(0xC00D36C4u);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = HRESULT(0xC00D36E3u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// ---- start-up ---------------------------------------------------------------

inline constexpr uint32_t MF_VERSION = 0x20070;

// Counted: every successful start-up needs one shut-down. A shut-down without
// a start-up is ignored.
HRESULT MFStartup(uint32_t version, uint32_t flags);
HRESULT MFShutdown();
bool IsStarted();

// ---- byte streams -------------------------------------------------------------

inline constexpr uint32_t MFBYTESTREAM_IS_READABLE = 0x1;
inline constexpr uint32_t MFBYTESTREAM_IS_SEEKABLE = 0x4;

enum class SeekOrigin : int32_t { Begin = 0, Current = 1 };

// A readable, seekable source of bytes that the caller implements.
class IByteStream {
public:
    virtual ~IByteStream() = default;
    virtual HRESULT GetCapabilities(uint32_t* capabilities) = 0;
    virtual HRESULT GetLength(uint64_t* length) = 0;
    virtual HRESULT Read(uint8_t* buffer, uint32_t count, uint32_t* read) = 0;
    virtual HRESULT Seek(SeekOrigin origin, int64_t offset, uint32_t flags, uint64_t* position) = 0;
};

// ---- source reader ------------------------------------------------------------

inline constexpr uint32_t MF_SOURCE_READERF_ERROR = 0x1;
inline constexpr uint32_t MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
inline constexpr uint32_t MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;

struct AudioMediaType {
    uint32_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t bitsPerSample = 0;
};

class SourceReader {
public:
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Selects the first audio stream (every other one is dropped) and asks for
    // interleaved signed 16-bit PCM at the source rate: mono stays mono, two or
    // more channels come out as stereo (more than two are downmixed).
    // MF_E_INVALIDSTREAMNUMBER without an audio stream, MF_E_INVALIDMEDIATYPE
    // when it cannot be decoded.
    HRESULT SetPcm16Output();
    // The type the samples come in (after SetPcm16Output).
    HRESULT GetCurrentMediaType(AudioMediaType* type) const;
    // The next block of PCM. `flags` gets ENDOFSTREAM at the end (without a
    // sample) and CURRENTMEDIATYPECHANGED when the rate or channel count
    // changed with this sample (the current type is then the new one).
    // `hasSample` tells whether `pcm` was filled.
    HRESULT ReadSample(uint32_t* flags, std::vector<uint8_t>* pcm, bool* hasSample);

    struct Impl;

private:
    explicit SourceReader(std::unique_ptr<Impl> impl);
    friend HRESULT MFCreateSourceReaderFromURL(const std::string&, std::unique_ptr<SourceReader>*);
    friend HRESULT MFCreateSourceReaderFromByteStream(std::shared_ptr<IByteStream>,
                                                      std::unique_ptr<SourceReader>*);
    std::unique_ptr<Impl> impl_;
};

// `path` is a UTF-8 file path. E_FILE_NOT_FOUND when it cannot be opened,
// E_ACCESSDENIED when it is not a regular file, MF_E_UNSUPPORTED_BYTESTREAM_TYPE
// when no demuxer accepts it.
HRESULT MFCreateSourceReaderFromURL(const std::string& path, std::unique_ptr<SourceReader>* reader);
// The reader keeps the stream alive; it must be readable and seekable.
HRESULT MFCreateSourceReaderFromByteStream(std::shared_ptr<IByteStream> stream,
                                           std::unique_ptr<SourceReader>* reader);

// ---- properties -----------------------------------------------------------------

enum class PropertyKey : int32_t {
    MediaDuration,         // VT_UI8, 100-ns units
    AudioEncodingBitrate,  // VT_UI4, bits per second
    Title,                 // VT_LPWSTR
    MusicArtist,           // VT_LPWSTR
    MusicAlbumTitle,       // VT_LPWSTR
    MusicAlbumArtist,      // VT_LPWSTR
    MediaYear,             // VT_UI4
    MusicTrackNumber,      // VT_UI4
};

// The variant types a property can hold: VT_EMPTY, VT_UI8, VT_UI4, VT_LPWSTR.
using PropVariant = std::variant<std::monostate, uint64_t, uint32_t, std::u16string>;

struct Property {
    PropertyKey key;
    PropVariant value;
};

// The property store of a media file: the duration when it is known, the bit
// rate (of the first audio stream, else of the container) when it is known,
// and the tags title, artist, album, album artist, year (the leading number of
// the date) and track number (the leading number of "3/12"). Same errors as
// MFCreateSourceReaderFromURL.
HRESULT GetMediaProperties(const std::string& path, std::vector<Property>* store);

// ---- encoders -------------------------------------------------------------------

enum class AudioSubtype : int32_t { MP3, AAC, WMAudioV9 };

struct AudioOutputType {
    AudioSubtype subtype;
    uint32_t samplesPerSecond;
    uint32_t channels;
    uint32_t avgBytesPerSecond;
};

// The output types the transcoder offers for a subtype: empty when its encoder
// is missing (MP3: libmp3lame, AAC: aac, WMA: wmav2).
HRESULT MFTranscodeGetAudioOutputAvailableTypes(AudioSubtype subtype, uint32_t flags,
                                                std::vector<AudioOutputType>* types);

enum class Container : int32_t { MPEG4, MP3, ASF };

struct TranscodeProfile {
    AudioOutputType audio;
    Container container;
};

// Decodes the audio of `source` (a UTF-8 file path, opened like the source
// reader's), converts it to the profile's rate and channels, encodes it and
// writes the container to `destination` (created or truncated). Runs to the
// end before it returns. A failure after the destination was created leaves
// what was written so far. E_NOTIMPL when the encoder is missing.
HRESULT TranscodeAudioFile(const std::string& source, const std::string& destination,
                           const TranscodeProfile& profile);

// Test switches: while set, every audio encoder is unavailable, or MFStartup fails.
void SetStartupFailsForTesting(bool fails);
void SetEncodersUnavailableForTesting(bool unavailable);

}  // namespace pex::platform::media
