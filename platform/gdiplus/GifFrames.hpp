#pragma once
// GIF reading for the image layer, over giflib: the logical screen, the frame
// count and delays (scanned without decoding pixels), and each frame
// composited onto the screen as the frames before it leave it.

#include <cstdint>
#include <memory>

#include "core/String.hpp"

struct GifFileType;

namespace pex::platform::gdiplus {

using SharedBytes = std::shared_ptr<const Array<uint8_t>>;

struct GifInfo {
    uint32_t width = 0;   // logical screen
    uint32_t height = 0;
    uint32_t frameCount = 0;
    Array<uint32_t> delays;  // per frame, hundredths of a second
};

// giflib's read position in the bytes.
struct GifMemoryInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

bool IsGif(const uint8_t* data, size_t size);

// False when the data is not a GIF or holds no readable frame. A damaged tail
// ends the frame list at the last frame read whole.
bool ScanGif(const SharedBytes& bytes, GifInfo& info);

class GifFrameReader {
public:
    explicit GifFrameReader(SharedBytes bytes);
    ~GifFrameReader();
    GifFrameReader(const GifFrameReader&) = delete;
    GifFrameReader& operator=(const GifFrameReader&) = delete;

    // Frame `index` as the screen shows it: width x height native 0xAARRGGBB
    // values, transparent black where nothing was drawn. False on damaged data.
    // Reading forward continues where the last call stopped.
    bool decode(uint32_t index, uint32_t width, uint32_t height, Array<uint32_t>& argb);

private:
    enum class Step { Frame, End, Error };
    bool restart(uint32_t width, uint32_t height);
    void close();
    Step nextFrame();

    SharedBytes bytes_;
    GifMemoryInput input_;
    GifFileType* gif_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    uint32_t next_ = 0;  // index of the next frame to read
    bool broken_ = false;
    Array<uint32_t> canvas_;
    Array<uint32_t> saved_;  // the canvas before a frame that restores it afterwards
    int32_t lastDisposal_ = 0;
    int32_t lastLeft_ = 0, lastTop_ = 0, lastWidth_ = 0, lastHeight_ = 0;
};

}  // namespace pex::platform::gdiplus
