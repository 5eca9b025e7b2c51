/*
 * Encodes a short clip into a real file, so that player tests can run the whole way from demuxer
 * to screen. WriteClip() opens the encoders, then the file and its header, then feeds pictures and
 * sound one frame at a time through Writer, which passes finished packets to the muxer, and ends
 * with the trailer. Writer owns what FFmpeg allocates, so an early return at any step frees it.
 * HeldPlayerClock is separate: a test holds one while a clip plays and moves the time itself.
 */
#pragma once
// Small video files made at test time with FFmpeg's own encoders: every
// picture has a red top half and a blue bottom half; the sound is a sine.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/Player.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace pex::test::video_clip {

struct ClipSpec {
    // Keep both sides even: the colour planes are filled at half width and half height, rounded
    // down.
    int width = 64, height = 48;
    int frames = 15;
    int fps = 30;
    bool video = true;
    double audioSeconds = 0;  // 0: no sound track
};

namespace detail {

// Owns the FFmpeg objects of one clip. The two streams belong to the format context and are freed
// with it.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    // Runs after a failure at any step too, so any pointer may still be null; the FFmpeg free
    // calls accept that. The file has to be closed before the format context goes, because freeing
    // the context doesn't close it.
    ~Writer() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Moves on all packets the encoder has ready. EAGAIN means it wants more input and EOF that it
    // has been flushed; both are the normal end of the loop, other negative codes are failures.
    bool drain(AVCodecContext* encoder, AVStream* stream) {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            // The encoder counts in its own time base and the muxer in the stream's. If that is
            // 1/15360, picture 1 at 30 per second goes from time 1 to 512.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
    }

    // A null frame flushes the encoder: it gives out the packets it held back and takes no more
    // frames afterwards.
    bool send(AVCodecContext* encoder, AVStream* stream, AVFrame* f) {
        return avcodec_send_frame(encoder, f) >= 0 && drain(encoder, stream);
    }
};

}  // namespace detail

// Writes the clip (H.264 and AAC; the container from the extension). False
// when FFmpeg refuses any step.
inline bool WriteClip(const std::string& path, const ClipSpec& spec) {
    av_log_set_level(AV_LOG_QUIET);
    detail::Writer w;
    if (avformat_alloc_output_context2(&w.format, nullptr, nullptr, path.c_str()) < 0) return false;
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    if (spec.video) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return false;
        w.video = avcodec_alloc_context3(codec);
        w.video->width = spec.width;
        w.video->height = spec.height;
        w.video->pix_fmt = AV_PIX_FMT_YUV420P;
        w.video->time_base = {1, spec.fps};
        w.video->framerate = {spec.fps, 1};
        w.video->gop_size = spec.fps;
        // Has to be set before the encoder is opened: containers such as MP4 want the codec
        // headers once in the file header, not in the packets.
        if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(w.video->priv_data, "preset", "ultrafast", 0);
        if (avcodec_open2(w.video, codec, nullptr) < 0) return false;
        w.videoStream = avformat_new_stream(w.format, nullptr);
        // Only a hint: writing the header may change it, which is why drain() reads the stream's
        // time base anew for each packet.
        w.videoStream->time_base = w.video->time_base;
        avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
    }
    if (spec.audioSeconds > 0) {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) return false;
        w.audio = avcodec_alloc_context3(codec);
        w.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        w.audio->sample_rate = 44100;
        w.audio->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        w.audio->bit_rate = 96000;
        w.audio->time_base = {1, 44100};
        if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.audio, codec, nullptr) < 0) return false;
        w.audioStream = avformat_new_stream(w.format, nullptr);
        w.audioStream->time_base = w.audio->time_base;
        avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    }
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(w.format, nullptr) < 0) return false;

    if (w.video) {
        for (int i = 0; i < spec.frames; ++i) {
            // The encoder may still hold the last picture's buffer, so each picture gets a new
            // one. Unref also clears the format and size, which are therefore set again.
            av_frame_unref(w.frame);
            w.frame->format = AV_PIX_FMT_YUV420P;
            w.frame->width = spec.width;
            w.frame->height = spec.height;
            if (av_frame_get_buffer(w.frame, 0) < 0) return false;
            // BT.601 studio range: red (81, 90, 240), blue (41, 240, 110).
            for (int y = 0; y < spec.height; ++y)
                for (int x = 0; x < spec.width; ++x)
                    w.frame->data[0][y * w.frame->linesize[0] + x] = y < spec.height / 2 ? 81 : 41;
            // Each colour sample covers 2 × 2 pixels. At 48 rows there are 24 colour rows, and the
            // change at colour row 12 meets the brightness change at row 24.
            for (int y = 0; y < spec.height / 2; ++y)
                for (int x = 0; x < spec.width / 2; ++x) {
                    const bool top = y < spec.height / 4;
                    w.frame->data[1][y * w.frame->linesize[1] + x] = top ? 90 : 240;
                    w.frame->data[2][y * w.frame->linesize[2] + x] = top ? 240 : 110;
                }
            w.frame->pts = i;
            if (!w.send(w.video, w.videoStream, w.frame)) return false;
        }
        if (!w.send(w.video, w.videoStream, nullptr)) return false;
    }
    if (w.audio) {
        // The sound is rounded up to whole encoder frames: 0.5 seconds are 22050 samples, which
        // take 22 frames of 1024, or 22528 samples.
        const int total = int(spec.audioSeconds * 44100);
        const int size = w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
        for (int done = 0; done < total; done += size) {
            av_frame_unref(w.frame);
            w.frame->format = AV_SAMPLE_FMT_FLTP;
            w.frame->sample_rate = 44100;
            w.frame->nb_samples = size;
            av_channel_layout_copy(&w.frame->ch_layout, &w.audio->ch_layout);
            if (av_frame_get_buffer(w.frame, 0) < 0) return false;
            // Planar floats, one plane for each channel. The phase counts from the start of the
            // clip, so the sine runs on smoothly from frame to frame.
            for (int c = 0; c < 2; ++c) {
                auto* out = reinterpret_cast<float*>(w.frame->data[c]);
                for (int i = 0; i < size; ++i) out[i] = 0.25f * float(std::sin(2 * M_PI * 440.0 * (done + i) / 44100));
            }
            w.frame->pts = done;
            if (!w.send(w.audio, w.audioStream, w.frame)) return false;
        }
        if (!w.send(w.audio, w.audioStream, nullptr)) return false;
    }
    return av_write_trailer(w.format) >= 0;
}

// The media sessions' clock in the test's hand for its lifetime: it stands
// still at 0 until the test moves it, so a picture stays until the test has
// seen it. Without a sound track, nothing else moves a clip on.
class HeldPlayerClock {
public:
    HeldPlayerClock() {
        // The function holds its own share of the counter and not `this`, so it stays valid after
        // this object is gone.
        platform::media::SetPlayerClockForTesting([now = now_] { return now->load(); });
    }
    // Clears the one clock all holders share, so two of them must not overlap: the first to go
    // would end the other's hold.
    ~HeldPlayerClock() { platform::media::SetPlayerClockForTesting(nullptr); }
    HeldPlayerClock(const HeldPlayerClock&) = delete;
    HeldPlayerClock& operator=(const HeldPlayerClock&) = delete;

    // Atomic, as a session may read the clock from another thread. Frame steps are whole
    // nanoseconds: 30 steps at 30 per second make 999,999,990, just short of a second.
    void advance(int64_t nanoseconds) { *now_ += nanoseconds; }
    // One picture's time at `fps`.
    void advanceFrame(int fps) { advance(1'000'000'000 / fps); }

private:
    // Shared with the seam: a session may still read it after the test ended.
    std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(0);
};

}  // namespace pex::test::video_clip
