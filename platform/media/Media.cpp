/*
 * Decodes the audio of a byte stream or file to interleaved 16-bit PCM, reads a file's tags and
 * properties, and reports which audio encoders can be used. A path becomes a byte stream, which a
 * Demuxer wraps in FFmpeg's I/O callbacks; source reader, property query and player container all
 * build on that. With a source reader, SetPcm16Output has to succeed before ReadSample, which then
 * takes one decoded frame per call and converts it. FFmpeg's functions are reached through
 * pointers that are null until loaded, so each entry point that needs them loads them first.
 */
#include "platform/media/Media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/CharacterSet.hpp"
#include "platform/media/MediaDetail.hpp"

#include "platform/media/FFmpegCalls.hpp"

namespace pex::platform::media {

namespace {

// ---- start-up ----

std::mutex startupMutex;
// Counts MFStartup calls not yet matched by MFShutdown, guarded by startupMutex: after two
// startups, one shutdown still leaves the layer started.
int32_t startupCount = 0;
std::atomic<bool> startupFails{false};

bool Started() {
    std::lock_guard lock(startupMutex);
    return startupCount > 0;
}

// ---- byte streams ----

// A regular file opened by this layer.
class FileByteStream final : public IByteStream {
public:
    // Takes over the descriptor and closes it on destruction. The size is the one measured at
    // opening and is not refreshed.
    explicit FileByteStream(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileByteStream() override { ::close(fd_); }

    HRESULT GetCapabilities(uint32_t* capabilities) override {
        if (!capabilities) return E_POINTER;
        *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
        return S_OK;
    }
    HRESULT GetLength(uint64_t* length) override {
        if (!length) return E_POINTER;
        *length = size_;
        return S_OK;
    }
    HRESULT Read(uint8_t* buffer, uint32_t count, uint32_t* read) override {
        if (!buffer || !read) return E_POINTER;
        *read = 0;
        // pread is given its own offset and may return less than asked, so the loop goes on until
        // the request is filled or the file ends. A short count with S_OK therefore means the end
        // of the file, and a failure leaves position_ where it was.
        while (*read < count) {
            const ssize_t n = ::pread(fd_, buffer + *read, count - *read, off_t(position_ + *read));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return E_FAIL;
            if (n == 0) break;
            *read += uint32_t(n);
        }
        position_ += *read;
        return S_OK;
    }
    HRESULT Seek(SeekOrigin origin, int64_t offset, uint32_t, uint64_t* position) override {
        int64_t base = 0;
        if (origin == SeekOrigin::Current) base = int64_t(position_);
        else if (origin != SeekOrigin::Begin) return E_INVALIDARG;
        // The target is kept within 0 and the file size instead of being refused: with position
        // 100 in a file of 1000 bytes, a step of -150 ends at 0 and one of 5000 at 1000.
        int64_t target = offset < -base ? 0 : base + offset;
        target = std::min<int64_t>(target, int64_t(size_));
        position_ = uint64_t(target);
        if (position) *position = position_;
        return S_OK;
    }

private:
    int fd_;
    uint64_t size_;
    uint64_t position_ = 0;
};

}  // namespace

HRESULT detail::OpenFile(const std::string& path, std::shared_ptr<IByteStream>* stream) {
    if (path.empty() || path.find('\0') != std::string::npos) return E_FILE_NOT_FOUND;
    // Non-blocking so that opening a FIFO cannot wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == EACCES ? E_ACCESSDENIED : E_FILE_NOT_FOUND;
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    *stream = std::make_shared<FileByteStream>(fd, uint64_t(st.st_size));
    return S_OK;
}

namespace {

// ---- FFmpeg over a byte stream ----

constexpr int IoBufferSize = 64 * 1024;

// FFmpeg's read callback. The byte stream signals its end by a successful read of 0 bytes, which
// FFmpeg expects as AVERROR_EOF; a failed read becomes EIO, the code nextFrame looks for to tell
// an I/O error from the end.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* stream = static_cast<IByteStream*>(opaque);
    uint32_t read = 0;
    if (size <= 0) return 0;
    if (Failed(stream->Read(buffer, uint32_t(size), &read))) return AVERROR(EIO);
    return read == 0 ? AVERROR_EOF : int(read);
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
    auto* stream = static_cast<IByteStream*>(opaque);
    // AVSEEK_FORCE is only a hint added to whence; it has to go before the comparisons below can
    // match.
    whence &= ~AVSEEK_FORCE;
    // A question about the size, not a move: the stream's position stays as it is.
    if (whence == AVSEEK_SIZE) {
        uint64_t length = 0;
        if (Failed(stream->GetLength(&length))) return AVERROR(EIO);
        return int64_t(length);
    }
    uint64_t position = 0;
    HRESULT hr;
    if (whence == SEEK_SET) {
        if (offset < 0) return AVERROR(EINVAL);
        hr = stream->Seek(SeekOrigin::Begin, offset, 0, &position);
    } else if (whence == SEEK_CUR) {
        hr = stream->Seek(SeekOrigin::Current, offset, 0, &position);
    } else if (whence == SEEK_END) {
        uint64_t length = 0;
        if (Failed(stream->GetLength(&length))) return AVERROR(EIO);
        // The stream is only asked to seek from its beginning or its current position, so a seek
        // from the end is turned into an absolute one: length 1000 and offset -200 give 800.
        const int64_t target = int64_t(length) + offset;
        if (target < 0) return AVERROR(EINVAL);
        hr = stream->Seek(SeekOrigin::Begin, target, 0, &position);
    } else {
        return AVERROR(EINVAL);
    }
    return Failed(hr) ? AVERROR(EIO) : int64_t(position);
}

// Demuxers may not open anything beyond the stream they were given.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// An opened container over a byte stream.
struct Demuxer {
    // Shared ownership keeps the stream alive while the I/O context below uses it as a bare
    // pointer.
    std::shared_ptr<IByteStream> stream;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    ~Demuxer() {
        // The container goes first, as it still refers to the I/O context. With custom I/O,
        // avformat_close_input leaves that context alone, so it is freed here, together with the
        // buffer it holds now, which FFmpeg may have exchanged for another.
        if (format) avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Attaches the stream and probes the container. A failure may leave some members set; the
    // destructor releases whatever exists, so callers simply drop the object.
    HRESULT open(std::shared_ptr<IByteStream> source) {
        stream = std::move(source);
        uint32_t capabilities = 0;
        if (Failed(stream->GetCapabilities(&capabilities))) return E_HANDLE;
        const uint32_t needed = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
        if ((capabilities & needed) != needed) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        uint64_t position = 0;
        // The caller may have read from the stream already; probing has to see the container from
        // its first byte.
        if (Failed(stream->Seek(SeekOrigin::Begin, 0, 0, &position))) return E_FAIL;

        auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferSize));
        if (!buffer) return E_OUTOFMEMORY;
        io = avio_alloc_context(buffer, IoBufferSize, 0, stream.get(), ReadPacket, nullptr, SeekStream);
        if (!io) {
            // Without a context nobody owns the buffer yet; once the context exists, the
            // destructor frees it.
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        format = avformat_alloc_context();
        if (!format) return E_OUTOFMEMORY;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = RefuseNestedOpen;
        // Nested demuxers (concat lists, playlists) get a context of their own
        // that keeps only the protocol list: a list that names no protocol
        // stops them from opening anything.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        const int opened = avformat_open_input(&format, "", nullptr, &options);
        // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
        // whether the open worked or not.
        av_dict_free(&options);
        if (opened < 0) {
            format = nullptr;  // freed by avformat_open_input
            return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        }
        // Some containers do not carry the full codec parameters in their header; this reads ahead
        // into the packets to complete them before anyone looks at channels or sample rate.
        if (avformat_find_stream_info(format, nullptr) < 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        return S_OK;
    }

    // The first audio stream in container order, or -1 when there is none. The source reader and
    // the property query both use it, so they speak of the same stream.
    int firstAudioStream() const {
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
        return -1;
    }
};

}  // namespace

HRESULT MFStartup(uint32_t version, uint32_t) {
    if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
    if (startupFails) return E_FAIL;
    std::lock_guard lock(startupMutex);
    ++startupCount;
    return S_OK;
}

HRESULT MFShutdown() {
    std::lock_guard lock(startupMutex);
    // A shutdown without a matching startup is ignored, which keeps the count from going negative
    // and swallowing a later startup.
    if (startupCount > 0) --startupCount;
    return S_OK;
}

bool IsStarted() { return Started(); }

void SetStartupFailsForTesting(bool fails) { startupFails = fails; }

// ---- source reader ----

struct SourceReader::Impl {
    Demuxer demuxer;
    int streamIndex = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AudioMediaType current;
    // The layout and format the resampler was made for.
    AVChannelLayout resamplerLayout{};
    int resamplerFormat = -1;
    int resamplerRate = 0;
    bool draining = false;
    bool ended = false;
    // Vorbis in Ogg: whether the first packet is still to come, and the frames
    // the demuxer's end trimming is too large by.
    bool vorbisInOgg = false;
    bool firstPacket = true;
    int64_t extraEndTrim = 0;

    // Runs before the demuxer member is destroyed, so the decoder is gone before the container.
    // The FFmpeg free functions used here accept pointers to null, which makes a reader that was
    // never configured fine to destroy.
    ~Impl() {
        swr_free(&resampler);
        av_channel_layout_uninit(&resamplerLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }

    // Mono stays mono and any other channel count is mixed to stereo: 1 gives 1, 2 gives 2, 6
    // gives 2.
    static uint32_t OutputChannels(int sourceChannels) { return sourceChannels == 1 ? 1 : 2; }

    // Picks the audio stream, opens its decoder and sets the type first reported to the caller.
    // That type comes from the container's parameters; ReadSample corrects it when the decoded
    // frames turn out different.
    HRESULT configure() {
        // With a decoder in place a repeated call changes nothing, so decoding already under way
        // is not reset.
        if (decoder) return S_OK;
        streamIndex = demuxer.firstAudioStream();
        if (streamIndex < 0) return MF_E_INVALIDSTREAMNUMBER;
        AVFormatContext* format = demuxer.format;
        // Lets the demuxer drop packets of the other streams, such as cover art or video, instead
        // of returning them.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec || parameters->ch_layout.nb_channels <= 0 || parameters->sample_rate <= 0)
            return MF_E_INVALIDMEDIATYPE;
        decoder = avcodec_alloc_context3(codec);
        if (!decoder) return E_OUTOFMEMORY;
        if (avcodec_parameters_to_context(decoder, parameters) < 0 || avcodec_open2(decoder, codec, nullptr) < 0) {
            // This also nulls the pointer, so the other methods go on reporting the reader as not
            // configured.
            avcodec_free_context(&decoder);
            return MF_E_INVALIDMEDIATYPE;
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) return E_OUTOFMEMORY;
        current.channels = OutputChannels(parameters->ch_layout.nb_channels);
        current.samplesPerSecond = uint32_t(parameters->sample_rate);
        current.bitsPerSample = 16;
        vorbisInOgg = parameters->codec_id == AV_CODEC_ID_VORBIS && std::strcmp(format->iformat->name, "ogg") == 0;
        return S_OK;
    }

    // The first Vorbis packet yields no samples. When a stream's first audio
    // page is also its last one, the Ogg demuxer does not place that packet
    // before the stream's start (its time stamp is 0, not minus its length),
    // so the end trimming it derives from the last granule position is too
    // large by that packet's length and real frames are cut off the end.
    // Such a short stream gets the trimming the granule position means.
    void correctVorbisEndTrim(AVPacket* p) {
        // Only the first packet can show the misplaced start, by a time stamp of 0; its duration
        // is remembered until a packet with end trimming arrives.
        if (firstPacket) {
            firstPacket = false;
            if (p->pts == 0 && p->duration > 0) extraEndTrim = p->duration;
        }
        if (extraEndTrim == 0) return;
        size_t size = 0;
        uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
        // The trimming is held in bytes 4 to 7, so shorter side data cannot be used.
        if (!skip || size < 8) return;
        // le32 frames to skip at the start, le32 frames to discard at the end
        const uint32_t discard = uint32_t(skip[4]) | uint32_t(skip[5]) << 8 | uint32_t(skip[6]) << 16 |
                                 uint32_t(skip[7]) << 24;
        if (discard == 0) return;
        // With 1000 frames to discard and a first packet of 128, 872 remain. A correction larger
        // than the trimming gives 0 and does not wrap around.
        const uint32_t corrected = uint32_t(std::max<int64_t>(0, int64_t(discard) - extraEndTrim));
        // Written back in place in the same little-endian order, because the decoder reads this
        // side data when the packet is sent to it.
        for (int i = 0; i < 4; ++i) skip[4 + i] = uint8_t(corrected >> (8 * i));
        // The correction is applied once; later packets pass unchanged.
        extraEndTrim = 0;
    }

    // Converts the decoded frame into interleaved s16 at its own rate.
    HRESULT convert(std::vector<uint8_t>* pcm) {
        AVChannelLayout layout{};
        // Some sources give only a channel count and no speaker order; the default layout for that
        // count stands in, since the resampler needs one to mix down.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
            if (frame->ch_layout.nb_channels <= 0) return MF_E_INVALIDMEDIATYPE;
            av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
            return E_OUTOFMEMORY;
        }
        const uint32_t channels = OutputChannels(layout.nb_channels);
        // The resampler is kept while the input format, rate and layout stay the same and rebuilt
        // when one of them changes in the middle of the stream.
        if (!resampler || resamplerFormat != frame->format || resamplerRate != frame->sample_rate ||
            av_channel_layout_compare(&resamplerLayout, &layout) != 0) {
            swr_free(&resampler);
            av_channel_layout_uninit(&resamplerLayout);
            AVChannelLayout out{};
            av_channel_layout_default(&out, int(channels));
            // Input and output rate are equal, so only the sample format and the channel layout
            // are converted.
            const int made = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                                 AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&out);
            if (made < 0 || swr_init(resampler) < 0) {
                // Leaves no half-made resampler behind: the null pointer makes the next frame
                // build a new one.
                swr_free(&resampler);
                av_channel_layout_uninit(&layout);
                return MF_E_INVALIDMEDIATYPE;
            }
            resamplerLayout = layout;  // takes ownership
            resamplerFormat = frame->format;
            resamplerRate = frame->sample_rate;
        } else {
            // On this branch nothing took over the copied layout, so it is released here.
            av_channel_layout_uninit(&layout);
        }
        // An upper bound, not the exact count. For 1024 stereo frames the buffer gets 1024 * 2 * 2
        // = 4096 bytes, and it is cut to the frames really converted afterwards.
        const int frames = swr_get_out_samples(resampler, frame->nb_samples);
        if (frames < 0) return E_FAIL;
        pcm->resize(size_t(frames) * channels * 2);
        uint8_t* out[1] = {pcm->data()};
        const int converted = swr_convert(resampler, out, frames, const_cast<const uint8_t**>(frame->extended_data),
                                          frame->nb_samples);
        if (converted < 0) return E_FAIL;
        pcm->resize(size_t(converted) * channels * 2);
        return S_OK;
    }

    // The next decoded frame (`got` false at the end of the stream). A packet
    // or frame the decoder cannot use is skipped, as playback skips a damaged
    // frame; a failing read of the byte stream is an error.
    HRESULT nextFrame(bool* got) {
        *got = false;
        // The decoder is asked for a frame before it is fed, because one packet may hold several
        // frames. Only when it has none to give is another packet read and sent.
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                *got = true;
                return S_OK;
            }
            // While draining, no more input will come, so any result but a frame ends the stream.
            // Before that, other codes, a decoding error included, lead to the next packet.
            if (received == AVERROR_EOF || draining) return S_OK;
            const int read = av_read_frame(demuxer.format, packet);
            // EIO is how ReadPacket reports a failing byte stream. Other negative results, the
            // normal end among them, start the draining below.
            if (read == AVERROR(EIO)) return E_FAIL;
            if (read < 0) {
                draining = true;
                // A null packet tells the decoder that the input is over, so that it hands out the
                // frames it still holds back.
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex) {
                if (vorbisInOgg) correctVorbisEndTrim(packet);
                // The result is not looked at: a packet the decoder rejects is dropped and the
                // loop reads the next one.
                avcodec_send_packet(decoder, packet);
            }
            av_packet_unref(packet);
        }
    }
};

SourceReader::SourceReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SourceReader::~SourceReader() = default;

HRESULT SourceReader::SetPcm16Output() { return impl_->configure(); }

// Gives the type of the latest sample, or the container's claim before the first one. It fails
// until SetPcm16Output has set up a decoder.
HRESULT SourceReader::GetCurrentMediaType(AudioMediaType* type) const {
    if (!type) return E_POINTER;
    if (!impl_->decoder) return MF_E_INVALIDMEDIATYPE;
    *type = impl_->current;
    return S_OK;
}

HRESULT SourceReader::ReadSample(uint32_t* flags, std::vector<uint8_t>* pcm, bool* hasSample) {
    if (!flags || !pcm || !hasSample) return E_POINTER;
    *flags = 0;
    *hasSample = false;
    pcm->clear();
    Impl& impl = *impl_;
    if (!impl.decoder) return MF_E_INVALIDMEDIATYPE;
    // Once the end was reached, each further call reports it again without touching the decoder.
    if (impl.ended) {
        *flags = MF_SOURCE_READERF_ENDOFSTREAM;
        return S_OK;
    }
    bool got = false;
    if (const HRESULT hr = impl.nextFrame(&got); Failed(hr)) {
        *flags = MF_SOURCE_READERF_ERROR;
        return hr;
    }
    if (!got) {
        impl.ended = true;
        *flags = MF_SOURCE_READERF_ENDOFSTREAM;
        return S_OK;
    }
    const uint32_t channels = Impl::OutputChannels(impl.frame->ch_layout.nb_channels);
    if (impl.frame->sample_rate <= 0) {
        av_frame_unref(impl.frame);
        *flags = MF_SOURCE_READERF_ERROR;
        return MF_E_INVALIDMEDIATYPE;
    }
    // The new type is stored and flagged in the same call that returns the first sample in it, so
    // a caller has to look at the flag before using the bytes.
    if (channels != impl.current.channels || uint32_t(impl.frame->sample_rate) != impl.current.samplesPerSecond) {
        impl.current.channels = channels;
        impl.current.samplesPerSecond = uint32_t(impl.frame->sample_rate);
        *flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    }
    const HRESULT hr = impl.convert(pcm);
    // Only now, as convert reads the frame's data; the frame is then empty for the next receive on
    // success and failure alike.
    av_frame_unref(impl.frame);
    if (Failed(hr)) {
        *flags |= MF_SOURCE_READERF_ERROR;
        return hr;
    }
    *hasSample = true;
    return S_OK;
}

HRESULT MFCreateSourceReaderFromByteStream(std::shared_ptr<IByteStream> stream, std::unique_ptr<SourceReader>* reader) {
    if (!stream || !reader) return E_POINTER;
    if (!Started()) return MF_E_NOT_INITIALIZED;
    if (!ffmpeg::Load()) return E_FAIL;
    auto impl = std::make_unique<SourceReader::Impl>();
    // The caller's pointer is set only after the container has opened; on failure it keeps its old
    // value.
    if (const HRESULT hr = impl->demuxer.open(std::move(stream)); Failed(hr)) return hr;
    reader->reset(new SourceReader(std::move(impl)));
    return S_OK;
}

HRESULT MFCreateSourceReaderFromURL(const std::string& path, std::unique_ptr<SourceReader>* reader) {
    if (!reader) return E_POINTER;
    // Checked before the file is opened, so a missing startup is reported as such even when the
    // path is wrong too.
    if (!Started()) return MF_E_NOT_INITIALIZED;
    if (!ffmpeg::Load()) return E_FAIL;
    std::shared_ptr<IByteStream> stream;
    if (const HRESULT hr = detail::OpenFile(path, &stream); Failed(hr)) return hr;
    return MFCreateSourceReaderFromByteStream(std::move(stream), reader);
}

// ---- properties ----

namespace {

// The leading decimal number of a tag ("2016-05-01" → 2016, "3/12" → 3).
bool LeadingNumber(const char* text, uint32_t* value) {
    while (*text == ' ') ++text;
    if (*text < '0' || *text > '9') return false;
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + uint64_t(*text - '0');
        // Testing after each digit keeps the 64-bit sum far from overflowing, however long the
        // number is; "4294967296" is refused, "4294967295" accepted.
        if (n > UINT32_MAX) return false;
    }
    *value = uint32_t(n);
    return true;
}

// Looks in the container's tags first and then in the audio stream's, where Ogg files, for
// example, keep theirs. The text belongs to the open container and must be used or copied before
// that closes.
const char* FindTag(const AVFormatContext* format, int audioStream, const char* key) {
    if (const AVDictionaryEntry* e = av_dict_get(format->metadata, key, nullptr, 0)) return e->value;
    if (audioStream >= 0)
        if (const AVDictionaryEntry* e = av_dict_get(format->streams[audioStream]->metadata, key, nullptr, 0))
            return e->value;
    return nullptr;
}

}  // namespace

HRESULT GetMediaProperties(const std::string& path, std::vector<Property>* store) {
    if (!store) return E_POINTER;
    // Emptied before the first check that can fail, so an error never leaves properties of an
    // earlier file behind.
    store->clear();
    if (!Started()) return MF_E_NOT_INITIALIZED;
    if (!ffmpeg::Load()) return E_FAIL;
    std::shared_ptr<IByteStream> stream;
    if (const HRESULT hr = detail::OpenFile(path, &stream); Failed(hr)) return hr;
    Demuxer demuxer;
    if (const HRESULT hr = demuxer.open(std::move(stream)); Failed(hr)) return hr;
    const AVFormatContext* format = demuxer.format;
    const int audio = demuxer.firstAudioStream();

    // FFmpeg counts microseconds and the property 100-nanosecond units, hence the factor 10: 3
    // seconds are 3,000,000 and become 30,000,000.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        store->push_back({PropertyKey::MediaDuration, uint64_t(format->duration) * 10});
    int64_t bitrate = audio >= 0 ? format->streams[audio]->codecpar->bit_rate : 0;
    // Without a rate for the audio stream, the rate of the whole container is used, which also
    // covers its other streams.
    if (bitrate <= 0) bitrate = format->bit_rate;
    if (bitrate > 0) store->push_back({PropertyKey::AudioEncodingBitrate, uint32_t(std::min<int64_t>(bitrate, UINT32_MAX))});

    const std::pair<PropertyKey, const char*> strings[] = {
        {PropertyKey::Title, "title"},
        {PropertyKey::MusicArtist, "artist"},
        {PropertyKey::MusicAlbumTitle, "album"},
        {PropertyKey::MusicAlbumArtist, "album_artist"},
    };
    for (const auto& [key, name] : strings)
        if (const char* value = FindTag(format, audio, name))
            store->push_back({key, std::u16string(CharacterSet::FromUTF8(value))});
    const std::pair<PropertyKey, const char*> numbers[] = {
        {PropertyKey::MediaYear, "date"},
        {PropertyKey::MusicTrackNumber, "track"},
    };
    // A tag that does not begin with a number adds no property, just like an absent tag.
    for (const auto& [key, name] : numbers) {
        uint32_t value = 0;
        if (const char* text = FindTag(format, audio, name); text && LeadingNumber(text, &value))
            store->push_back({key, value});
    }
    return S_OK;
}

// ---- encoders ----

namespace {
std::atomic<bool> encodersUnavailable{false};
}  // namespace

const char* detail::EncoderName(AudioSubtype subtype) {
    if (encodersUnavailable) return nullptr;
    const char* name = nullptr;
    switch (subtype) {
        case AudioSubtype::MP3: name = "libmp3lame"; break;
        case AudioSubtype::AAC: name = "aac"; break;
        case AudioSubtype::WMAudioV9: name = "wmav2"; break;
    }
    // The load has to come before the lookup, which goes through a loaded function. Null means
    // that the subtype is unknown, FFmpeg cannot be loaded, or this FFmpeg was built without the
    // encoder.
    return name && ffmpeg::Load() && avcodec_find_encoder_by_name(name) ? name : nullptr;
}

void SetEncodersUnavailableForTesting(bool unavailable) { encodersUnavailable = unavailable; }

HRESULT MFTranscodeGetAudioOutputAvailableTypes(AudioSubtype subtype, uint32_t, std::vector<AudioOutputType>* types) {
    if (!types) return E_POINTER;
    types->clear();
    if (!Started()) return MF_E_NOT_INITIALIZED;
    if (subtype != AudioSubtype::MP3 && subtype != AudioSubtype::AAC && subtype != AudioSubtype::WMAudioV9)
        return E_INVALIDARG;
    // A known subtype without an encoder is a success with an empty list; only an unknown subtype
    // is an invalid argument.
    if (!detail::EncoderName(subtype)) return S_OK;
    static constexpr uint32_t mp3Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    switch (subtype) {
        case AudioSubtype::MP3:
            // Three sample rates with 14 bit rates give 42 types. The last field is in bytes per
            // second: 320 kbit/s gives 320 / 8 * 1000 = 40000, and since the rates are multiples
            // of 8, the division loses nothing.
            for (uint32_t rate : {32000u, 44100u, 48000u})
                for (uint32_t kbps : mp3Kbps) types->push_back({subtype, rate, 2, kbps / 8 * 1000});
            break;
        case AudioSubtype::AAC:
            // Also bytes per second: 12000 is 96 kbit/s and 24000 is 192 kbit/s.
            for (uint32_t bytes : {12000u, 16000u, 20000u, 24000u}) types->push_back({subtype, 44100, 2, bytes});
            break;
        case AudioSubtype::WMAudioV9:
            types->push_back({subtype, 44100, 2, 16000});
            break;
    }
    return S_OK;
}

// ---- containers for the player ----

namespace {

// Owns the demuxer behind the pointer that format() returns, so that pointer is valid only as long
// as this object lives.
class DemuxedFile final : public detail::OpenedContainer {
public:
    AVFormatContext* format() const override { return demuxer.format; }
    Demuxer demuxer;
};

}  // namespace

// Unlike the reader and the property query, this does not ask for MFStartup first. The result is
// handed over only when the container opened.
HRESULT detail::OpenContainer(const std::string& path, std::unique_ptr<OpenedContainer>* container) {
    if (!container) return E_POINTER;
    if (!ffmpeg::Load()) return E_FAIL;
    std::shared_ptr<IByteStream> stream;
    if (const HRESULT hr = OpenFile(path, &stream); Failed(hr)) return hr;
    auto file = std::make_unique<DemuxedFile>();
    if (const HRESULT hr = file->demuxer.open(std::move(stream)); Failed(hr)) return hr;
    *container = std::move(file);
    return S_OK;
}

}  // namespace pex::platform::media
