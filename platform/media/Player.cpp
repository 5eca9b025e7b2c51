/*
 * Plays the first usable video and audio stream of a media file in real time and reports the end
 * through an event sink. A Session opens the file anew for each run and gives it to a Pipeline,
 * whose demux thread fills two packet queues and whose decode thread empties them. Decoded audio
 * goes to a voice as 16-bit stereo; a decoded picture waits until the clock reaches its time and
 * is then published to the DisplayControl, where the presenter fetches it. The clock follows the
 * audio while some is queued. Locks nest in one direction: session, then pipeline queues, then
 * clock.
 */
#include "platform/media/Player.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/Audio.hpp"
#include "platform/media/MediaDetail.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/media/FFmpegCalls.hpp"

namespace pex::platform::media {

namespace au = platform::audio;

namespace {

// While set, Session::Close returns E_FAIL before it touches the run, so playback goes on and the
// session stays open.
std::atomic<bool> closeFails{false};
// While set, GetCurrentImage gives the top row first and marks that with a negative height.
std::atomic<bool> imageTopDown{false};
std::mutex clockSeamMutex;
std::function<int64_t()> clockSeam;    // guarded by clockSeamMutex
std::atomic<bool> clockSeamSet{false};  // so a run without the seam takes no lock

constexpr int64_t kUnitsPerSecond = 10'000'000;
// The demux thread reads ahead until every stream that is played has this many
// packets waiting, and never holds more than the cap.
constexpr size_t kPacketsAhead = 32;
// Counts both queues together, so a file whose streams are badly interleaved cannot make one queue
// grow without end.
constexpr size_t kPacketCap = 1024;
// Decoded audio queued on the voice (a decoded frame each, tens of ms).
constexpr uint32_t kAudioBuffersAhead = 8;
// Pictures larger than this on a side are refused.
constexpr int kMaxVideoSide = 8192;

// Time for the presentation clock in nanoseconds. The seam runs with clockSeamMutex held, so it
// must not call SetPlayerClockForTesting itself.
int64_t MonotonicNs() {
    if (clockSeamSet.load()) {
        std::lock_guard lock(clockSeamMutex);
        // The flag was read before the lock, so the seam may have been cleared in between; the
        // steady clock then answers.
        if (clockSeam) return clockSeam();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A time in a stream's base as 100-ns units.
int64_t ToUnits(int64_t value, AVRational base) { return av_rescale_q(value, base, AVRational{1, int(kUnitsPerSecond)}); }

// Owns its packets: clear and the destructor free what is left, while pop hands the packet over
// and the caller must free it. It has no lock of its own; the pipeline's mutex_ guards it while
// the threads run.
struct PacketQueue {
    std::deque<AVPacket*> packets;
    ~PacketQueue() { clear(); }
    void clear() {
        for (AVPacket* p : packets) av_packet_free(&p);
        packets.clear();
    }
    AVPacket* pop() {
        if (packets.empty()) return nullptr;
        AVPacket* p = packets.front();
        packets.pop_front();
        return p;
    }
};

// The newest picture and where it goes; shared by the session's threads, the
// presenter and the player.
class DisplayControl final : public VideoDisplayControl {
public:
    DisplayControl(int32_t width, int32_t height) : width_(width), height_(height) {}

    // The size the session was made with, not that of the latest picture, which can differ if the
    // stream changes size midway. Both fields are const, so no lock is needed.
    HRESULT GetNativeVideoSize(int32_t* width, int32_t* height) const override {
        if (!width || !height) return E_POINTER;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT SetVideoPosition(const VideoRect* destination) override {
        if (!destination) return E_POINTER;
        // An empty rectangle, with equal edges, is accepted; only a reversed one is refused.
        if (destination->right < destination->left || destination->bottom < destination->top) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        position_ = *destination;
        // Lets TakeLatestFrame hand out the same picture again, so a new position shows even while
        // no new picture arrives, as in a pause.
        repaint_ = true;
        return S_OK;
    }
    HRESULT GetVideoPosition(VideoRect* destination) const override {
        if (!destination) return E_POINTER;
        std::lock_guard lock(mutex_);
        *destination = position_;
        return S_OK;
    }
    HRESULT RepaintVideo() override {
        std::lock_guard lock(mutex_);
        repaint_ = true;
        return S_OK;
    }
    HRESULT GetCurrentImage(std::vector<uint8_t>* bgra, int32_t* width, int32_t* height) override {
        if (!bgra || !width || !height) return E_POINTER;
        std::lock_guard lock(mutex_);
        // The serial goes up with each published picture, so zero means that none has been shown
        // yet.
        if (serial_ == 0) return MF_E_NOT_FOUND;
        const size_t row = size_t(frameWidth_) * 4;
        // Read once, so that the row order and the sign of the height agree even if the switch
        // changes during the copy.
        const bool topDown = imageTopDown;
        bgra->resize(row * size_t(frameHeight_));
        for (int32_t y = 0; y < frameHeight_; ++y) {
            const uint8_t* src = frame_.data() + row * size_t(y);
            // Bottom-up unless switched: with a height of 3, source row 0 lands in row 2 and
            // source row 2 in row 0.
            uint8_t* dst = bgra->data() + row * size_t(topDown ? y : frameHeight_ - 1 - y);
            for (size_t x = 0; x < row; x += 4) {
                // RGBA becomes BGRA: bytes 0 and 2 trade places, green and alpha stay.
                dst[x] = src[x + 2];
                dst[x + 1] = src[x + 1];
                dst[x + 2] = src[x];
                dst[x + 3] = src[x + 3];
            }
        }
        *width = frameWidth_;
        *height = topDown ? -frameHeight_ : frameHeight_;
        return S_OK;
    }
    bool TakeLatestFrame(uint64_t* serial, std::vector<uint8_t>* rgba, int32_t* width, int32_t* height) override {
        if (!serial || !rgba || !width || !height) return false;
        std::lock_guard lock(mutex_);
        // The caller keeps the serial it saw last and gets a picture only when that differs or a
        // repaint is due. The repaint flag is shared, so the first caller to take the picture uses
        // it up.
        if (serial_ == 0 || (serial_ == *serial && !repaint_)) return false;
        *rgba = frame_;
        *width = frameWidth_;
        *height = frameHeight_;
        *serial = serial_;
        repaint_ = false;
        return true;
    }

    // Decode thread: the picture due now (RGBA, top row first); swaps buffers.
    void publish(std::vector<uint8_t>& rgba, int32_t width, int32_t height) {
        std::lock_guard lock(mutex_);
        // Swapping leaves the previous picture's buffer with the decode thread, which fills it
        // again for the next one, so no pixels are copied under the lock.
        frame_.swap(rgba);
        frameWidth_ = width;
        frameHeight_ = height;
        ++serial_;
    }

private:
    const int32_t width_, height_;
    mutable std::mutex mutex_;
    VideoRect position_;
    bool repaint_ = false;
    std::vector<uint8_t> frame_;
    int32_t frameWidth_ = 0, frameHeight_ = 0;
    uint64_t serial_ = 0;
};

// What the session found in the file.
struct Streams {
    std::unique_ptr<detail::OpenedContainer> container;
    // Stream indexes in the container; -1 means there is none to play.
    int video = -1;
    int audio = -1;
    int64_t origin = 0;  // the container's start time, 100-ns units
};

// On success the caller owns the decoder and frees it with avcodec_free_context. On failure
// nothing is left allocated, and a pointer that was null on entry is null again, which the
// pipeline uses as its test for a stream that plays.
HRESULT OpenDecoder(const AVStream* stream, AVCodecContext** decoder) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return MF_E_INVALIDMEDIATYPE;
    *decoder = avcodec_alloc_context3(codec);
    if (!*decoder) return E_OUTOFMEMORY;
    (*decoder)->thread_count = 1;
    if (avcodec_parameters_to_context(*decoder, stream->codecpar) < 0 || avcodec_open2(*decoder, codec, nullptr) < 0) {
        avcodec_free_context(decoder);
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

// One run through the file from its start: the demux thread, the decode
// thread, the voice and the clock. Made paused; destroying it joins its
// threads.
class Pipeline {
public:
    using EndCallback = std::function<void()>;

    Pipeline(Streams streams, DisplayControl* display, float volume, EndCallback onEnd)
        : s_(std::move(streams)), display_(display), onEnd_(std::move(onEnd)) {
        AVFormatContext* format = s_.container->format();
        // A stream whose decoder does not open is left out and the rest of the file still plays.
        if (s_.video >= 0 && Failed(OpenDecoder(format->streams[s_.video], &video_))) s_.video = -1;
        if (s_.audio >= 0 && Succeeded(OpenDecoder(format->streams[s_.audio], &audio_))) openVoice(volume);
        if (!voice_) avcodec_free_context(&audio_);  // without an output the audio is not decoded
        frame_ = av_frame_alloc();
        if (!frame_) {  // nothing can be decoded: the run ends at once
            avcodec_free_context(&video_);
            avcodec_free_context(&audio_);
        }
        // Dropped streams are discarded in the demuxer, so their packets do not have to be read
        // only to be thrown away.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard =
                (int(i) == s_.video && video_) || (int(i) == s_.audio && audio_) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        // The threads start last because they use the decoders, the voice and the frame without a
        // lock. They run even while the clock is paused, so packets, audio and the first picture
        // are ready early.
        demuxThread_ = std::thread([this] { demuxLoop(); });
        decodeThread_ = std::thread([this] { decodeLoop(); });
    }

    ~Pipeline() {
        {
            // Setting the flag under the mutex keeps a thread from checking it, missing the
            // notification and then going to sleep.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        demuxThread_.join();
        decodeThread_.join();
        // The order matters: the voice reads straight from audioBuffers_, so it has to go before
        // they are cleared. The container is closed later still, with s_, when neither thread nor
        // decoder can use it.
        if (voice_) voice_->DestroyVoice();
        engine_.reset();
        audioBuffers_.clear();
        sws_freeContext(scaler_);
        swr_free(&resampler_);
        av_frame_free(&frame_);
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
    }

    void setRunning(bool running) {
        std::lock_guard lock(clockMutex_);
        // A run that reached its end cannot be set going again; Session::Start makes a new one
        // instead.
        if (running == running_ || (running && ended_)) return;
        const int64_t now = MonotonicNs();
        // The time is read under the old state and becomes the new anchor. On resuming, this moves
        // anchorNs_ past the pause, which would otherwise count as time played.
        anchorTime_ = clockLocked(now);
        anchorNs_ = now;
        running_ = running;
        if (voice_) running ? voice_->Start() : voice_->Stop();
    }

    // The presentation clock: the audio voice's position while it has audio
    // queued, otherwise the monotonic clock from the last reading. It never
    // goes back.
    int64_t clock() const {
        std::lock_guard lock(clockMutex_);
        return clockLocked(MonotonicNs());
    }

    void setVolume(float volume) {
        if (voice_) voice_->SetVolume(volume);
    }

private:
    void openVoice(float volume) {
        engine_ = au::AudioEngine::Create();
        au::MasteringVoice* master = nullptr;
        au::WaveFormat format;
        format.channels = 2;
        format.samplesPerSec = au::kDeviceRate;
        // Two channels of 2 bytes make a 4-byte sample frame, the same layout submitAudio
        // produces.
        format.blockAlign = 4;
        format.avgBytesPerSec = au::kDeviceRate * 4;
        format.bitsPerSample = 16;
        if (!engine_ || engine_->CreateMasteringVoice(&master) != au::kOk ||
            engine_->CreateSourceVoice(&voice_, &format, 0, 1.0f, nullptr) != au::kOk) {
            // No output device: the video plays on the monotonic clock.
            voice_ = nullptr;
            engine_.reset();
            return;
        }
        voice_->SetVolume(volume);
    }

    // Needs clockMutex_. Each reading while running moves the anchor, so when the audio runs dry
    // the monotonic clock carries on from the last audio time: after a reading of 30,000,000
    // units, a call 20 ms later adds 20,000,000 ns / 100 and gives 30,200,000.
    int64_t clockLocked(int64_t now) const {
        int64_t t = anchorTime_;
        if (running_) {
            t += (now - anchorNs_) / 100;
            if (voice_ && audioOriginSet_) {
                au::VoiceState state;
                voice_->GetState(&state);
                // With buffers queued the voice's position replaces the monotonic estimate. Once
                // samplesPlayed equals kDeviceRate, the time is audioOrigin_ plus 10,000,000
                // units, one second.
                if (state.buffersQueued > 0)
                    t = std::max(last_, audioOrigin_ + int64_t(state.samplesPlayed) * kUnitsPerSecond / au::kDeviceRate);
            }
            // A voice that lags behind the earlier estimate holds the clock still until it catches
            // up, rather than turning it back.
            t = std::max(t, last_);
            anchorTime_ = t;
            anchorNs_ = now;
        }
        last_ = t;
        return t;
    }

    // The need is judged per stream but the cap over both: with 40 video and 10 audio packets
    // waiting, reading goes on for the sake of the audio, until the total reaches 1024. Called
    // with mutex_ held.
    bool needsPackets() const {
        const size_t total = videoQueue_.packets.size() + audioQueue_.packets.size();
        if (total >= kPacketCap) return false;
        return (video_ && videoQueue_.packets.size() < kPacketsAhead) ||
               (audio_ && audioQueue_.packets.size() < kPacketsAhead);
    }

    void demuxLoop() {
        AVFormatContext* format = s_.container->format();
        AVPacket* packet = av_packet_alloc();
        std::unique_lock lock(mutex_);
        while (packet && !quit_) {
            wake_.wait(lock, [&] { return quit_ || needsPackets(); });
            if (quit_) break;
            // Reading can block on the file, so the lock is dropped to let the decode thread go on
            // with the packets already queued.
            lock.unlock();
            const int read = av_read_frame(format, packet);
            lock.lock();
            if (read == AVERROR(EAGAIN)) continue;
            // A read error ends the run the same way as the end of the file: what is queued still
            // plays.
            if (read < 0) break;
            PacketQueue* queue = packet->stream_index == s_.video && video_   ? &videoQueue_
                                 : packet->stream_index == s_.audio && audio_ ? &audioQueue_
                                                                              : nullptr;
            if (queue) {
                // The clone is a separate reference owned by the queue, which leaves the loop free
                // to reuse its own packet. A clone that could not be allocated is taken out again,
                // so the queue never holds null.
                queue->packets.push_back(av_packet_clone(packet));
                if (!queue->packets.back()) queue->packets.pop_back();
            }
            av_packet_unref(packet);
            wake_.notify_all();
        }
        // Also reached when no packet could be allocated. Without this flag nextFrame would wait
        // for ever for more input and the end would not be reported.
        demuxEnded_ = true;
        lock.unlock();
        wake_.notify_all();
        av_packet_free(&packet);
    }

    // The next frame of a decoder: 1 got one, 0 needs a packet that is not
    // there yet, -1 the decoder is done. Called with the lock held; decodes
    // without it.
    int nextFrame(std::unique_lock<std::mutex>& lock, AVCodecContext* decoder, PacketQueue& queue, bool& flushed) {
        // Asks for a frame first and feeds a packet only when the decoder wants one, since one
        // packet can give several frames or none. The decoder and frame_ belong to the decode
        // thread, so only the queue and the flags need the lock.
        for (;;) {
            lock.unlock();
            const int received = avcodec_receive_frame(decoder, frame_);
            lock.lock();
            if (received == 0) return 1;
            if (received != AVERROR(EAGAIN)) return -1;
            // The drain has begun and there is no input left to give, so a decoder that still asks
            // for some counts as done.
            if (flushed) return -1;
            AVPacket* p = queue.pop();
            // An empty queue means the end only once the demux thread has stopped; until then the
            // caller tries again later.
            if (!p && !demuxEnded_) return 0;
            wake_.notify_all();  // room for the demux thread
            lock.unlock();
            // A damaged packet is skipped; no packet at the end drains the decoder.
            avcodec_send_packet(decoder, p);
            if (!p) flushed = true;
            av_packet_free(&p);
            lock.lock();
        }
    }

    // Submits the decoded audio frame to the voice as 16-bit stereo at the
    // device's rate.
    void submitAudio() {
        // A local copy of the frame's layout; each path below either releases it or passes it on
        // to resamplerLayout_.
        AVChannelLayout layout{};
        if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame_->ch_layout.nb_channels <= 0) {
            if (frame_->ch_layout.nb_channels <= 0) return;
            // The frame tells only how many channels it has, so the usual layout for that count is
            // assumed: two become stereo.
            av_channel_layout_default(&layout, frame_->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&layout, &frame_->ch_layout) < 0) {
            return;
        }
        if (frame_->sample_rate <= 0) {
            av_channel_layout_uninit(&layout);
            return;
        }
        // The converter is kept from frame to frame and rebuilt when the input changes, for
        // example from 44100 to 48000 Hz midway. If the rebuild fails, resampler_ is null, this
        // frame is dropped and the next one tries again.
        if (!resampler_ || resamplerFormat_ != frame_->format || resamplerRate_ != frame_->sample_rate ||
            av_channel_layout_compare(&resamplerLayout_, &layout) != 0) {
            swr_free(&resampler_);
            av_channel_layout_uninit(&resamplerLayout_);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, int(au::kDeviceRate), &layout,
                                    AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler_) < 0) {
                swr_free(&resampler_);
                av_channel_layout_uninit(&layout);
                return;
            }
            // Takes over the copy and whatever it owns, so it must not be released here; the other
            // branch releases its own.
            resamplerLayout_ = layout;
            resamplerFormat_ = frame_->format;
            resamplerRate_ = frame_->sample_rate;
        } else {
            av_channel_layout_uninit(&layout);
        }
        // An upper bound that includes samples the converter still holds from earlier frames. The
        // buffer is cut down to the real count after the conversion.
        const int frames = swr_get_out_samples(resampler_, frame_->nb_samples);
        if (frames <= 0) return;
        std::vector<int16_t> samples(size_t(frames) * 2);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int converted = swr_convert(resampler_, out, frames, const_cast<const uint8_t**>(frame_->extended_data),
                                          frame_->nb_samples);
        if (converted <= 0) return;
        samples.resize(size_t(converted) * 2);
        // Only the first converted frame sets the origin; from there the clock counts the samples
        // played. The origin is relative to the container's start time, as the picture times are,
        // which keeps the two in step.
        if (!audioOriginSet_) {
            const int64_t pts = frame_->best_effort_timestamp;
            const AVRational base = s_.container->format()->streams[s_.audio]->time_base;
            std::lock_guard clockLock(clockMutex_);
            audioOrigin_ = pts == AV_NOPTS_VALUE ? 0 : ToUnits(pts, base) - s_.origin;
            audioOriginSet_ = true;
        }
        // The voice is given a pointer into this vector, so the samples must stay put until it is
        // done with them. Moving the vector keeps its storage, and adding to or removing from the
        // ends of a deque leaves the other elements in place.
        audioBuffers_.push_back(std::move(samples));
        au::Buffer buffer;
        buffer.audioBytes = uint32_t(audioBuffers_.back().size() * sizeof(int16_t));
        buffer.audioData = audioBuffers_.back().data();
        if (voice_->SubmitSourceBuffer(&buffer) != au::kOk) audioBuffers_.pop_back();
    }

    // Drops the buffers the voice has finished with; the number still queued.
    uint32_t reapAudio() {
        au::VoiceState state;
        // Buffers finish in the order they were submitted, so the oldest go first: with 8 held and
        // 6 still queued, the front 2 are dropped.
        voice_->GetState(&state);
        while (audioBuffers_.size() > state.buffersQueued) audioBuffers_.pop_front();
        return state.buffersQueued;
    }

    // Converts the decoded picture into the pending RGBA picture.
    bool convertVideo() {
        const int w = frame_->width, h = frame_->height;
        // Checked for each picture, since a stream can change its size after the session approved
        // the one in its header.
        if (w <= 0 || h <= 0 || w > kMaxVideoSide || h > kMaxVideoSide) return false;
        // Returns the same scaler while size and format stay the same, and otherwise frees it and
        // makes a new one.
        scaler_ = sws_getCachedContext(scaler_, w, h, AVPixelFormat(frame_->format), w, h, AV_PIX_FMT_RGBA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        pending_.resize(size_t(w) * size_t(h) * 4);
        uint8_t* dst[4] = {pending_.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {w * 4, 0, 0, 0};
        if (sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, dst, stride) != h) return false;
        pendingWidth_ = w;
        pendingHeight_ = h;
        const int64_t pts = frame_->best_effort_timestamp;
        const AVStream* stream = s_.container->format()->streams[s_.video];
        // A picture without a timestamp takes the time of the one before, so it is due at once.
        // Example: a time of 180000 in a 1/90000 base is 20,000,000 units; with an origin of
        // 5,000,000 it is due at 15,000,000.
        pendingTime_ = pts == AV_NOPTS_VALUE ? lastVideoTime_ : ToUnits(pts, stream->time_base) - s_.origin;
        lastVideoTime_ = pendingTime_;
        return true;
    }

    // Each pass tops up the audio by at most one frame, holds at most one picture, shows it when
    // due and sleeps only if nothing was done. A picture that is not due stops video decoding but
    // not audio.
    void decodeLoop() {
        std::unique_lock lock(mutex_);
        bool audioFlushed = false, videoFlushed = false;
        // A stream that is not played counts as done from the start, so a run with no decoder at
        // all reports its end on the first pass.
        bool audioDone = !audio_, videoDone = !video_, havePending = false, reported = false;
        while (!quit_) {
            bool progress = false;
            uint32_t queued = 0;
            if (voice_) {
                lock.unlock();
                queued = reapAudio();
                lock.lock();
            }
            if (!audioDone && queued < kAudioBuffersAhead) {
                const int got = nextFrame(lock, audio_, audioQueue_, audioFlushed);
                if (got > 0) {
                    lock.unlock();
                    submitAudio();
                    // Audio and video share frame_, so its data is released before the other
                    // decoder writes to it.
                    av_frame_unref(frame_);
                    lock.lock();
                    progress = true;
                } else if (got < 0) {
                    audioDone = true;
                }
            }
            if (!videoDone && !havePending) {
                const int got = nextFrame(lock, video_, videoQueue_, videoFlushed);
                if (got > 0) {
                    lock.unlock();
                    // A picture that cannot be converted is dropped and the next one is decoded.
                    havePending = convertVideo();
                    av_frame_unref(frame_);
                    lock.lock();
                    progress = true;
                } else if (got < 0) {
                    videoDone = true;
                }
            }
            int64_t waitUnits = 50'000;  // 5 ms
            if (havePending) {
                // Takes clockMutex_ while mutex_ is held. Nothing here may take them the other way
                // round, or the threads could block each other.
                const int64_t now = clock();
                if (now >= pendingTime_) {
                    display_->publish(pending_, pendingWidth_, pendingHeight_);
                    havePending = false;
                    progress = true;
                } else {
                    // Wakes in time for the picture: one due in 20,000 units gives a wait of 2000
                    // microseconds. The wait is at least 100, so that the loop does not spin.
                    waitUnits = std::min(waitUnits, pendingTime_ - now);
                }
            }
            // The end is reached when both decoders are drained, the last picture was shown and
            // the voice has played all its buffers. An audio frame submitted in this pass leaves
            // audioDone false, so the older queued count cannot end the run too soon.
            if (!reported && audioDone && videoDone && !havePending && queued == 0) {
                reported = true;
                {
                    std::lock_guard clockLock(clockMutex_);
                    const int64_t now = MonotonicNs();
                    // Freezes the clock at the final time, so GetTime keeps giving it until the
                    // session is stopped or started again.
                    anchorTime_ = clockLocked(now);
                    anchorNs_ = now;
                    running_ = false;
                    ended_ = true;
                }
                // The callback runs on this thread, without the lock, so that the demux thread and
                // other callers are not held up by what the sink does.
                lock.unlock();
                onEnd_();
                lock.lock();
                continue;
            }
            if (!progress && !quit_)
                wake_.wait_for(lock, std::chrono::microseconds(std::max<int64_t>(waitUnits / 10, 100)));
        }
    }

    Streams s_;
    // Null when the session has no video; it is used only once a picture is pending, which takes a
    // video stream. The session owns it, so it outlasts every run.
    DisplayControl* display_;
    EndCallback onEnd_;

    // Decoders and conversion: the decode thread's own (made before it starts).
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVChannelLayout resamplerLayout_{};
    int resamplerFormat_ = -1, resamplerRate_ = 0;
    std::vector<uint8_t> pending_;
    int32_t pendingWidth_ = 0, pendingHeight_ = 0;
    int64_t pendingTime_ = 0, lastVideoTime_ = 0;
    std::deque<std::vector<int16_t>> audioBuffers_;

    std::unique_ptr<au::AudioEngine> engine_;
    au::SourceVoice* voice_ = nullptr;

    // The packet queues and the end flags.
    std::mutex mutex_;
    // Serves both directions: the demux thread waits on it for room, the decode thread for packets
    // or the next due time.
    std::condition_variable wake_;
    PacketQueue videoQueue_, audioQueue_;
    bool demuxEnded_ = false;
    bool quit_ = false;

    // The clock.
    mutable std::mutex clockMutex_;
    bool running_ = false;
    bool ended_ = false;
    // The clock was anchorTime_ at the monotonic time anchorNs_; last_ is the latest value given
    // out and the floor for the next. They are mutable because reading the clock moves them.
    mutable int64_t anchorTime_ = 0, anchorNs_ = 0, last_ = 0;
    int64_t audioOrigin_ = 0;
    bool audioOriginSet_ = false;

    std::thread demuxThread_, decodeThread_;
};

// Named ahead because Volume calls back into the session; the two Volume methods that do so are
// defined after it.
class Session;

// Holds level and mute apart from any run, so both survive a stop and apply to the next pipeline.
// The values are atomic and stored before applyVolume, which takes the session's lock to reach the
// voice.
class Volume final : public SimpleAudioVolume {
public:
    explicit Volume(Session* session) : session_(session) {}
    HRESULT SetMasterVolume(float level) override;
    HRESULT GetMasterVolume(float* level) const override {
        if (!level) return E_POINTER;
        *level = level_;
        return S_OK;
    }
    HRESULT SetMute(bool mute) override;
    HRESULT GetMute(bool* mute) const override {
        if (!mute) return E_POINTER;
        *mute = mute_;
        return S_OK;
    }
    float effective() const { return mute_ ? 0.0f : level_.load(); }

private:
    Session* session_;
    std::atomic<float> level_{1.0f};
    std::atomic<bool> mute_{false};
};

// Owns what outlives a run (display, volume, stream choice) and at most one Pipeline. mutex_
// guards pipeline_; ended_, closed_ and run_ are atomic because they are also used without it,
// ended_ being set by the decode thread.
class Session final : public MediaSession {
public:
    Session(std::string path, SessionEventSink sink, Streams streams, int64_t duration, int32_t width, int32_t height)
        : path_(std::move(path)), sink_(std::move(sink)), streams_(std::move(streams)), duration_(duration) {
        if (streams_.video >= 0) display_ = std::make_unique<DisplayControl>(width, height);
        if (streams_.audio >= 0) volume_ = std::make_unique<Volume>(this);
    }
    ~Session() override { Shutdown(); }

    int64_t GetDuration() const override { return duration_; }
    // The session keeps ownership. Null is returned when the file has no video or the session is
    // closed.
    VideoDisplayControl* GetVideoDisplay() override { return closed_ ? nullptr : display_.get(); }
    SimpleAudioVolume* GetAudioVolume() override { return closed_ ? nullptr : volume_.get(); }

    HRESULT Start() override {
        std::lock_guard lock(mutex_);
        if (closed_) return MF_E_SHUTDOWN;
        // A paused run is resumed where it stopped; after Stop or the end, a new one starts from
        // the beginning.
        if (!pipeline_ || ended_) {
            // Joins the finished run's threads first, so its end callback cannot set ended_ again
            // after makePipeline clears it.
            pipeline_.reset();
            if (const HRESULT hr = makePipeline(); Failed(hr)) return hr;
        }
        pipeline_->setRunning(true);
        return S_OK;
    }
    HRESULT Pause() override {
        std::lock_guard lock(mutex_);
        if (closed_) return MF_E_SHUTDOWN;
        if (pipeline_) pipeline_->setRunning(false);
        return S_OK;
    }
    HRESULT Stop() override {
        std::lock_guard lock(mutex_);
        if (closed_) return MF_E_SHUTDOWN;
        // Throws the run away with its position, so GetTime gives 0 and the next Start begins at
        // the start of the file.
        pipeline_.reset();
        return S_OK;
    }
    uint64_t GetRun() const override { return run_; }
    HRESULT Close() override {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return MF_E_SHUTDOWN;
            if (closeFails) return E_FAIL;
            pipeline_.reset();
            closed_ = true;
        }
        // Sent on the caller's thread after the lock is released, so the sink can call session
        // methods that take it.
        sink_({SessionEventType::SessionClosed, S_OK});
        return S_OK;
    }
    // Ends the run like Close but sends no event, and can be called repeatedly; the destructor
    // relies on that.
    HRESULT Shutdown() override {
        std::lock_guard lock(mutex_);
        pipeline_.reset();
        closed_ = true;
        return S_OK;
    }
    HRESULT GetTime(int64_t* time) const override {
        if (!time) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (closed_) return MF_E_SHUTDOWN;
        *time = pipeline_ ? pipeline_->clock() : 0;
        return S_OK;
    }

    void applyVolume() {
        std::lock_guard lock(mutex_);
        if (pipeline_ && volume_) pipeline_->setVolume(volume_->effective());
    }

private:
    // A fresh run from the start of the file, on a container of its own.
    HRESULT makePipeline() {
        Streams streams;
        if (const HRESULT hr = detail::OpenContainer(path_, &streams.container); Failed(hr)) return hr;
        // Adding one makes -1 into 0, so a stream that is not there passes, while index 2 needs at
        // least three streams.
        if (unsigned(streams_.video + 1) > streams.container->format()->nb_streams ||
            unsigned(streams_.audio + 1) > streams.container->format()->nb_streams)
            return MF_E_INVALIDMEDIATYPE;  // the file changed under us
        streams.video = streams_.video;
        streams.audio = streams_.audio;
        streams.origin = streams_.origin;
        // Cleared before the pipeline exists, because its decode thread starts in the constructor
        // and may report the end at once.
        ended_ = false;
        // Each fresh run gets its own number, captured for its end event, so a late event can be
        // told from one of the current run. A resume keeps the number.
        const uint64_t run = ++run_;
        pipeline_ = std::make_unique<Pipeline>(std::move(streams), display_.get(),
                                               volume_ ? volume_->effective() : 1.0f, [this, run] {
                                                   // Runs on the decode thread, which Start, Stop,
                                                   // Close and Shutdown join when they drop a run, so
                                                   // they cannot finish until the sink has returned.
                                                   ended_ = true;
                                                   sink_({SessionEventType::EndOfPresentation, S_OK, run});
                                               });
        return S_OK;
    }

    const std::string path_;
    const SessionEventSink sink_;
    const Streams streams_;
    const int64_t duration_;
    std::unique_ptr<DisplayControl> display_;
    std::unique_ptr<Volume> volume_;
    mutable std::mutex mutex_;
    std::unique_ptr<Pipeline> pipeline_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> run_{0};
};

HRESULT Volume::SetMasterVolume(float level) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    level_ = level;
    session_->applyVolume();
    return S_OK;
}

HRESULT Volume::SetMute(bool mute) {
    mute_ = mute;
    session_->applyVolume();
    return S_OK;
}

}  // namespace

HRESULT MFCreatePlayerSession(const std::string& path, SessionEventSink sink, std::unique_ptr<MediaSession>* session) {
    if (!session || !sink) return E_POINTER;
    if (!IsStarted()) return MF_E_NOT_INITIALIZED;
    if (!ffmpeg::Load()) return E_FAIL;
    Streams streams;
    if (const HRESULT hr = detail::OpenContainer(path, &streams.container); Failed(hr)) return hr;
    const AVFormatContext* format = streams.container->format();
    int32_t width = 0, height = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        // A stream without a decoder is passed over, so a later one that can be decoded may still
        // be chosen.
        if (!avcodec_find_decoder(p->codec_id)) continue;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && streams.video < 0 && p->width > 0 && p->height > 0 &&
            p->width <= kMaxVideoSide && p->height <= kMaxVideoSide) {
            streams.video = int(i);
            width = p->width;
            height = p->height;
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && streams.audio < 0 && p->sample_rate > 0 &&
                   p->ch_layout.nb_channels > 0) {
            streams.audio = int(i);
        }
    }
    if (streams.video < 0 && streams.audio < 0) return MF_E_INVALIDMEDIATYPE;
    // FFmpeg gives container times in microseconds: a start of 1,400,000 becomes 14,000,000 units.
    // Without a start time the origin stays 0.
    if (format->start_time != AV_NOPTS_VALUE) streams.origin = format->start_time * 10;
    // An unknown or non-positive duration is reported as 0.
    const int64_t duration = format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration * 10 : 0;
    // The container is opened anew for each run; this one only told what is in it.
    streams.container.reset();
    // The session takes the original sink, so a copy is kept to send the first event. That event
    // goes out on the caller's thread once *session is filled in.
    const SessionEventSink notify = sink;
    *session = std::make_unique<Session>(path, std::move(sink), std::move(streams), duration, width, height);
    // The topology is resolved at once; the event tells the caller so, as the
    // platform's would.
    notify({SessionEventType::TopologyReady, S_OK});
    return S_OK;
}

void SetSessionCloseFailsForTesting(bool fails) { closeFails = fails; }
void SetCurrentImageTopDownForTesting(bool topDown) { imageTopDown = topDown; }
void SetPlayerClockForTesting(std::function<int64_t()> nanoseconds) {
    // Flag and function change under one lock. A thread that sees the flag early waits here for
    // the function, and an empty function brings back the steady clock.
    std::lock_guard lock(clockSeamMutex);
    clockSeamSet = bool(nanoseconds);
    clockSeam = std::move(nanoseconds);
}

}  // namespace pex::platform::media
