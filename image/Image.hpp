#pragma once
// The engine's raster image: 8-bit RGBA, row-major from the top, no padding.

#include <cstdint>

#include "core/ByteArray.hpp"
#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "core/IReader.hpp"
#include "core/String.hpp"

namespace pex {

inline constexpr uint32_t MaxImageSide = 8192;

enum class Interpolation : int32_t { Nearest = 0, Linear = 1, Cubic = 2, Area = 3, Lanczos = 4, Auto = 5 };

enum class ImageFormat : int32_t {
    Unknown = 0,
    DDS = 1,
    PNG = 2,
    JPEG = 3,
    JPEG2000 = 4,
    BMP = 5,
    WebP = 6,
    GIF = 7,
    TIFF = 8,
    TGA = 9,
    PPM = 10,
};

// How a DDS file stores the pixels; 0 is uncompressed 32-bit. The DDS codec
// defines the values.
enum class DDSEncoding : int32_t;

class Image {
public:
    Image() = default;
    // Every byte 0. A side of 0 or above MaxImageSide gives the empty image
    // (0 x 0); so does resize.
    Image(uint32_t width, uint32_t height);
    Image(uint32_t width, uint32_t height, const Color& color);
    // Decodes a stream; Unknown detects the format from the first 16 bytes.
    Image(IReader& reader, ImageFormat format = ImageFormat::Unknown);
    // Loads a file (or an embedded resource).
    explicit Image(const FilePath& path);

    Image(const Image&) = default;
    Image& operator=(const Image&) = default;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    bool isEmpty() const { return pixels_.empty(); }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Size size() const { return {int32_t(width_), int32_t(height_)}; }
    Color* data() { return pixels_.data(); }
    const Color* data() const { return pixels_.data(); }
    Array<Color>& pixels() { return pixels_; }
    const Array<Color>& pixels() const { return pixels_; }
    Color& operator()(uint32_t x, uint32_t y) { return pixels_[size_t(y) * width_ + x]; }
    const Color& operator()(uint32_t x, uint32_t y) const { return pixels_[size_t(y) * width_ + x]; }

    void resize(uint32_t width, uint32_t height);
    void resize(uint32_t width, uint32_t height, const Color& color);

    // Resampling clamps each side into 1..MaxImageSide. It runs in OpenCV,
    // loaded on first use: when OpenCV cannot be loaded the result (this
    // image for scale, the copy, or ResizeImage's dst) is the empty image.
    void scale(int32_t width, int32_t height, Interpolation interpolation = Interpolation::Auto);
    Image scaled(int32_t width, int32_t height, Interpolation interpolation = Interpolation::Auto) const;
    Image scaled(const Size& size, Interpolation interpolation = Interpolation::Auto) const;
    Image fitted(int32_t width, int32_t height, bool scaleUp = true,
                 Interpolation interpolation = Interpolation::Auto) const;

    bool save(const FilePath& path, ImageFormat format = ImageFormat::Unknown) const;
    bool saveDDS(const FilePath& path, DDSEncoding encoding) const;
    ByteArray encodeJPEG(int32_t quality = 90) const;
    ByteArray encodePNG(int32_t filterFlags = 0xF8) const;

    bool operator==(const Image&) const = default;

private:
    Array<Color> pixels_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

void ResizeImage(const Image& src, Image& dst, int32_t width, int32_t height,
                 Interpolation interpolation = Interpolation::Auto);
void ResizeImage(const Image& src, Image& dst, const Size& size, Interpolation interpolation = Interpolation::Auto);
// Half size, align-corners bilinear: one level of a texture mip chain.
Image DownsampleHalf(const Image& src);
// RGBA <-> BGRA in place.
void SwapRedBlue(Array<Color>& pixels);
void SwapRedBlue(Color* pixels, size_t count);
// A copy of `count` pixels with red and blue exchanged (src may be dst).
void SwapRedBlue(const Color* src, Color* dst, size_t count);

}  // namespace pex
