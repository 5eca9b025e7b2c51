/*
 * Turns images of one size into a video file through one of two back ends chosen by the codec
 * number. The public handle forwards to a shared object, which holds at most one back end at a
 * time and checks each image before passing it on. A back end converts the image into its own
 * pixel buffer and writes it at a position that moves on by one frame only after a successful
 * write. The order is open, frames, close; a closed back end stays in place until the next open.
 */
#include "audio/VideoWriter.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "platform/avi/Avi.hpp"
#include "platform/media/SinkWriter.hpp"

namespace pex {

namespace {

namespace avi = platform::avi;
namespace media = platform::media;

// The last codec that goes to the AVI back end. It also sizes the two tables below, which the
// codec number indexes directly, so the range check in CVideoWriter::open has to come first.
constexpr int32_t kLastAviCodec = 6;
constexpr int32_t kLastCodec = 11;
constexpr uint32_t kAviMode = avi::OF_CREATE | avi::OF_SHARE_DENY_NONE | avi::OF_WRITE;  // 0x1041
constexpr uint32_t kAviDefaultQuality = 0xFFFFFFFF;

// Codecs 0 to 3 share one handler and differ only in the quality table: codec 2 is msvc at 8000,
// codec 5 is cvid at 0.
constexpr uint32_t kAviHandlers[kLastAviCodec + 1] = {
    avi::FourCC("msvc"), avi::FourCC("msvc"), avi::FourCC("msvc"), avi::FourCC("msvc"),
    avi::FourCC("iyuv"), avi::FourCC("cvid"), avi::FourCC("DIB "),
};
constexpr uint32_t kAviQualities[kLastAviCodec + 1] = {4000, 6000, 8000, 10000, 0, 0, 0};

std::string NativePath(const FilePath& path) { return FileSystem::ToNative(FileSystem::FullPath(path)); }

// Makes room for a new file at `path`: a file (or a link) there goes, missing
// folders are made. Anything else at the path, such as a folder, a FIFO or a
// device, is never removed: the open fails.
bool PreparePath(const FilePath& path) {
    if (path.empty() || FileSystem::IsResource(path)) return false;
    std::error_code ec;
    // symlink_status looks at a link itself rather than its target, so even a dangling link counts
    // as existing and is removed. With the error code overload a failed lookup does not throw; it
    // counts as nothing there, and the later open decides.
    const auto status = std::filesystem::symlink_status(NativePath(path), ec);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status)) return false;
        return FileSystem::Remove(path);
    }
    FileSystem::CreateParentDirectories(path);
    return true;
}


}  // namespace

uint32_t VideoBitrate(const VideoFrameRate& frameRate, const Size& size) {
    if (frameRate.scale == 0 || size.x < 1 || size.y < 1) return 0;
    // Truncated to whole frames before multiplying: 30000 / 1001 counts as 29, and a rate below
    // the scale gives a bit rate of 0.
    const auto framesPerSecond = uint64_t(double(frameRate.rate) / double(frameRate.scale));
    // Extreme rates and sizes take the product past 64 bits, so it is formed in 128 and then
    // capped. 29 frames of 640 x 480 give 8908800.
    const unsigned __int128 bits = (unsigned __int128)framesPerSecond * uint64_t(size.y) * uint64_t(size.x);
    return uint32_t(std::min<unsigned __int128>(bits, std::numeric_limits<uint32_t>::max()));
}

// ---- AVI ----

class VideoWriterAVI {
public:
    VideoWriterAVI() { avi::AVIFileInit(); }
    // The handles must be released before AVIFileExit, which pairs with the AVIFileInit of the
    // constructor.
    ~VideoWriterAVI() {
        closeHandles();
        avi::AVIFileExit();
    }

    bool open(const FilePath& path, int32_t width, int32_t height, int32_t codec, const VideoFrameRate& frameRate) {
        closeHandles();
        // Stored before the checks, so size() reports the requested size even after a failed open.
        codec_ = codec;
        width_ = width;
        height_ = height;
        scale_ = frameRate.scale;
        rate_ = frameRate.rate;
        if (width < 1 || height < 1 || frameRate.scale == 0 || frameRate.rate == 0) return false;
        // In size_t: any int width fits, and the AVI layer refuses the sizes it cannot hold.
        stride_ = (size_t(width) * 24 + 31) / 32 * 4;

        avi::AVICOMPRESSOPTIONS options;
        options.fccType = avi::streamtypeVIDEO;
        options.fccHandler = kAviHandlers[codec];
        options.dwQuality = kAviQualities[codec];

        // Runs after the size and rate checks, so bad arguments leave an existing file alone. From
        // here on the old file is gone even if a later step fails.
        if (!PreparePath(path)) return false;
        if (avi::AVIFileOpenW(&file_, NativePath(path), kAviMode) != avi::AVIERR_OK) return false;
        avi::AVISTREAMINFOW info;
        info.fccType = avi::streamtypeVIDEO;
        info.fccHandler = options.fccHandler;
        info.dwScale = scale_;
        info.dwRate = rate_;
        // The quality from the table reaches the compressor through the options; the stream header
        // only asks for the default.
        info.dwQuality = kAviDefaultQuality;
        info.rcFrame = {0, 0, width, height};
        avi::BITMAPINFOHEADER format;
        format.biWidth = width;
        format.biHeight = height;  // positive: rows bottom-up
        format.biBitCount = 24;
        // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets a
        // stride of 16, so 4 rows take 64 bytes.
        format.biSizeImage = uint32_t(stride_ * size_t(height));
        // Each step needs the one before: the stream belongs to the file, the compressed stream
        // wraps it, and the format is set on the compressed one, which also receives the frames.
        if (avi::AVIFileCreateStreamW(file_, &stream_, info) != avi::AVIERR_OK ||
            avi::AVIMakeCompressedStream(&compressed_, stream_, options) != avi::AVIERR_OK ||
            avi::AVIStreamSetFormat(compressed_, 0, &format, sizeof format) != avi::AVIERR_OK) {
            // The handles go first so that the unfinished file is no longer held open when it is
            // removed.
            closeHandles();
            FileSystem::Remove(path);
            return false;
        }
        // Zeroed once: the padding at the end of each row is never written.
        buffer_.assign(stride_ * size_t(height), 0);
        frameIndex_ = 0;
        opened_ = true;
        return true;
    }

    // Expects exactly width_ x height_ pixels and an open file; CVideoWriter::writeFrame checks
    // both before the call.
    bool write(const Image& image) {
        const Color* pixels = image.data();
        for (int32_t y = 0; y < height_; ++y) {
            // Flips the picture, since the format promises bottom-up rows: with a height of 4,
            // image row 0 lands in buffer row 3.
            uint8_t* row = buffer_.data() + stride_ * size_t(height_ - 1 - y);
            const Color* source = pixels + size_t(width_) * size_t(y);
            for (int32_t x = 0; x < width_; ++x) {
                row[3 * x] = source[x].b;
                row[3 * x + 1] = source[x].g;
                row[3 * x + 2] = source[x].r;
            }
        }
        // The index is the frame's place in the stream. A failed write leaves it unchanged, so the
        // next frame takes the same place and no gap appears.
        if (avi::AVIStreamWrite(compressed_, frameIndex_, 1, buffer_.data(), int32_t(buffer_.size()),
                                avi::AVIIF_KEYFRAME, nullptr, nullptr) != avi::AVIERR_OK)
            return false;
        ++frameIndex_;
        return true;
    }

    bool close() {
        const bool ok = closeHandles();
        opened_ = false;
        return ok;
    }

    bool isOpened() const { return opened_; }
    Size size() const { return {width_, height_}; }

private:
    // Releases in the reverse order of creation; only the file's release decides the result. It
    // also runs at the start of open() and again in the destructor after close(), so it meets
    // handles that were never set or are already released.
    bool closeHandles() {
        avi::AVIStreamRelease(compressed_);
        avi::AVIStreamRelease(stream_);
        return avi::AVIFileRelease(file_) == avi::AVIERR_OK;
    }

    avi::PAVIFILE file_;
    avi::PAVISTREAM stream_, compressed_;
    int32_t codec_ = 0, width_ = 0, height_ = 0, frameIndex_ = 0;
    size_t stride_ = 0;
    uint32_t scale_ = 0, rate_ = 0;
    std::vector<uint8_t> buffer_;
    bool opened_ = false;
};

// ---- the media layer's sink writer ----

class VideoWriterMF {
public:
    // Closing here ends the file and balances the MFStartup of a successful open.
    ~VideoWriterMF() {
        if (opened_) close();
    }

    bool open(const FilePath& path, int32_t codec, const Size& size, const VideoFrameRate& frameRate) {
        if (frameRate.scale == 0) return false;
        width_ = size.x;
        height_ = size.y;
        scale_ = frameRate.scale;
        rate_ = frameRate.rate;
        codec_ = codec;
        // The encoders take 4:2:0 pictures of even sides: the last column or
        // row of an odd size is left out.
        encodedWidth_ = width_ & ~1;
        // 641 becomes 640, while a side of 1 becomes 0 and makes the bit rate 0 too.
        encodedHeight_ = height_ & ~1;
        bitrate_ = VideoBitrate(frameRate, {encodedWidth_, encodedHeight_});
        switch (codec) {
            case 8: outputSubtype_ = media::VideoSubtype::WMV1; break;
            case 9: outputSubtype_ = media::VideoSubtype::WMV2; break;
            case 10: outputSubtype_ = media::VideoSubtype::WMV3; break;
            case 11: outputSubtype_ = media::VideoSubtype::WVC1; break;
            // Codec 7 arrives here.
            default: outputSubtype_ = media::VideoSubtype::H264; break;
        }
        // Each successful startup needs one MFShutdown: the failure branch below makes it, or else
        // close() does.
        if (media::Failed(media::MFStartup(media::MF_VERSION, 0))) {
            Logger::WriteLiteral(LogLevel::fail, u"failed: MFStartup()");
            return false;
        }
        // A path that could not be prepared is logged with the same message as a failing sink
        // writer.
        if (!PreparePath(path) || !initializeSinkWriter(path)) {
            Logger::WriteLiteral(LogLevel::fail, u"failed: initializeSinkWriter()");
            // The sink writer is an object of the media layer, so it is let go before the layer
            // shuts down.
            writer_.reset();
            media::MFShutdown();
            return false;
        }
        uint64_t duration = 0;
        // The duration is in units of 100 nanoseconds: 25 frames per second give 400000.
        media::MFFrameRateToAverageTimePerFrame(rate_, scale_, &duration);
        frameDuration_ = int64_t(duration);
        sampleTime_ = 0;
        opened_ = true;
        return true;
    }

    bool write(const Image& image) {
        const uint32_t bytes = uint32_t(encodedWidth_) * uint32_t(encodedHeight_) * 4;
        // Made at the first frame and reused for the later ones, so WriteSample must be done with
        // the pixels when it returns.
        if (!buffer_ && media::Failed(media::MFCreateMemoryBuffer(bytes, &buffer_))) return false;
        uint8_t* data = nullptr;
        if (media::Failed(buffer_->Lock(&data, nullptr, nullptr))) return false;
        // H.264 takes its rows bottom-up, the Windows Media codecs top-down.
        const bool bottomUp = codec_ == 7;
        for (int32_t y = 0; y < encodedHeight_; ++y) {
            // Source rows are width_ apart, not encodedWidth_, so an odd last column is skipped.
            // Counting from encodedHeight_ drops an odd last row in either direction: with a
            // height of 5, the bottom-up copy starts at row 3.
            const Color* source = image.data() + size_t(width_) * size_t(bottomUp ? encodedHeight_ - 1 - y : y);
            uint8_t* row = data + size_t(encodedWidth_) * 4 * size_t(y);
            for (int32_t x = 0; x < encodedWidth_; ++x) {
                row[4 * x] = source[x].b;
                row[4 * x + 1] = source[x].g;
                row[4 * x + 2] = source[x].r;
                row[4 * x + 3] = 0;
            }
        }
        buffer_->Unlock();
        // A new buffer has a current length of 0, whatever its capacity; without this call the
        // sample would seem empty.
        buffer_->SetCurrentLength(bytes);
        std::unique_ptr<media::Sample> sample;
        // Stops at the first failure and leaves sampleTime_ as it was, so the next frame reuses
        // this time.
        if (media::Failed(media::MFCreateSample(&sample)) || media::Failed(sample->AddBuffer(buffer_)) ||
            media::Failed(sample->SetSampleTime(sampleTime_)) ||
            media::Failed(sample->SetSampleDuration(frameDuration_)) ||
            media::Failed(writer_->WriteSample(streamIndex_, *sample)))
            return false;
        sampleTime_ += frameDuration_;
        return true;
    }

    bool close() {
        if (!opened_) return false;
        // Cleared first, so neither a second close() nor the destructor finalizes or shuts down
        // again.
        opened_ = false;
        const bool ok = media::Succeeded(writer_->Finalize());
        media::MFShutdown();
        return ok;
    }

    bool isOpened() const { return opened_; }
    Size size() const { return {width_, height_}; }

private:
    // The output stream must exist before its input type can be set, and both must be set before
    // BeginWriting; samples are accepted only after that.
    bool initializeSinkWriter(const FilePath& path) {
        media::SinkWriterAttributes attributes;
        attributes.enableHardwareTransforms = true;
        if (media::Failed(media::MFCreateSinkWriterFromURL(NativePath(path), &attributes, &writer_))) return false;
        media::VideoMediaType output;
        output.subtype = outputSubtype_;
        output.avgBitrate = bitrate_;
        output.width = uint32_t(encodedWidth_);
        output.height = uint32_t(encodedHeight_);
        output.frameRateNumerator = rate_;
        output.frameRateDenominator = scale_;
        if (media::Failed(writer_->AddStream(output, &streamIndex_))) return false;
        // The input shares the size and frame rate of the output and differs in pixel format and
        // bit rate, leaving the conversion and encoding to the sink writer.
        media::VideoMediaType input = output;
        input.subtype = media::VideoSubtype::RGB32;
        input.avgBitrate = 0;
        if (media::Failed(writer_->SetInputMediaType(streamIndex_, input))) return false;
        return media::Succeeded(writer_->BeginWriting());
    }

    std::unique_ptr<media::SinkWriter> writer_;
    std::shared_ptr<media::MediaBuffer> buffer_;
    uint32_t streamIndex_ = 0;
    uint32_t scale_ = 0, rate_ = 0, bitrate_ = 0;
    int32_t width_ = 0, height_ = 0, encodedWidth_ = 0, encodedHeight_ = 0, codec_ = 7;
    media::VideoSubtype outputSubtype_ = media::VideoSubtype::H264;
    bool opened_ = false;
    int64_t sampleTime_ = 0, frameDuration_ = 0;
};

// ---- the writer ----

class CVideoWriter {
public:
    bool open(const FilePath& path, const Size& size, int32_t codec, const VideoFrameRate& frameRate) {
        // The old file is ended before the new arguments are checked, so even a refused open
        // leaves nothing open.
        close();
        avi_.reset();
        mf_.reset();
        if (codec < 0 || codec > kLastCodec || size.x < 1 || size.y < 1) return false;
        if (codec > kLastAviCodec) {
            mf_ = std::make_unique<VideoWriterMF>();
            return mf_->open(path, codec, size, frameRate);
        }
        avi_ = std::make_unique<VideoWriterAVI>();
        return avi_->open(path, size.x, size.y, codec, frameRate);
    }
    bool isOpened() const { return (avi_ && avi_->isOpened()) || (mf_ && mf_->isOpened()); }
    Size size() const { return avi_ ? avi_->size() : mf_ ? mf_->size() : Size{0, 0}; }
    bool writeFrame(const Image& image) {
        // The back ends copy by their own stored size, so an image of another size would be read
        // out of bounds or skewed.
        if (!isOpened() || image.size() != size()) return false;
        return avi_ ? avi_->write(image) : mf_->write(image);
    }
    bool close() {
        if (!isOpened()) return false;
        // The back end is kept after closing so that size() still answers; isOpened() then turns
        // further frames away.
        return avi_ ? avi_->close() : mf_->close();
    }

private:
    std::unique_ptr<VideoWriterAVI> avi_;
    std::unique_ptr<VideoWriterMF> mf_;
};

// A new handle already has its shared object, so writing or closing before any open returns false
// instead of following a null pointer.
VideoWriter::VideoWriter() : p_(std::make_shared<CVideoWriter>()) {}
bool VideoWriter::open(const FilePath& path, const Size& size, int32_t codec, const VideoFrameRate& frameRate) {
    return p_->open(path, size, codec, frameRate);
}
bool VideoWriter::isOpened() const { return p_->isOpened(); }
Size VideoWriter::size() const { return p_->size(); }
bool VideoWriter::writeFrame(const Image& image) { return p_->writeFrame(image); }
bool VideoWriter::close() { return p_->close(); }

}  // namespace pex
