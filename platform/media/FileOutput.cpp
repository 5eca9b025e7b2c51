/*
 * Gives an FFmpeg muxer a local file to write to through a custom AVIOContext, whose callbacks
 * write and seek on the descriptor. A caller opens the output on its muxer, feeds packets with
 * WriteEncodedPackets, and closes it to learn whether the writes succeeded. The context holds the
 * address of fd_, so the object must stay in place and outlive the muxer's output.
 */
#include "platform/media/FileOutput.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/media/FFmpegCalls.hpp"

namespace pex::platform::media::detail {

namespace {

constexpr int kBufferSize = 64 * 1024;

int WriteFd(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    // write may take only part of the buffer; a result of 0 is an error, since retrying could loop
    // forever.
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(EIO);
        done += int(n);
    }
    return size;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        // Measures the size by going to the end, then returns to the old position, where the next
        // write must land.
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0) return AVERROR(EIO);
        return end;
    }
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const off_t result = ::lseek(fd, off_t(offset), whence);
    return result < 0 ? AVERROR(errno) : int64_t(result);
}

}  // namespace

FileOutput::~FileOutput() { close(); }

HRESULT FileOutput::open(const std::string& path, AVFormatContext* muxer) {
    if (fd_ >= 0 || muxer == nullptr) return E_INVALIDARG;
    if (path.empty() || path.find('\0') != std::string::npos) return E_FILE_NOT_FOUND;
    // Non-blocking, so that a FIFO at the path cannot wait for a reader; only
    // a regular file is written.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0) return errno == EACCES || errno == ENXIO || errno == EISDIR ? E_ACCESSDENIED : E_FILE_NOT_FOUND;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd_);
        fd_ = -1;
        return E_ACCESSDENIED;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 1, &fd_, nullptr, WriteFd, SeekFd);
    if (!io_) {
        av_free(buffer);
        ::close(fd_);
        fd_ = -1;
        return E_OUTOFMEMORY;
    }
    muxer->pb = io_;
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    return S_OK;
}

bool FileOutput::close() {
    if (fd_ < 0) return false;
    avio_flush(io_);
    bool ok = io_->error >= 0;
    // FFmpeg may have replaced the buffer, so it is freed through the context, before the context
    // itself and after the flush that still writes from it.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

int WriteEncodedPackets(AVCodecContext* encoder, AVPacket* packet, AVFormatContext* muxer, AVStream* stream) {
    for (;;) {
        const int r = avcodec_receive_packet(encoder, packet);
        // EAGAIN means the encoder wants more frames and EOF that it is fully drained; neither is
        // a failure.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (const int w = av_interleaved_write_frame(muxer, packet); w < 0) return w;
    }
}

}  // namespace pex::platform::media::detail
