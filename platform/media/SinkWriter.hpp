#pragma once
// The sink writer of the media layer: video frames in, an encoded video file
// out, in the shape the engine's Media Foundation code expects (media types,
// memory buffers, samples with times in 100-ns units, HRESULT-style results).
//
// The container follows from the file's extension: ".mp4", ".m4v" and ".mov"
// give MPEG-4, ".wmv" and ".asf" give ASF. Encoders: H.264 (libx264), Windows
// Media Video 7 and 8 (WMV1, WMV2). WMV3 and WVC1 have no encoder here, so
// AddStream refuses them. The input is RGB32 (bytes blue, green, red, unused
// per pixel): for H.264 its rows are read bottom-up, for the Windows Media
// codecs top-down, so that both come out upright. The file is a plain local
// file created by this layer at BeginWriting: a writer that fails before then
// leaves nothing at the path.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/Media.hpp"

namespace pex::platform::media {

inline constexpr HRESULT MF_E_NOTACCEPTING = HRESULT(0xC00D36B5u);
inline constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = HRESULT(0xC00D5212u);

enum class VideoSubtype : int32_t { H264, WMV1, WMV2, WMV3, WVC1, RGB32 };

inline constexpr uint32_t MFVideoInterlace_Progressive = 2;

struct VideoMediaType {
    VideoSubtype subtype = VideoSubtype::RGB32;
    uint64_t avgBitrate = 0;  // bits per second; output types only
    uint32_t interlaceMode = MFVideoInterlace_Progressive;
    uint32_t width = 0, height = 0;
    uint32_t frameRateNumerator = 0, frameRateDenominator = 0;
    uint32_t pixelAspectNumerator = 1, pixelAspectDenominator = 1;
};

struct SinkWriterAttributes {
    bool enableHardwareTransforms = false;  // accepted; encoding is in software
};

// A block of memory a sample carries.
class MediaBuffer {
public:
    explicit MediaBuffer(uint32_t maxLength) : bytes_(maxLength) {}
    HRESULT Lock(uint8_t** data, uint32_t* maxLength, uint32_t* currentLength);
    HRESULT Unlock();
    HRESULT SetCurrentLength(uint32_t length);
    uint32_t GetCurrentLength() const { return current_; }
    const uint8_t* data() const { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t current_ = 0;
    bool locked_ = false;
};

HRESULT MFCreateMemoryBuffer(uint32_t maxLength, std::shared_ptr<MediaBuffer>* buffer);

struct Sample {
    std::vector<std::shared_ptr<MediaBuffer>> buffers;
    int64_t time = 0;      // 100-ns units
    int64_t duration = 0;  // 100-ns units
    HRESULT AddBuffer(std::shared_ptr<MediaBuffer> buffer);
    HRESULT SetSampleTime(int64_t t) { time = t; return S_OK; }
    HRESULT SetSampleDuration(int64_t d) { duration = d; return S_OK; }
};

HRESULT MFCreateSample(std::unique_ptr<Sample>* sample);

class SinkWriter {
public:
    ~SinkWriter();
    SinkWriter(const SinkWriter&) = delete;
    SinkWriter& operator=(const SinkWriter&) = delete;

    // One video stream per writer. MF_E_TOPO_CODEC_NOT_FOUND when the subtype
    // has no encoder, E_INVALIDARG for a type that cannot be encoded.
    HRESULT AddStream(const VideoMediaType& output, uint32_t* streamIndex);
    // The input must be RGB32 of the output's size and frame rate.
    HRESULT SetInputMediaType(uint32_t streamIndex, const VideoMediaType& input);
    // Opens the encoder and creates the file.
    HRESULT BeginWriting();
    // The sample's first buffer must hold width x height x 4 bytes.
    HRESULT WriteSample(uint32_t streamIndex, const Sample& sample);
    // Drains the encoder and ends the file; the writer accepts nothing after.
    HRESULT Finalize();

    struct Impl;

private:
    explicit SinkWriter(std::unique_ptr<Impl> impl);
    friend HRESULT MFCreateSinkWriterFromURL(const std::string&, const SinkWriterAttributes*,
                                             std::unique_ptr<SinkWriter>*);
    std::unique_ptr<Impl> impl_;
};

// `path` is a UTF-8 file path; MF_E_UNSUPPORTED_BYTESTREAM_TYPE when its
// extension names no container. Nothing is created yet.
HRESULT MFCreateSinkWriterFromURL(const std::string& path, const SinkWriterAttributes* attributes,
                                  std::unique_ptr<SinkWriter>* writer);

// round(10^7 x denominator / numerator): 166667 for 60/1, 333667 for 30000/1001.
HRESULT MFFrameRateToAverageTimePerFrame(uint32_t numerator, uint32_t denominator, uint64_t* averageTimePerFrame);

// The libx264 options the writer encodes H.264 with ("preset"), for tools
// that compare against it.
inline constexpr const char* kH264Preset = "veryfast";

}  // namespace pex::platform::media
