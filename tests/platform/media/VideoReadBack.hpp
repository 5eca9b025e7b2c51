#pragma once
// Reads a video file back with FFmpeg's own demuxers and decoders, apart from
// the layers under test, so that written files are checked against an
// independent reader.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/Image.hpp"

namespace pex::test {

struct VideoReadBack {
    bool opened = false;
    std::string container;  // the demuxer's name, such as "avi" or "mov,mp4,m4a,3gp,3g2,mj2"
    std::string codec;      // such as "h264", "rawvideo"
    double framesPerSecond = 0;
    int32_t width = 0, height = 0;
    std::vector<int32_t> packetSizes;
    std::vector<std::vector<uint8_t>> packets;  // kept only when asked for
    bool allKeyFrames = true;
    std::vector<int64_t> frameIndexes;  // each decoded frame's time in frames
    int32_t decodeErrors = 0;
};

// Decodes every frame of the first video stream; `onFrame` gets each as an
// RGBA image, top row first.
VideoReadBack ReadVideo(const std::string& path, const std::function<void(const Image&)>& onFrame = nullptr,
                        bool keepPackets = false);

}  // namespace pex::test
