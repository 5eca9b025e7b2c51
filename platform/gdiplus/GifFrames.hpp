#pragma once
// GIF reading for the image layer, over giflib: the logical screen, the frame
// count and delays (scanned without decoding pixels), and each frame
// composited onto the screen as the frames before it leave it.

#include <bit>
#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/String.hpp"

struct GifFileType;

namespace pex::platform::gdiplus {

using SharedBytes = std::shared_ptr<const Array<uint8_t>>;

// Decoded frames are held as native 0xAARRGGBB values, one per Color (so its
// bytes are blue, green, red, alpha), which lets a frame be handed to the
// engine's images without a copy.
static_assert(std::endian::native == std::endian::little);
inline Color ArgbPixel(uint32_t argb) { return std::bit_cast<Color>(argb); }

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

// Composites the frames of a scanned GIF on one canvas of the screen's size
// (the caller bounds it). Beside the canvas it keeps only the area a frame
// that restores what was under it covers.
class GifFrameReader {
public:
    GifFrameReader(SharedBytes bytes, const GifInfo& info);
    ~GifFrameReader();
    GifFrameReader(const GifFrameReader&) = delete;
    GifFrameReader& operator=(const GifFrameReader&) = delete;

    // Draws frame `index` as the screen shows it: the canvas, transparent
    // black where nothing was drawn. False on damaged data. Reading forward
    // continues where the last call stopped.
    bool decode(uint32_t index);
    const Color* canvas() const { return canvas_.data(); }
    // The canvas of the last frame decoded, handed over without a copy. A
    // frame asked for afterwards is drawn again from the first.
    Array<Color> takeCanvas();

private:
    enum class Step { Frame, End, Error };
    bool restart();
    void close();
    Step nextFrame();

    SharedBytes bytes_;
    GifMemoryInput input_;
    GifFileType* gif_ = nullptr;
    uint32_t width_ = 0, height_ = 0, frameCount_ = 0;
    uint32_t next_ = 0;  // index of the next frame to read
    bool broken_ = false;
    Array<Color> canvas_;
    // What the last frame covered, when it is to be restored afterwards.
    Array<Color> saved_;
    int32_t lastDisposal_ = 0;
    int64_t lastLeft_ = 0, lastTop_ = 0, lastRight_ = 0, lastBottom_ = 0;  // clipped to the screen
};

}  // namespace pex::platform::gdiplus
