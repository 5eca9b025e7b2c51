/*
 * Writes AVI files with a single video stream through FFmpeg, behind functions modelled on Video
 * for Windows. The calls build on each other: open the file, create a stream, derive a compressed
 * stream from it, set its format, which also writes the file header, then write the frames in
 * order. Handles are shared pointers and each stream holds its file, so the file is finished when
 * the last handle to it is released. A failed write, or a format that breaks off halfway, marks
 * the file as failed; from then on it takes no more frames and its end reports an error.
 */
#include "platform/avi/Avi.hpp"

#include <atomic>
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

namespace pex::platform::avi {

namespace {

// Keeps a frame's byte count within an int: 16384 * 16384 pixels at 3 bytes are 805306368 bytes.
constexpr int32_t kMaxSide = 16384;

std::atomic<int32_t> g_initCount{0};

enum class Compressor { None, MSVideo1, Cinepak, IYUV, DIB };

// Lowers ASCII letters byte by byte and leaves digits and spaces alone, so "MSVC" and "msvc"
// compare equal.
uint32_t Lower(uint32_t fourcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = uint8_t(fourcc >> (8 * i));
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + ('a' - 'A'));
        out |= uint32_t(c) << (8 * i);
    }
    return out;
}

Compressor CompressorFor(uint32_t handler) {
    // Tested before the case is folded, so this code matches only in capitals, while the ones
    // below match in any case.
    if (handler == FourCC("DIB ")) return Compressor::DIB;
    const uint32_t h = Lower(handler);
    if (h == FourCC("msvc") || h == FourCC("cram")) return Compressor::MSVideo1;
    if (h == FourCC("cvid")) return Compressor::Cinepak;
    if (h == FourCC("iyuv") || h == FourCC("i420")) return Compressor::IYUV;
    return Compressor::None;
}

}  // namespace

// The shared state of one output file. The flags only ever go from false to true.
struct AviFileState {
    std::string path;
    AVFormatContext* muxer = nullptr;
    media::detail::FileOutput file;
    bool hasStream = false;
    bool headerWritten = false;
    bool ended = false;
    bool failed = false;

    ~AviFileState() { end(); }

    // Writes the index and the final headers and closes the file.
    HRESULT end() {
        // Only the first call does the work and returns its outcome; later ones, such as the
        // destructor's, just return OK. A caller who wants the result has to make the first call.
        if (ended) return AVIERR_OK;
        ended = true;
        bool ok = !failed;
        if (muxer) {
            // A file whose stream never got a format is still a valid, empty AVI.
            if (!headerWritten) ok = false;
            else ok = av_write_trailer(muxer) >= 0 && ok;
            // The output is closed by `file` below, so the muxer lets go of it before it is freed.
            muxer->pb = nullptr;
            avformat_free_context(muxer);
            muxer = nullptr;
        }
        // close comes first in the expression so that it runs even when an earlier step has
        // failed.
        ok = file.close() && ok;
        return ok ? AVIERR_OK : AVIERR_FILEWRITE;
    }
};

// Serves both plain and compressed streams. A plain one only carries the file and the stream info;
// the encoder fields are filled when a compressed one gets its format.
struct AviStreamState {
    // Holding the file here keeps it open until the stream is gone, so the encoder can be drained
    // before the trailer is written.
    PAVIFILE file;
    AVISTREAMINFOW info;
    bool compressed = false;
    Compressor compressor = Compressor::None;
    AVICOMPRESSOPTIONS options;

    // Set by the format (compressed streams only).
    bool formatSet = false;
    int32_t width = 0, height = 0;
    bool bottomUp = true;
    size_t stride = 0;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // The number of frames written so far, used both as the next timestamp and as the only start
    // position a write accepts.
    int64_t nextIndex = 0;

    ~AviStreamState() {
        // Frames an encoder still holds go to the file before it ends.
        if (encoder && formatSet && !file->ended && !file->failed && avcodec_send_frame(encoder, nullptr) >= 0 &&
            writePackets() != AVIERR_OK)
            file->failed = true;
        // These free functions accept null, so a stream whose setup stopped partway is cleaned up
        // the same way.
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
        avcodec_free_context(&encoder);
    }

    HRESULT writePackets() {
        const int r = media::detail::WriteEncodedPackets(encoder, packet, file->muxer, stream);
        return r < 0 ? AVIERR_FILEWRITE : AVIERR_OK;
    }

    HRESULT setFormat(const BITMAPINFOHEADER& bih) {
        // Accepts only uncompressed 24-bit images. The height may be negative, which marks rows
        // stored top to bottom; its bounds are checked here, before it is negated below.
        if (bih.biSize < 40 || bih.biPlanes != 1 || bih.biBitCount != 24 || bih.biCompression != BI_RGB ||
            bih.biWidth < 1 || bih.biWidth > kMaxSide || bih.biHeight == 0 || bih.biHeight < -kMaxSide ||
            bih.biHeight > kMaxSide)
            return AVIERR_BADFORMAT;
        width = bih.biWidth;
        height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
        bottomUp = bih.biHeight > 0;
        // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes of pixels and
        // gets (120 + 31) / 32 * 4 = 16.
        stride = (size_t(width) * 24 + 31) / 32 * 4;

        AVFormatContext* muxer = file->muxer;
        // From here on the muxer has a stream that is not taken back, so the caller treats any
        // later failure as final for the file.
        stream = avformat_new_stream(muxer, nullptr);
        if (!stream) return AVIERR_MEMORY;
        AVRational timeBase;
        // One tick is the length of one frame, so the frame index can serve as the timestamp.
        // Scale 100 and rate 2500 reduce to 1/25 of a second.
        av_reduce(&timeBase.num, &timeBase.den, info.dwScale, info.dwRate, INT_MAX);
        stream->time_base = timeBase;
        stream->avg_frame_rate = AVRational{timeBase.den, timeBase.num};
        packet = av_packet_alloc();
        if (!packet) return AVIERR_MEMORY;

        AVCodecParameters* par = stream->codecpar;
        if (compressor == Compressor::DIB) {
            // The frames go to the file as they are: a bottom-up BI_RGB DIB.
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_RAWVIDEO;
            par->codec_tag = 0;
            par->format = AV_PIX_FMT_BGR24;
            par->bits_per_coded_sample = 24;
            par->width = width;
            par->height = height;
            return AVIERR_OK;
        }

        const AVCodec* codec = nullptr;
        AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
        uint32_t tag = 0;
        switch (compressor) {
            case Compressor::MSVideo1:
                codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
                tag = FourCC("MSVC");
                break;
            case Compressor::Cinepak:
                codec = avcodec_find_encoder(AV_CODEC_ID_CINEPAK);
                tag = FourCC("cvid");
                break;
            case Compressor::IYUV:
                codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
                pixelFormat = AV_PIX_FMT_YUV420P;
                tag = FourCC("IYUV");
                break;
            default:
                break;
        }
        if (!codec) return AVIERR_NOCOMPRESSOR;
        // Where the codec was given no pixel format above, the first one the encoder lists is
        // used, and the scaler below converts to it.
        if (pixelFormat == AV_PIX_FMT_NONE) pixelFormat = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_BGR24;
        encoder = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        if (!encoder || !frame) return AVIERR_MEMORY;
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = pixelFormat;
        encoder->time_base = timeBase;
        encoder->framerate = stream->avg_frame_rate;
        encoder->codec_tag = tag;
        // Every frame a key frame (Microsoft Video 1 counts from 0 since the last one).
        encoder->gop_size = 1;
        encoder->keyint_min = compressor == Compressor::MSVideo1 ? 0 : 1;
        if (avcodec_open2(encoder, codec, nullptr) < 0) return AVIERR_BADFORMAT;
        // Copied after the encoder is open, so that the stream also gets what opening has filled
        // in.
        if (avcodec_parameters_from_context(par, encoder) < 0) return AVIERR_MEMORY;
        par->codec_tag = tag;

        frame->format = pixelFormat;
        frame->width = width;
        frame->height = height;
        // The format and size have to be set before this call, which works out the buffer sizes
        // from them.
        if (av_frame_get_buffer(frame, 0) < 0) return AVIERR_MEMORY;
        // Source and target have the same size, so this only converts the pixel format.
        scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, pixelFormat, SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
        return scaler ? AVIERR_OK : AVIERR_MEMORY;
    }

    HRESULT write(const uint8_t* dib) {
        if (compressor == Compressor::DIB) {
            if (av_new_packet(packet, int(stride * size_t(height))) < 0) return AVIERR_MEMORY;
            if (bottomUp) {
                std::memcpy(packet->data, dib, stride * size_t(height));
            } else {
                // Turns a top-down image over, since the file stores rows bottom-up: with a height
                // of 3, row 0 goes to row 2 and row 2 to row 0.
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(packet->data + stride * size_t(height - 1 - y), dib + stride * size_t(y), stride);
            }
            packet->pts = packet->dts = nextIndex;
            packet->duration = 1;
            packet->flags |= AV_PKT_FLAG_KEY;
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the same one
            // can be filled again for the next frame.
            return av_interleaved_write_frame(file->muxer, packet) < 0 ? AVIERR_FILEWRITE : AVIERR_OK;
        }
        // The encoder may still hold a reference to the last frame's buffer; in that case this
        // gives the frame a new one instead of overwriting it.
        if (av_frame_make_writable(frame) < 0) return AVIERR_MEMORY;
        const uint8_t* source = dib;
        int sourceStride = int(stride);
        // A bottom-up image is read from its last row backwards, which gives the encoder rows from
        // top to bottom. With 3 rows of 16 bytes, reading starts at byte 32 and each step is -16.
        if (bottomUp) {
            source += stride * size_t(height - 1);
            sourceStride = -sourceStride;
        }
        const uint8_t* planes[1] = {source};
        sws_scale(scaler, planes, &sourceStride, 0, height, frame->data, frame->linesize);
        frame->pts = nextIndex;
        frame->pict_type = AV_PICTURE_TYPE_I;
        frame->key_frame = 1;
        if (avcodec_send_frame(encoder, frame) < 0) return AVIERR_ERROR;
        return writePackets();
    }
};

void AVIFileInit() { g_initCount.fetch_add(1); }

void AVIFileExit() {
    int32_t count = g_initCount.load();
    // A plain subtraction could go below zero on an extra exit. A failed exchange reloads the
    // count, so the test against zero is made again each time.
    while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
    }
}

HRESULT AVIFileOpenW(PAVIFILE* file, const std::string& path, uint32_t mode) {
    if (!file) return AVIERR_BADPARAM;
    file->reset();
    // Both flags are required, because this code only creates new files and has no way of reading
    // one.
    if ((mode & (OF_CREATE | OF_WRITE)) != (OF_CREATE | OF_WRITE)) return AVIERR_UNSUPPORTED;
    if (!media::ffmpeg::Load()) return AVIERR_MEMORY;
    auto state = std::make_shared<AviFileState>();
    state->path = path;
    if (avformat_alloc_output_context2(&state->muxer, nullptr, "avi", nullptr) < 0 || !state->muxer)
        return AVIERR_MEMORY;
    // Uncompressed frames are stored as given: bottom-up, with a positive height.
    av_opt_set_int(state->muxer->priv_data, "flipped_raw_rgb", 1, 0);
    if (media::Failed(state->file.open(path, state->muxer))) {
        // Marked as ended so that the destructor does not try to finish a file that was never
        // opened.
        state->ended = true;
        avformat_free_context(state->muxer);
        state->muxer = nullptr;
        return AVIERR_FILEOPEN;
    }
    *file = std::move(state);
    return AVIERR_OK;
}

HRESULT AVIFileCreateStreamW(const PAVIFILE& file, PAVISTREAM* stream, const AVISTREAMINFOW& info) {
    if (!file || !stream) return AVIERR_BADPARAM;
    stream->reset();
    // A file takes one stream, and the mark stays set even after that stream is released.
    if (file->ended || file->hasStream) return AVIERR_UNSUPPORTED;
    if (info.fccType != streamtypeVIDEO || info.dwScale == 0 || info.dwRate == 0 || info.dwScale > INT_MAX ||
        info.dwRate > INT_MAX)
        return AVIERR_BADPARAM;
    auto state = std::make_shared<AviStreamState>();
    state->file = file;
    state->info = info;
    file->hasStream = true;
    *stream = std::move(state);
    return AVIERR_OK;
}

// Makes a second stream state on the same file with a copy of the info. The source stays as it was
// and can be released before the first frame is written.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, const PAVISTREAM& source, const AVICOMPRESSOPTIONS& options) {
    if (!compressed || !source || source->compressed) return AVIERR_BADPARAM;
    compressed->reset();
    const Compressor compressor = CompressorFor(options.fccHandler);
    if (compressor == Compressor::None) return AVIERR_NOCOMPRESSOR;
    auto state = std::make_shared<AviStreamState>();
    state->file = source->file;
    state->info = source->info;
    state->compressed = true;
    state->compressor = compressor;
    state->options = options;
    // These point to the caller's memory, which may not live as long as the stream, so they are
    // not kept.
    state->options.lpFormat = nullptr;
    state->options.lpParms = nullptr;
    *compressed = std::move(state);
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(const PAVISTREAM& stream, int32_t position, const void* format, int32_t formatSize) {
    if (!stream || !format || formatSize < int32_t(sizeof(BITMAPINFOHEADER))) return AVIERR_BADPARAM;
    if (!stream->compressed || stream->formatSet || position != 0) return AVIERR_UNSUPPORTED;
    AviFileState& file = *stream->file;
    // Several compressed streams can come from one source, but the first to set its format writes
    // the header and the others are refused here.
    if (file.ended || file.headerWritten || file.failed) return AVIERR_UNSUPPORTED;
    BITMAPINFOHEADER bih;
    // Copied out because the caller's pointer need not be aligned for the struct.
    std::memcpy(&bih, format, sizeof bih);
    if (const HRESULT hr = stream->setFormat(bih); hr != AVIERR_OK) {
        // A format refused before the muxer got a stream can be set again.
        if (stream->stream) file.failed = true;
        return hr;
    }
    // The header describes the stream, so it can only be written once setFormat has filled in the
    // stream's parameters.
    if (avformat_write_header(file.muxer, nullptr) < 0) {
        file.failed = true;
        return AVIERR_FILEWRITE;
    }
    file.headerWritten = true;
    stream->formatSet = true;
    return AVIERR_OK;
}

HRESULT AVIStreamWrite(const PAVISTREAM& stream, int32_t start, int32_t samples, const void* buffer, int32_t bytes,
                       uint32_t, int32_t* samplesWritten, int32_t* bytesWritten) {
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (!stream || !buffer) return AVIERR_BADPARAM;
    if (!stream->compressed || !stream->formatSet) return AVIERR_UNSUPPORTED;
    AviStreamState& s = *stream;
    if (s.file->ended || s.file->failed) return AVIERR_FILEWRITE;
    // Takes one frame a call, in order and without gaps. The buffer may be longer than needed but
    // not shorter: 16-byte rows and a height of 3 need at least 48 bytes.
    if (samples != 1 || start != s.nextIndex || bytes < 0 || size_t(bytes) < s.stride * size_t(s.height))
        return AVIERR_BADPARAM;
    const HRESULT hr = s.write(static_cast<const uint8_t*>(buffer));
    if (hr != AVIERR_OK) {
        // A failed frame may have left the file half written, so no later write is accepted.
        s.file->failed = true;
        return hr;
    }
    ++s.nextIndex;
    if (samplesWritten) *samplesWritten = 1;
    if (bytesWritten) *bytesWritten = bytes;
    return AVIERR_OK;
}

HRESULT AVIStreamRelease(PAVISTREAM& stream) {
    if (!stream) return AVIERR_OK;
    // This copy keeps the file alive while the stream is destroyed and its encoder drained. If it
    // is then the only handle left, the file is ended here so that the caller gets the result,
    // which a destructor could not return.
    PAVIFILE file = stream->file;
    stream.reset();
    // The last handle of the file was this stream's.
    if (file && file.use_count() == 1) return file->end();
    return AVIERR_OK;
}

HRESULT AVIFileRelease(PAVIFILE& file) {
    if (!file) return AVIERR_OK;
    HRESULT hr = AVIERR_OK;
    // While a stream still holds the file, this only drops the caller's handle and returns OK; the
    // file is then finished when the last stream is released.
    if (file.use_count() == 1) hr = file->end();
    file.reset();
    return hr;
}

}  // namespace pex::platform::avi
