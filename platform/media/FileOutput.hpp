#pragma once
// A file this layer creates itself and hands to an FFmpeg muxer as its output:
// a plain local file, never a protocol, so a name such as "http://host/x.mp4"
// is only a file name; anything at the path but a regular file (a FIFO, a
// device) is refused. Shared by the muxing writers of the media layers.

#include <string>

#include "platform/media/Media.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pex::platform::media::detail {

class FileOutput {
public:
    FileOutput() = default;
    ~FileOutput();
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    // Creates (or truncates) `path` and attaches it to `muxer` as its custom
    // output. E_ACCESSDENIED when the path is not a regular file or may not be
    // written, E_FILE_NOT_FOUND when it cannot be created.
    HRESULT open(const std::string& path, AVFormatContext* muxer);
    bool isOpen() const { return fd_ >= 0; }
    // Flushes and closes the file: false when any write, the flush or the
    // close failed. The muxer must not be used for output afterwards.
    bool close();

private:
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
};

// Moves every packet the encoder has ready into the muxer, its times
// rescaled to the stream's. 0, or a negative error.
int WriteEncodedPackets(AVCodecContext* encoder, AVPacket* packet, AVFormatContext* muxer, AVStream* stream);

}  // namespace pex::platform::media::detail
