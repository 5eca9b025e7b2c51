#pragma once
// TIFF reading and writing for the image layer, over LibTIFF on memory. Every
// LibTIFF handle gets its own message handlers (nothing process-wide changes).

#include <cstdint>

#include "platform/gdiplus/GifFrames.hpp"

typedef struct tiff TIFF;

namespace pex::platform::gdiplus {

bool IsTiff(const uint8_t* data, size_t size);

struct TiffMemoryIO {
    const uint8_t* data = nullptr;  // reading
    size_t size = 0;
    Array<uint8_t>* out = nullptr;  // writing
    uint64_t pos = 0;
};

// One page per directory.
class TiffDocument {
public:
    explicit TiffDocument(SharedBytes bytes);
    ~TiffDocument();
    TiffDocument(const TiffDocument&) = delete;
    TiffDocument& operator=(const TiffDocument&) = delete;

    bool isOpen() const { return tif_ != nullptr; }
    uint32_t pageCount() const { return pages_; }
    // The page's size; false when it cannot be read.
    bool pageSize(uint32_t index, uint32_t& width, uint32_t& height);
    // The page as width x height native 0xAARRGGBB values with straight alpha.
    bool decode(uint32_t index, Array<Color>& argb);

private:
    SharedBytes bytes_;
    TiffMemoryIO io_;
    TIFF* tif_ = nullptr;
    uint32_t pages_ = 0;
};

// Rows of native 0xAARRGGBB values, `stride` bytes apart, as an 8-bit RGBA
// TIFF (LZW, straight alpha). False when LibTIFF fails.
bool EncodeTiff(const uint8_t* argbRows, uint32_t width, uint32_t height, int32_t stride, Array<uint8_t>& out);

}  // namespace pex::platform::gdiplus
