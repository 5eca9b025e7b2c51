#pragma once
// PLACEHOLDERS: minimal stand-ins for the audio and media components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "audio/FFT.hpp"
#include "audio/MF.hpp"
#include "audio/MP3.hpp"
#include "audio/Sound.hpp"
#include "audio/SoundTouch.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"

namespace pex {

class Image;

// PLACEHOLDER: the MP4 video writer. Until it is built, nothing can be opened.
struct VideoFrameRate {
    int32_t scale = 1;
    int32_t rate = 60;
};
class VideoWriter {
public:
    bool isOpened() const { return false; }
    bool open(const String& path, const Size& size, int32_t codec, const VideoFrameRate& frameRate);
    Size size() const { return {}; }
    bool writeFrame(const Image&) { return false; }
    void close() {}
};

}  // namespace pex
