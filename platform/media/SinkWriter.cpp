// The sink writer: RGB32 frames → swscale (yuv420p) → encoder → muxer
// writing through a file this layer created itself.

#include "platform/media/SinkWriter.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/media/FileOutput.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/FFmpegCalls.hpp"

namespace pex::platform::media {

namespace {

// With both sides held to this by AddStream, a row is at most 16384 * 4 = 65536 bytes, so the
// casts to int in begin() and write() cannot overflow.
constexpr uint32_t kMaxSide = 16384;
// The unit of Sample::time as a time base; write() rescales from it to encoder ticks.
constexpr AVRational kHundredNanoseconds{1, 10000000};

// Null means the subtype cannot be written. AddStream turns that into an error, and begin() relies
// on it by passing the name on unchecked.
const char* EncoderFor(VideoSubtype subtype) {
    switch (subtype) {
        case VideoSubtype::H264: return "libx264";
        case VideoSubtype::WMV1: return "wmv1";
        case VideoSubtype::WMV2: return "wmv2";
        default: return nullptr;  // WMV3, WVC1: no encoder; RGB32 is an input type
    }
}

// The muxer for a path's extension, or null.
const char* MuxerFor(const std::string& path) {
    // A dot before the last slash belongs to a directory: in "/a.b/clip" the dot is at 2 and the
    // slash at 4, so the path has no extension.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // of a UTF-8 name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "mp4" || ext == "m4v") return "mp4";
    if (ext == "mov") return "mov";
    if (ext == "wmv" || ext == "asf") return "asf";
    return nullptr;
}

// Rates are compared term by term, not as fractions: 30/1 and 60/2 count as different. The pixel
// aspect is not compared.
bool SameFrame(const VideoMediaType& a, const VideoMediaType& b) {
    return a.width == b.width && a.height == b.height && a.frameRateNumerator == b.frameRateNumerator &&
           a.frameRateDenominator == b.frameRateDenominator;
}

}  // namespace

// ---- buffers and samples ----

HRESULT MediaBuffer::Lock(uint8_t** data, uint32_t* maxLength, uint32_t* currentLength) {
    // Locks do not nest: a second Lock before Unlock fails. The null check comes first, so a
    // refused call leaves the buffer unlocked.
    if (!data) return E_POINTER;
    if (locked_) return E_FAIL;
    locked_ = true;
    *data = bytes_.data();
    if (maxLength) *maxLength = uint32_t(bytes_.size());
    if (currentLength) *currentLength = current_;
    return S_OK;
}

HRESULT MediaBuffer::Unlock() {
    if (!locked_) return E_FAIL;
    locked_ = false;
    return S_OK;
}

// Sets how many bytes count as filled, up to the size allocated. The writer checks this length,
// not the capacity, against the picture size.
HRESULT MediaBuffer::SetCurrentLength(uint32_t length) {
    if (length > bytes_.size()) return E_INVALIDARG;
    current_ = length;
    return S_OK;
}

HRESULT MFCreateMemoryBuffer(uint32_t maxLength, std::shared_ptr<MediaBuffer>* buffer) {
    if (!buffer) return E_POINTER;
    try {
        *buffer = std::make_shared<MediaBuffer>(maxLength);
    } catch (const std::bad_alloc&) {
        // The allocation failure becomes a result code here, and `*buffer` keeps what it held.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Sample::AddBuffer(std::shared_ptr<MediaBuffer> buffer) {
    if (!buffer) return E_POINTER;
    buffers.push_back(std::move(buffer));
    return S_OK;
}

HRESULT MFCreateSample(std::unique_ptr<Sample>* sample) {
    if (!sample) return E_POINTER;
    *sample = std::make_unique<Sample>();
    return S_OK;
}

// Adding half the numerator rounds to the nearest unit: 30000/1001 gives (10010000000 + 15000) /
// 30000 = 333667. The product is formed in 64 bits, which a 32-bit denominator cannot overflow.
HRESULT MFFrameRateToAverageTimePerFrame(uint32_t numerator, uint32_t denominator, uint64_t* averageTimePerFrame) {
    if (!averageTimePerFrame) return E_POINTER;
    if (numerator == 0) return E_INVALIDARG;
    *averageTimePerFrame = (uint64_t(10000000) * denominator + numerator / 2) / numerator;
    return S_OK;
}

// ---- the writer ----

struct SinkWriter::Impl {
    std::string path;
    const char* muxerName = nullptr;
    // The calls must come in the order hasStream, hasInput, began, ended. `failed` is set by a
    // hard error in WriteSample and makes Finalize skip the flush and the trailer.
    bool hasStream = false, hasInput = false, began = false, ended = false, failed = false;
    VideoMediaType output, input;

    AVFormatContext* muxer = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    detail::FileOutput file;
    // Lower than any real timestamp, so the first sample may start anywhere.
    int64_t lastPts = INT64_MIN;

    ~Impl() { release(); }

    // Runs after a failed begin(), after Finalize and again from the destructor, so it must cope
    // with members that are null or already freed. The av_*_free calls null their pointers
    // themselves; sws_freeContext does not, hence the reset by hand.
    void release() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
        scaler = nullptr;
        avcodec_free_context(&encoder);
        if (muxer) {
            // avformat_free_context does not close the I/O context; `file` does that below, so the
            // muxer only lets go of it.
            muxer->pb = nullptr;
            avformat_free_context(muxer);
            muxer = nullptr;
        }
        file.close();
    }

    // Rows of the input are read bottom-up for H.264 only.
    bool bottomUp() const { return output.subtype == VideoSubtype::H264; }

    HRESULT writePackets() {
        return detail::WriteEncodedPackets(encoder, packet, muxer, stream) < 0 ? E_FAIL : S_OK;
    }

    // Builds the chain in dependency order: encoder, stream, frame, scaler, file, header. A
    // failure returns at once and leaves the parts made so far for BeginWriting to release.
    HRESULT begin() {
        const AVCodec* codec = avcodec_find_encoder_by_name(EncoderFor(output.subtype));
        if (!codec) return MF_E_TOPO_CODEC_NOT_FOUND;
        if (avformat_alloc_output_context2(&muxer, nullptr, muxerName, nullptr) < 0 || !muxer) return E_OUTOFMEMORY;
        encoder = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!encoder || !frame || !packet) return E_OUTOFMEMORY;

        encoder->width = int(output.width);
        encoder->height = int(output.height);
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // The time base is the inverse of the frame rate, so one tick is one frame: 30000/1001
        // gives 1001/30000. av_reduce also keeps both terms within int.
        av_reduce(&encoder->time_base.num, &encoder->time_base.den, output.frameRateDenominator,
                  output.frameRateNumerator, INT_MAX);
        encoder->framerate = AVRational{encoder->time_base.den, encoder->time_base.num};
        encoder->sample_aspect_ratio = AVRational{int(output.pixelAspectNumerator), int(output.pixelAspectDenominator)};
        encoder->bit_rate = int64_t(std::min<uint64_t>(output.avgBitrate, INT_MAX));
        // Has to be set before avcodec_open2: it makes the encoder put its headers in extradata,
        // which is copied to the stream below.
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (output.subtype == VideoSubtype::H264) av_dict_set(&options, "preset", kH264Preset, 0);
        const int opened = avcodec_open2(encoder, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed
        // whether or not opening worked.
        av_dict_free(&options);
        if (opened < 0) return MF_E_INVALIDMEDIATYPE;

        stream = avformat_new_stream(muxer, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return E_OUTOFMEMORY;
        // Only a request: avformat_write_header may choose another time base, so later the
        // stream's and the encoder's can differ.
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = encoder->framerate;

        frame->format = encoder->pix_fmt;
        frame->width = encoder->width;
        frame->height = encoder->height;
        // Needs the format and size set above. This one frame is reused for each sample.
        if (av_frame_get_buffer(frame, 0) < 0) return E_OUTOFMEMORY;
        scaler = sws_getContext(encoder->width, encoder->height, AV_PIX_FMT_BGR0, encoder->width, encoder->height,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler) return E_OUTOFMEMORY;

        // Opened only once the encoder and scaler exist, so a failure in those never touches the
        // path.
        if (const HRESULT hr = file.open(path, muxer); Failed(hr)) return hr;
        if (avformat_write_header(muxer, nullptr) < 0) return E_FAIL;
        return S_OK;
    }

    HRESULT write(const Sample& sample) {
        const MediaBuffer& buffer = *sample.buffers.front();
        const size_t stride = size_t(output.width) * 4;
        // A 640x480 picture needs 2560 * 480 = 1228800 bytes; a longer buffer is accepted and the
        // rest ignored.
        if (buffer.GetCurrentLength() < stride * output.height) return E_INVALIDARG;
        const int64_t pts = av_rescale_q(sample.time, kHundredNanoseconds, encoder->time_base);
        // Timestamps must strictly rise after rounding to frames. At 30/1, times 0 and 100000 (0.3
        // of a frame) both become 0, so the second is refused; 333333 becomes 1.
        if (pts <= lastPts) return E_INVALIDARG;
        // The encoder may still hold a reference to the previous picture; this gives the frame its
        // own buffers before they are overwritten.
        if (av_frame_make_writable(frame) < 0) return E_OUTOFMEMORY;
        const uint8_t* source = buffer.data();
        int sourceStride = int(stride);
        if (bottomUp()) {
            // Starts at the last row and steps backwards: for 640x480, at byte 2560 * 479 with a
            // stride of -2560.
            source += stride * (output.height - 1);
            sourceStride = -sourceStride;
        }
        const uint8_t* planes[1] = {source};
        sws_scale(scaler, planes, &sourceStride, 0, int(output.height), frame->data, frame->linesize);
        frame->pts = pts;
        // Refused samples have returned before this, so they do not move the limit for the next
        // one.
        lastPts = pts;
        if (avcodec_send_frame(encoder, frame) < 0) return E_FAIL;
        return writePackets();
    }

    HRESULT finish() {
        // A null frame tells the encoder to give out the pictures it holds back. Their packets
        // must be written before the trailer, and no frame can be sent afterwards.
        if (avcodec_send_frame(encoder, nullptr) < 0) return E_FAIL;
        if (const HRESULT hr = writePackets(); Failed(hr)) return hr;
        if (av_write_trailer(muxer) < 0) return E_FAIL;
        return file.close() ? S_OK : E_FAIL;
    }
};

SinkWriter::SinkWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because deleting Impl needs its full definition.
SinkWriter::~SinkWriter() = default;

// Only checks and remembers the path; the file is created in BeginWriting. The attributes are
// ignored.
HRESULT MFCreateSinkWriterFromURL(const std::string& path, const SinkWriterAttributes*,
                                  std::unique_ptr<SinkWriter>* writer) {
    if (!writer) return E_POINTER;
    if (!IsStarted()) return MF_E_NOT_INITIALIZED;
    // An embedded NUL would cut the path short wherever it is used as a C string, as in the unlink
    // call.
    if (path.empty() || path.find('\0') != std::string::npos) return E_INVALIDARG;
    const char* muxer = MuxerFor(path);
    if (!muxer) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    if (!ffmpeg::Load()) return E_FAIL;
    auto impl = std::make_unique<SinkWriter::Impl>();
    impl->path = path;
    impl->muxerName = muxer;
    writer->reset(new SinkWriter(std::move(impl)));
    return S_OK;
}

HRESULT SinkWriter::AddStream(const VideoMediaType& output, uint32_t* streamIndex) {
    if (!streamIndex) return E_POINTER;
    Impl& w = *impl_;
    if (w.hasStream || w.began) return E_FAIL;
    const char* name = EncoderFor(output.subtype);
    // The name must be known here and also be present in the FFmpeg library in use.
    if (!name || !avcodec_find_encoder_by_name(name)) return MF_E_TOPO_CODEC_NOT_FOUND;
    if (output.width == 0 || output.height == 0 || output.width > kMaxSide || output.height > kMaxSide ||
        output.frameRateNumerator == 0 || output.frameRateDenominator == 0 || output.pixelAspectNumerator == 0 ||
        output.pixelAspectDenominator == 0 || output.interlaceMode != MFVideoInterlace_Progressive)
        return E_INVALIDARG;
    // The encoders take 4:2:0 pictures: even sides only.
    if (output.width % 2 != 0 || output.height % 2 != 0) return MF_E_INVALIDMEDIATYPE;
    w.output = output;
    w.hasStream = true;
    *streamIndex = 0;
    return S_OK;
}

// May be repeated until BeginWriting. The input must match the output's size and rate, since the
// scaler only converts the pixel format.
HRESULT SinkWriter::SetInputMediaType(uint32_t streamIndex, const VideoMediaType& input) {
    Impl& w = *impl_;
    if (!w.hasStream || streamIndex != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (w.began) return E_FAIL;
    if (input.subtype != VideoSubtype::RGB32 || !SameFrame(input, w.output)) return MF_E_INVALIDMEDIATYPE;
    w.input = input;
    w.hasInput = true;
    return S_OK;
}

HRESULT SinkWriter::BeginWriting() {
    Impl& w = *impl_;
    if (!w.hasStream || !w.hasInput || w.began) return E_FAIL;
    const HRESULT hr = w.begin();
    if (Failed(hr)) {
        // Nothing half-made stays at the path.
        const bool created = w.file.isOpen();
        // isOpen() is read before this because release() closes the file. If opening never
        // succeeded, whatever is at the path is left alone.
        w.release();
        if (created) ::unlink(w.path.c_str());
        return hr;
    }
    w.began = true;
    return S_OK;
}

HRESULT SinkWriter::WriteSample(uint32_t streamIndex, const Sample& sample) {
    Impl& w = *impl_;
    if (streamIndex != 0 || !w.hasStream) return MF_E_INVALIDSTREAMNUMBER;
    if (!w.began || w.ended || w.failed) return MF_E_NOTACCEPTING;
    // Returns without setting `failed`, so writing can go on with the next sample.
    if (sample.buffers.empty() || !sample.buffers.front()) return E_INVALIDARG;
    const HRESULT hr = w.write(sample);
    // An encoder or file error ends the stream; a refused sample does not.
    if (Failed(hr) && hr != E_INVALIDARG) w.failed = true;
    return hr;
}

HRESULT SinkWriter::Finalize() {
    Impl& w = *impl_;
    if (!w.began || w.ended) return E_FAIL;
    // Set before the work, so a second Finalize fails even if this one did, and WriteSample is
    // refused from here on.
    w.ended = true;
    const HRESULT hr = w.failed ? E_FAIL : w.finish();
    w.release();
    return hr;
}

}  // namespace pex::platform::media
