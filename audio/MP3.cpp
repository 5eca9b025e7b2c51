/*
 * Decodes an MP3 stream from an IReader to 16-bit stereo frames with libmpg123, in two passes. The
 * first opens the reader through the read and seek callbacks and scans it for its length. The
 * second rewinds the reader and feeds its bytes to the decoder chunk by chunk, without the
 * callbacks. Handle remembers whether something is open, so the early returns clean up by
 * themselves. Decoding needs a successful init() and otherwise gives an empty result.
 */
#include "audio/MP3.hpp"

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "audio/MF.hpp"
#include "core/Logger.hpp"

namespace pex {

namespace {

std::atomic<bool> libraryUnavailable{false};

constexpr size_t ChunkSize = 64 * 1024;

// The library's handle with whatever was opened on it.
class Handle {
public:
    Handle() : handle_(mpg123_new(nullptr, nullptr)) {}
    ~Handle() {
        if (!handle_) return;
        if (opened_) mpg123_close(handle_);
        mpg123_delete(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    mpg123_handle* get() const { return handle_; }
    void setOpened(bool opened) { opened_ = opened; }

private:
    mpg123_handle* handle_;
    bool opened_ = false;
};

ssize_t ReadThunk(void* reader, void* buffer, size_t count) { return ssize_t(MP3ReadCallback(reader, buffer, count)); }
off_t SeekThunk(void* reader, off_t offset, int whence) { return off_t(MP3SeekCallback(reader, int64_t(offset), whence)); }
// The reader belongs to the caller, so there is nothing to free when the library closes it.
void NoCleanup(void*) {}

// Signed 16-bit output only, mono or stereo, at every rate the library knows.
bool SetOutputFormats(mpg123_handle* handle) {
    // Clearing comes first so that only the formats added below can be output; decodeInto() copies
    // nothing but 16-bit samples.
    if (mpg123_format_none(handle) != MPG123_OK) return false;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
    return true;
}

class CMP3 final : public IPexilMP3 {
public:
    ~CMP3() override {
        if (initialized_) mpg123_exit();
    }

    void init() override {
        if (initialized_ || libraryUnavailable) return;
        if (mpg123_init() != MPG123_OK) return;
        initialized_ = true;
        Logger::WriteLiteral(LogLevel::info, u"MP3 デコーダーは libmpg123 を使用します。");
    }

    bool isAvailable() const override { return initialized_; }

    DecodedSamples decodeSamples(IReader& reader) override {
        DecodedSamples result;
        if (!initialized_ || !decodeInto(reader, &result)) return {};
        return result;
    }

private:
    static bool decodeInto(IReader& reader, DecodedSamples* out) {
        Handle handle;
        mpg123_handle* mh = handle.get();
        if (!mh) return false;
        mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0);
        // MPG123_FLAGS replaces the whole set of flags instead of adding to it, so a flag left out
        // here is off.
        if (mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_SEEKBUFFER | MPG123_FUZZY, 0) != MPG123_OK ||
            mpg123_param(mh, MPG123_INDEX_SIZE, -1, 0) != MPG123_OK)
            return false;
        if (!SetOutputFormats(mh)) return false;
        if (mpg123_replace_reader_handle(mh, ReadThunk, SeekThunk, NoCleanup) != MPG123_OK) return false;
        if (!reader.isOpened()) return false;
        if (mpg123_open_handle(mh, &reader) != MPG123_OK) return false;
        handle.setOpened(true);
        // Runs through the whole stream so that the length is counted, not estimated. It has to be
        // read before the close, and zero or a negative error code fails the decode.
        if (mpg123_scan(mh) != MPG123_OK) return false;
        const off_t length = mpg123_length(mh);
        mpg123_close(mh);
        handle.setOpened(false);
        if (length <= 0 || mpg123_open_feed(mh) != MPG123_OK) return false;
        handle.setOpened(true);

        // The scan has moved the reader, and the chunks below must start at the first byte.
        reader.setPos(0);
        // Sized to the scanned length; a stream that turns out longer grows it.
        out->frames.assign(size_t(length) * 2, 0);
        // Counted in frames, while out->frames holds two values for each. If fewer are decoded
        // than were scanned, the rest stays zero, which is silence.
        size_t written = 0;
        std::vector<uint8_t> chunk(ChunkSize);
        // Kept across chunks, because the decoder reports the format only when it is new.
        int channels = 2;
        for (;;) {
            const int64_t got = reader.read(chunk.data(), int64_t(chunk.size()));
            // The end of the data and a failed read both stop here and keep what was decoded.
            if (got <= 0) break;
            int r = mpg123_feed(mh, chunk.data(), size_t(got));
            // Only progress continues the loop: any other code (an error, the end)
            // stops it, so a decoder that reports neither "need more" nor an
            // error cannot spin.
            while (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
                off_t frameNumber = 0;
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                r = mpg123_decode_frame(mh, &frameNumber, &audio, &bytes);
                if (r == MPG123_NEW_FORMAT) {
                    long rate = 0;
                    int encoding = 0;
                    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK ||
                        encoding != MPG123_ENC_SIGNED_16 || (channels != 1 && channels != 2))
                        return false;
                    out->samplingRate = uint32_t(std::clamp<long>(rate, 4000, 192000));
                }
                // A call that only announces a format brings no audio; the loop condition then
                // decides by r.
                if (!audio || bytes == 0) continue;
                // 1152 frames arrive as 4608 bytes in stereo or 2304 in mono.
                const size_t count = channels == 2 ? bytes / 4 : bytes / 2;
                if ((written + count) * 2 > out->frames.size()) out->frames.resize((written + count) * 2, 0);
                // Taken after the resize, which may have moved the buffer.
                int16_t* dst = out->frames.data() + written * 2;
                if (channels == 2) {
                    std::memcpy(dst, audio, count * 4);
                } else {
                    for (size_t i = 0; i < count; ++i) {
                        int16_t v;
                        std::memcpy(&v, audio + i * 2, 2);
                        dst[i * 2] = dst[i * 2 + 1] = v;
                    }
                }
                written += count;
            }
            if (r != MPG123_NEED_MORE) break;
        }
        return true;
    }

    bool initialized_ = false;
};

}  // namespace

int64_t MP3ReadCallback(void* reader, void* buffer, size_t count) {
    auto* r = static_cast<IReader*>(reader);
    // With 1000 bytes, the position at 900 and 200 requested, 100 are read. At the end the result
    // is 0, which the library takes as the end of the stream.
    const int64_t remaining = std::max<int64_t>(0, r->size() - r->getPos());
    const int64_t n = std::min<int64_t>(int64_t(std::min<size_t>(count, INT64_MAX)), remaining);
    return n > 0 ? r->read(buffer, n) : 0;
}

int64_t MP3SeekCallback(void* reader, int64_t offset, int whence) {
    auto* r = static_cast<IReader*>(reader);
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = r->getPos(); break;
        case 2: base = r->size(); break;
        default: return -1;
    }
    const int64_t size = r->size();
    // Both checks compare the offset alone, so base + offset is formed only once it is known to
    // fit. A seek out of range still moves the reader, to the end it overshot: from 600 of 1000,
    // +500 sets 1000 and returns -1.
    if (offset < -base) {
        r->setPos(0);
        return -1;
    }
    if (offset > size - base) {
        r->setPos(size);
        return -1;
    }
    r->setPos(base + offset);
    return base + offset;
}

// Only init() looks at the flag, so a component that is already initialized keeps decoding.
void SetMP3LibraryUnavailableForTesting(bool unavailable) { libraryUnavailable = unavailable; }

IPexilMP3* IPexilMP3::Create() { return new CMP3(); }

Wave IPexilMP3::decode(IReader& reader) { return MakeWave(decodeSamples(reader)); }

}  // namespace pex
