/*
 * Demuxes and decodes a video with FFmpeg and collects what tests compare: stream properties,
 * packet sizes, key frame flags and frame times. Each setup step runs only if the one before it
 * worked, and a failure falls through to the shared cleanup with `opened` still false. Packets are
 * then fed to the decoder one at a time, and the `receive` lambda takes out whatever frames are
 * ready after each. A final flush brings out the frames the decoder still holds.
 */
#include "platform/media/VideoReadBack.hpp"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace pex::test {

VideoReadBack ReadVideo(const std::string& path, const std::function<void(const Image&)>& onFrame, bool keepPackets) {
    VideoReadBack out;
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, and nothing else is allocated yet,
    // so returning here leaks nothing.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    const AVCodec* codec = index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
    if (codec) decoder = avcodec_alloc_context3(codec);
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVStream* stream = format->streams[index];
        out.opened = true;
        out.container = format->iformat->name;
        out.codec = avcodec_get_name(stream->codecpar->codec_id);
        out.width = stream->codecpar->width;
        out.height = stream->codecpar->height;
        const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
        out.framesPerSecond = rate.den ? av_q2d(rate) : 0;
        auto receive = [&] {
            // Ends on any negative result, which covers both a decoder that wants more input and
            // one that is fully drained. One packet may therefore give no frame or several.
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                const int64_t ts = frame->best_effort_timestamp;
                // Turns a timestamp into a frame number: with a time base of 1/15360 and 60 frames
                // a second, 256 becomes 256 / 15360 * 60 = 1. Rounding absorbs inexact time bases.
                // Without a known rate the raw timestamp is stored instead.
                out.frameIndexes.push_back(
                    rate.num ? int64_t(std::llround(double(ts) * av_q2d(stream->time_base) * av_q2d(rate))) : ts);
                if (onFrame) {
                    Image image(uint32_t(frame->width), uint32_t(frame->height));
                    // Reuses the scaler while size and pixel format stay the same and replaces it
                    // when they change, so a single free at the end is enough.
                    scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                                  frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr,
                                                  nullptr, nullptr);
                    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(image.data())};
                    const int strides[1] = {frame->width * 4};
                    if (scaler) sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
                    onFrame(image);
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) {
                out.packetSizes.push_back(packet->size);
                if (keepPackets) out.packets.emplace_back(packet->data, packet->data + packet->size);
                // The flag starts true and is only ever cleared, so a file without video packets
                // still reports all key frames.
                if (!(packet->flags & AV_PKT_FLAG_KEY)) out.allKeyFrames = false;
                if (avcodec_send_packet(decoder, packet) < 0) ++out.decodeErrors;
                receive();
            }
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that input has ended. Without it, frames held back for
        // reordering would be missing from the result.
        avcodec_send_packet(decoder, nullptr);
        receive();
    }
    // These calls accept null, so the cleanup also serves a setup that stopped halfway.
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return out;
}

}  // namespace pex::test
