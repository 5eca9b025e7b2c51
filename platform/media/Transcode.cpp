// The synchronous audio transcoder: source reader (16-bit PCM) → resampler →
// encoder → muxer writing through a file this layer opened itself.

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/media/Media.hpp"
#include "platform/media/FileOutput.hpp"
#include "platform/media/MediaDetail.hpp"

#include "platform/media/FFmpegCalls.hpp"

namespace pex::platform::media {

namespace {

// Gives the FFmpeg short name that av_guess_format looks up. A value outside the three cases falls
// through to null, which TranscodeAudioFile turns into E_INVALIDARG.
const char* MuxerName(Container container) {
    switch (container) {
        case Container::MPEG4: return "ipod";
        case Container::MP3: return "mp3";
        case Container::ASF: return "asf";
    }
    return nullptr;
}

// Owns the FFmpeg objects of one transcode, so that TranscodeAudioFile can return at any step and
// still free what was made so far. Samples pass from queue() into the fifo, encodeQueued() cuts
// them into encoder frames, and writePackets() hands the results to the muxer. `stream` is the
// exception in ownership: it belongs to the muxer and goes with it.
struct Transcoder {
    detail::FileOutput output;
    AVFormatContext* muxer = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;
    // Counted in samples per channel, as the encoder's time base is 1/sample rate: with frames of
    // 1024 the times run 0, 1024, 2048.
    int64_t nextPts = 0;
    int frameSize = 0;

    // `output` is a member, so it is destroyed after this body has run: the muxer that writes
    // through it is gone before the file object is.
    ~Transcoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&encoder);
        if (muxer) avformat_free_context(muxer);
    }

    // Runs after each frame sent, and once more after the encoder has been told to drain.
    HRESULT writePackets() {
        return detail::WriteEncodedPackets(encoder, packet, muxer, stream) < 0 ? E_FAIL : S_OK;
    }

    // Encodes whole frames from the queue (and the short last one when `flush`).
    HRESULT encodeQueued(bool flush) {
        // Without `flush` a remainder shorter than frameSize stays queued for the next call. With
        // 2500 samples queued and a frameSize of 1024, two frames go out and 452 samples wait; a
        // flush then sends those 452 as the short last frame.
        while (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(fifo));
            // The encoder may still hold a reference to the previous frame's samples, so each
            // round drops ours and allocates a new buffer instead of overwriting the old one. The
            // unref also resets the fields, which is why format, rate and layout are set again
            // each time.
            av_frame_unref(frame);
            frame->nb_samples = count;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
                return E_OUTOFMEMORY;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count) != count) return E_FAIL;
            frame->pts = nextPts;
            nextPts += count;
            if (avcodec_send_frame(encoder, frame) < 0) return E_FAIL;
            if (const HRESULT hr = writePackets(); Failed(hr)) return hr;
        }
        return S_OK;
    }

    // Queues `frames` frames of silence.
    HRESULT queueSilence(int frames) {
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, encoder->ch_layout.nb_channels, frames,
                                               encoder->sample_fmt, 0) < 0)
            return E_OUTOFMEMORY;
        av_samples_set_silence(planes, 0, frames, encoder->ch_layout.nb_channels, encoder->sample_fmt);
        const HRESULT hr =
            av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), frames) == frames ? S_OK : E_OUTOFMEMORY;
        // Two allocations were made: the sample block, which planes[0] points to, and the array of
        // plane pointers. The block must go first, while the array can still be read.
        av_freep(&planes[0]);
        av_freep(&planes);
        return hr;
    }

    // Converts interleaved s16 input (null at the end, to drain the resampler) into the queue.
    HRESULT queue(const uint8_t* pcm, int frames) {
        // An upper bound that includes what the resampler still holds from earlier calls. With
        // `frames` 0 it is therefore the size of the tail, and 0 means there is no tail to fetch.
        const int capacity = swr_get_out_samples(resampler, frames);
        if (capacity < 0) return E_FAIL;
        if (capacity == 0) return S_OK;
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, encoder->ch_layout.nb_channels, capacity,
                                               encoder->sample_fmt, 0) < 0)
            return E_OUTOFMEMORY;
        const uint8_t* in[1] = {pcm};
        // A null input tells the resampler to give out its buffered tail. The result is often
        // below `capacity`, so only `converted` frames are queued. The fifo grows on write, so its
        // initial size sets no limit here.
        const int converted = swr_convert(resampler, planes, capacity, pcm ? in : nullptr, frames);
        HRESULT hr = converted < 0 ? E_FAIL : S_OK;
        if (converted > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), converted) != converted)
            hr = E_OUTOFMEMORY;
        av_freep(&planes[0]);
        av_freep(&planes);
        return hr;
    }
};

}  // namespace

// Checks the arguments first, then sets up reader, encoder and resampler, and opens the
// destination only after these, so a source or profile that fails earlier does not touch the
// destination. S_OK needs the trailer written and the file closed without error.
HRESULT TranscodeAudioFile(const std::string& source, const std::string& destination, const TranscodeProfile& profile) {
    if (!IsStarted()) return MF_E_NOT_INITIALIZED;
    if (!ffmpeg::Load()) return E_FAIL;
    const AudioOutputType& out = profile.audio;
    const char* encoderName = detail::EncoderName(out.subtype);
    if (!encoderName) return E_NOTIMPL;
    const char* muxerName = MuxerName(profile.container);
    if (!muxerName || out.channels < 1 || out.channels > 2 || out.samplesPerSecond == 0 || out.avgBytesPerSecond == 0)
        return E_INVALIDARG;
    // A path passed on as a C string would end at an embedded NUL and name another file.
    if (destination.empty() || destination.find('\0') != std::string::npos) return E_INVALIDARG;

    std::unique_ptr<SourceReader> reader;
    if (const HRESULT hr = MFCreateSourceReaderFromURL(source, &reader); Failed(hr)) return hr;
    if (const HRESULT hr = reader->SetPcm16Output(); Failed(hr)) return hr;
    AudioMediaType in;
    if (const HRESULT hr = reader->GetCurrentMediaType(&in); Failed(hr)) return hr;

    Transcoder t;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    const AVOutputFormat* format = av_guess_format(muxerName, nullptr, nullptr);
    if (!codec || !format) return E_NOTIMPL;
    if (avformat_alloc_output_context2(&t.muxer, format, nullptr, nullptr) < 0) return E_OUTOFMEMORY;
    t.encoder = avcodec_alloc_context3(codec);
    if (!t.encoder) return E_OUTOFMEMORY;
    // Takes the first sample format the encoder lists; the resampler below is set to produce it,
    // so the fifo and the frames use it too.
    t.encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    t.encoder->sample_rate = int(out.samplesPerSecond);
    av_channel_layout_default(&t.encoder->ch_layout, int(out.channels));
    // Bytes to bits: 16000 bytes per second become 128000 bits per second.
    t.encoder->bit_rate = int64_t(out.avgBytesPerSecond) * 8;
    t.encoder->time_base = AVRational{1, int(out.samplesPerSecond)};
    // Must be set before avcodec_open2. Such containers keep the codec's header data once, in the
    // file header, and the encoder then puts it in its extradata, from where it is copied to the
    // stream parameters below.
    if (format->flags & AVFMT_GLOBALHEADER) t.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(t.encoder, codec, nullptr) < 0) return MF_E_INVALIDMEDIATYPE;
    // An encoder that accepts frames of any length reports 0; blocks of 1024 samples are used
    // then.
    t.frameSize = t.encoder->frame_size > 0 ? t.encoder->frame_size : 1024;

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, int(in.channels));
    const int made = swr_alloc_set_opts2(&t.resampler, &t.encoder->ch_layout, t.encoder->sample_fmt,
                                         t.encoder->sample_rate, &inLayout, AV_SAMPLE_FMT_S16, int(in.samplesPerSecond),
                                         0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(t.resampler) < 0) return MF_E_INVALIDMEDIATYPE;
    t.fifo = av_audio_fifo_alloc(t.encoder->sample_fmt, t.encoder->ch_layout.nb_channels, t.frameSize);
    t.frame = av_frame_alloc();
    t.packet = av_packet_alloc();
    if (!t.fifo || !t.frame || !t.packet) return E_OUTOFMEMORY;
    // A WMA decoder gives no sound for the first block of a stream, and the
    // format has no field that says how much to skip: a block of silence in
    // front keeps the first block of the source.
    if (out.subtype == AudioSubtype::WMAudioV9)
        if (const HRESULT hr = t.queueSilence(t.frameSize); Failed(hr)) return hr;

    t.stream = avformat_new_stream(t.muxer, nullptr);
    if (!t.stream || avcodec_parameters_from_context(t.stream->codecpar, t.encoder) < 0) return E_OUTOFMEMORY;
    // A request only: avformat_write_header may choose another time base for the stream, so packet
    // times in encoder units cannot be assumed to fit the file.
    t.stream->time_base = t.encoder->time_base;

    // The destination is opened by us: a plain file, never a protocol.
    if (const HRESULT hr = t.output.open(destination, t.muxer); Failed(hr)) return hr;
    if (avformat_write_header(t.muxer, nullptr) < 0) return E_FAIL;

    std::vector<uint8_t> pcm;
    for (;;) {
        uint32_t flags = 0;
        bool has = false;
        if (const HRESULT hr = reader->ReadSample(&flags, &pcm, &has); Failed(hr)) return hr;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
        // The resampler was set up for the one input format read at the start, so a change in
        // mid-stream ends the transcode with an error.
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) return MF_E_INVALIDMEDIATYPE;
        if (!has || pcm.empty()) continue;
        // Two bytes per sample and channel: 4096 bytes of stereo are 1024 frames.
        if (const HRESULT hr = t.queue(pcm.data(), int(pcm.size() / (2 * in.channels))); Failed(hr)) return hr;
        if (const HRESULT hr = t.encodeQueued(false); Failed(hr)) return hr;
    }
    // The stages are emptied in the order the sound passes through them: the resampler's tail into
    // the fifo, the fifo's remainder into the encoder, then the encoder's delayed packets into the
    // muxer. Another order would lose the end of the sound.
    if (const HRESULT hr = t.queue(nullptr, 0); Failed(hr)) return hr;
    if (const HRESULT hr = t.encodeQueued(true); Failed(hr)) return hr;
    // A null frame starts draining; the encoder takes no more frames after it.
    if (avcodec_send_frame(t.encoder, nullptr) < 0) return E_FAIL;
    if (const HRESULT hr = t.writePackets(); Failed(hr)) return hr;
    if (av_write_trailer(t.muxer) < 0) return E_FAIL;
    return t.output.close() ? S_OK : E_FAIL;
}

}  // namespace pex::platform::media
