#pragma once
// Writes equally sized images as a video file at a fixed frame rate. The codec
// number picks the back end: 0 to 6 an AVI file (Microsoft Video 1 at four
// qualities, uncompressed YUV 4:2:0, Cinepak, uncompressed 24-bit RGB), 7 to
// 11 the media layer's sink writer (H.264 in MP4, Windows Media Video 7 and 8
// in ASF; Windows Media Video 9 and VC-1 have no encoder here and fail to
// open). The container of the sink writer follows from the path's extension.
//
// Opening replaces a file or link at the path (never a folder, FIFO or
// device; a link's target is left alone) and creates missing folders. The sink writer's codecs need even sides: an odd width or height
// is encoded without its last column or row, while frames keep the size given
// to open.

#include <cstdint>
#include <memory>

#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex {

// Frames per second = rate / scale.
struct VideoFrameRate {
    uint32_t scale = 1;
    uint32_t rate = 60;
};

enum class VideoCodec : int32_t {
    MSVideo1Quality4000 = 0,
    MSVideo1Quality6000 = 1,
    MSVideo1Quality8000 = 2,
    MSVideo1Quality10000 = 3,
    IYUV = 4,
    Cinepak = 5,
    Uncompressed = 6,
    H264 = 7,
    WMV1 = 8,
    WMV2 = 9,
    WMV3 = 10,
    WVC1 = 11,
};

class CVideoWriter;

// A handle: copies share one writer. The last handle closes an open writer.
class VideoWriter {
public:
    VideoWriter();

    // Closes what is open, then opens a new back end. False for a codec
    // outside 0 .. 11, a size below 1 x 1, a scale or rate of 0, or when the
    // file cannot be made ("failed: MFStartup()" or "failed:
    // initializeSinkWriter()" logged for the sink writer); nothing is left at
    // the path then.
    bool open(const FilePath& path, const Size& size, int32_t codec, const VideoFrameRate& frameRate);
    bool isOpened() const;
    // The size the present back end was opened with ((0, 0) without one); a
    // closed back end still reports it.
    Size size() const;
    // False unless open and the image is of the writer's size; a refused
    // frame writes nothing and takes no time.
    bool writeFrame(const Image& image);
    // Ends the file. False when nothing was open or the file could not be
    // ended; the writer is closed either way.
    bool close();

private:
    std::shared_ptr<CVideoWriter> p_;
};

// The sink writer's average bit rate: trunc(rate / scale) x width x height,
// computed in 64 bits and held to what the media type can carry (2^32 - 1).
uint32_t VideoBitrate(const VideoFrameRate& frameRate, const Size& size);

}  // namespace pex
