/*
 * Implements an image as an array of Color with two sides, along with resizing, resampling, saving
 * and a red-blue swap. The array length equals width times height, and the empty image has no
 * pixels and both sides 0; each change of size keeps these in step. Scaling clamps the target
 * sides, settles the filter and then passes both buffers to OpenCV, and a failure there yields an
 * empty image. Saving and encoding refuse empty images and leave the format work to the codecs.
 */
#include "image/Image.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/FileSystemSave.hpp"
#include "core/Logger.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"
#include "image/OpenCV.hpp"

namespace pex {

namespace {

constexpr uint32_t EmptyImageSaveLine = 85;

// A side is usable when it is 1..MaxImageSide; anything else asks for the
// empty image (a negative side arrives here as a huge unsigned value).
bool ValidSides(uint32_t width, uint32_t height) {
    return width >= 1 && height >= 1 && width <= MaxImageSide && height <= MaxImageSide;
}

// Scaling turns a zero or negative side into 1, whereas the constructors and resize treat it as a
// request for the empty image.
int32_t ClampSide(int32_t side) { return std::clamp<int32_t>(side, 1, int32_t(MaxImageSide)); }

// Picks the filter for Auto: enlarging keeps detail with Lanczos, shrinking by
// more than half on either side averages areas.
Interpolation ResolveInterpolation(Interpolation interpolation, int32_t srcW, int32_t srcH, int32_t dstW,
                                   int32_t dstH) {
    const int32_t v = int32_t(interpolation);
    if (v >= int32_t(Interpolation::Nearest) && v <= int32_t(Interpolation::Lanczos)) return interpolation;
    // Auto, and any value we do not know, which the resampler would reject.
    if (dstW >= srcW && dstH >= srcH) return Interpolation::Lanczos;
    // One side is enough: 100 x 100 to 200 x 40 averages areas although the width grows. Exactly
    // half, such as 100 to 50, still uses Lanczos.
    if (dstW < srcW / 2 || dstH < srcH / 2) return Interpolation::Area;
    return Interpolation::Lanczos;
}

int ToFilter(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::Nearest: return PEXIL_OPENCV_NEAREST;
        case Interpolation::Linear: return PEXIL_OPENCV_LINEAR;
        case Interpolation::Cubic: return PEXIL_OPENCV_CUBIC;
        case Interpolation::Area: return PEXIL_OPENCV_AREA;
        // Callers pass the filter through ResolveInterpolation first, so Auto has been replaced by
        // now.
        default: return PEXIL_OPENCV_LANCZOS;
    }
}

// Resamples src into dst, whose size is already the target size, in place
// (OpenCV works on our own buffers). Both must be non-empty and distinct.
// False when OpenCV is not available (logged by the loader) or failed; dst
// then holds no useful pixels.
bool Resample(const Image& src, Image& dst, Interpolation interpolation) {
    const opencv::Functions* cv = opencv::Load();
    // A missing library and a resize result other than 1 both come back as false, so callers
    // handle one kind of failure.
    return cv &&
           cv->resize(reinterpret_cast<const uint8_t*>(src.data()), int32_t(src.width()), int32_t(src.height()),
                      reinterpret_cast<uint8_t*>(dst.data()), int32_t(dst.width()), int32_t(dst.height()),
                      ToFilter(interpolation)) == 1;
}

}  // namespace

Image::Image(uint32_t width, uint32_t height) {
    if (!ValidSides(width, height)) return;
    pixels_.assign(size_t(width) * height, Color{});
    width_ = width;
    height_ = height;
}

Image::Image(uint32_t width, uint32_t height, const Color& color) {
    if (!ValidSides(width, height)) return;
    pixels_.assign(size_t(width) * height, color);
    width_ = width;
    height_ = height;
}

Image::Image(IReader& reader, ImageFormat format) : Image(imageImpl::Decode(reader, format)) {}

Image::Image(const FilePath& path) : Image(imageImpl::Load(path)) {}

Image::Image(Image&& other) noexcept
    : pixels_(std::move(other.pixels_)), width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)) {
    // Cleared explicitly so that the source's pixels agree with its zero sides, whatever the move
    // left behind.
    other.pixels_.clear();
}

Image& Image::operator=(Image&& other) noexcept {
    // Without this test, self-assignment would clear the image's own pixels.
    if (this != &other) {
        pixels_ = std::move(other.pixels_);
        other.pixels_.clear();
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

void Image::resize(uint32_t width, uint32_t height) {
    if (!ValidSides(width, height)) {
        pixels_.clear();
        width_ = height_ = 0;
        return;
    }
    if (width == width_ && height == height_) return;
    // Pixels keep their position in the array, not in the picture: going from 4 x 2 to 2 x 4, the
    // pixel at (0, 1) has index 4 and turns up at (0, 2). Callers are expected to overwrite the
    // contents.
    pixels_.resize(size_t(width) * height);
    width_ = width;
    height_ = height;
}

void Image::resize(uint32_t width, uint32_t height, const Color& color) {
    if (!ValidSides(width, height)) {
        pixels_.clear();
        width_ = height_ = 0;
        return;
    }
    // With unchanged sides the pixels stay as they are and color is not applied.
    if (width == width_ && height == height_) return;
    pixels_.assign(size_t(width) * height, color);
    width_ = width;
    height_ = height;
}

void Image::scale(int32_t width, int32_t height, Interpolation interpolation) {
    if (isEmpty()) return;
    width = ClampSide(width);
    height = ClampSide(height);
    if (uint32_t(width) == width_ && uint32_t(height) == height_) return;
    interpolation = ResolveInterpolation(interpolation, int32_t(width_), int32_t(height_), width, height);
    Image result{uint32_t(width), uint32_t(height)};
    // A failed resample empties this image instead of keeping the old pixels, so callers can
    // detect it with isEmpty().
    if (!Resample(*this, result, interpolation)) result = Image();
    // The old pixels move into result and are released with it on return.
    std::swap(pixels_, result.pixels_);
    std::swap(width_, result.width_);
    std::swap(height_, result.height_);
}

Image Image::scaled(int32_t width, int32_t height, Interpolation interpolation) const {
    if (isEmpty()) return *this;
    width = ClampSide(width);
    height = ClampSide(height);
    if (uint32_t(width) == width_ && uint32_t(height) == height_) return *this;
    interpolation = ResolveInterpolation(interpolation, int32_t(width_), int32_t(height_), width, height);
    Image result{uint32_t(width), uint32_t(height)};
    if (!Resample(*this, result, interpolation)) return Image();
    return result;
}

Image Image::scaled(const Size& size, Interpolation interpolation) const {
    return scaled(size.x, size.y, interpolation);
}

// Keeps the proportions by letting the tighter side decide. For 400 x 200 in a 100 x 100 box the
// ratios are 0.25 and 0.5, so the width stays 100 and the height becomes 200 x 0.25 = 50.
Image Image::fitted(int32_t width, int32_t height, bool scaleUp, Interpolation interpolation) const {
    // The ratios below divide by our sides.
    if (isEmpty()) return *this;
    if (!scaleUp) {
        // Shrinking the box to the image's own size caps both ratios at 1.
        width = std::min(width, int32_t(width_));
        height = std::min(height, int32_t(height_));
    }
    const double rw = double(width) / width_;
    const double rh = double(height) / height_;
    if (rh > rw) {
        // The clamp comes before the cast because converting an out-of-range double to int is
        // undefined. A very flat image still keeps one row: 1000 x 2 in 100 x 100 gives 0.2, which
        // is raised to 1.
        height = std::max(1, int32_t(std::clamp(height_ * rw, 0.0, double(MaxImageSide))));
    } else {
        width = std::max(1, int32_t(std::clamp(width_ * rh, 0.0, double(MaxImageSide))));
    }
    return scaled(width, height, interpolation);
}

bool Image::save(const FilePath& path, ImageFormat format) const {
    if (isEmpty()) {
        Logger::WriteMessage(LogLevel::fail, EmptyImageSaveLine, u"Image::save", path);
        return false;
    }
    // Only Unknown consults the extension; an explicit format wins even if the path says
    // otherwise.
    if (format == ImageFormat::Unknown) format = imageImpl::FormatFromExtension(path);
    return imageImpl::Save(*this, format, path);
}

bool Image::saveDDS(const FilePath& path, DDSEncoding encoding) const {
    if (isEmpty()) {
        Logger::WriteMessage(LogLevel::fail, EmptyImageSaveLine, u"Image::saveDDS", path);
        return false;
    }
    return FileSystem::SaveFile(path, [&](IWriter& writer) { return ddsIO::Encode(*this, writer, encoding); });
}

// An empty array stands for both an empty image and a failed encode, so callers can't tell the two
// apart.
ByteArray Image::encodeJPEG(int32_t quality) const {
    if (isEmpty()) return {};
    MemoryWriter writer;
    if (!jpegIO::Encode(*this, writer, quality)) return {};
    return writer.retrieve();
}

ByteArray Image::encodePNG(int32_t filterFlags) const {
    if (isEmpty()) return {};
    MemoryWriter writer;
    if (!pngIO::Encode(*this, writer, filterFlags)) return {};
    return writer.retrieve();
}

// Writes into dst so that its buffer can be reused from call to call. On failure dst ends up
// empty.
void ResizeImage(const Image& src, Image& dst, int32_t width, int32_t height, Interpolation interpolation) {
    if (src.isEmpty()) {
        dst.pixels().clear();  // capacity kept for the next frame
        dst.resize(0, 0);
        return;
    }
    // Resizing dst below would disturb the source before it is read, so the same image on both
    // sides goes through scale, which uses a separate buffer.
    if (&src == &dst) {
        dst.scale(width, height, interpolation);
        return;
    }
    width = ClampSide(width);
    height = ClampSide(height);
    if (uint32_t(width) == src.width() && uint32_t(height) == src.height()) {
        dst.pixels().assign(src.pixels().begin(), src.pixels().end());
        // Same pixel count, so this only sets the shape.
        dst.resize(src.width(), src.height());
        return;
    }
    dst.resize(uint32_t(width), uint32_t(height));
    interpolation = ResolveInterpolation(interpolation, int32_t(src.width()), int32_t(src.height()), width, height);
    if (!Resample(src, dst, interpolation)) {
        dst.pixels().clear();  // capacity kept
        dst.resize(0, 0);
    }
}

void ResizeImage(const Image& src, Image& dst, const Size& size, Interpolation interpolation) {
    ResizeImage(src, dst, size.x, size.y, interpolation);
}

// Halves each side, rounding down but never below 1, and blends the four source pixels around each
// sample point.
Image DownsampleHalf(const Image& src) {
    if (src.isEmpty()) return {};
    const uint32_t w = src.width(), h = src.height();
    const uint32_t tw = std::max(1u, w / 2), th = std::max(1u, h / 2);
    Image dst(tw, th);
    // Align-corners bilinear: the target's corners land on the source's corners.
    const float sx = float(w - 1) / float(std::max(1u, tw - 1));
    const float sy = float(h - 1) / float(std::max(1u, th - 1));
    const Color* p = src.data();
    Color* out = dst.data();
    for (uint32_t y = 0; y < th; ++y) {
        const float fy0 = float(y) * sy;
        const uint32_t y0 = std::min(h - 1, uint32_t(fy0));
        const float ty = fy0 - float(y0);
        // On the last row there is no row below, so the row is blended with itself.
        const uint32_t y1 = std::min(h - 1, y0 + 1);
        for (uint32_t x = 0; x < tw; ++x) {
            const float fx0 = float(x) * sx;
            const uint32_t x0 = std::min(w - 1, uint32_t(fx0));
            const float tx = fx0 - float(x0);
            const uint32_t x1 = std::min(w - 1, x0 + 1);
            const auto* p00 = reinterpret_cast<const uint8_t*>(&p[size_t(y0) * w + x0]);
            const auto* p01 = reinterpret_cast<const uint8_t*>(&p[size_t(y0) * w + x1]);
            const auto* p10 = reinterpret_cast<const uint8_t*>(&p[size_t(y1) * w + x0]);
            const auto* p11 = reinterpret_cast<const uint8_t*>(&p[size_t(y1) * w + x1]);
            auto* o = reinterpret_cast<uint8_t*>(&out[size_t(y) * tw + x]);
            for (int c = 0; c < 4; ++c) {
                const float v = (float(p00[c]) * (1.0f - tx) + float(p01[c]) * tx) * (1.0f - ty) +
                                (float(p11[c]) * tx + float(p10[c]) * (1.0f - tx)) * ty;
                // The cast drops the fraction, so 127.9 becomes 127.
                o[c] = uint8_t(std::clamp(int32_t(v), 0, 255));
            }
        }
    }
    return dst;
}

void SwapRedBlue(Array<Color>& pixels) { SwapRedBlue(pixels.data(), pixels.size()); }

// Source and destination may be the same array, since each word is read completely before it is
// written.
void SwapRedBlue(Color* pixels, size_t count) { SwapRedBlue(pixels, pixels, count); }

void SwapRedBlue(const Color* src, Color* dst, size_t count) {
    // As 32-bit words, which the compiler turns into vector code.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = std::bit_cast<uint32_t>(src[i]);
        // Green and alpha stay under the mask while the other two bytes trade places: 0x11223344
        // becomes 0x11443322.
        dst[i] = std::bit_cast<Color>((v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16);
    }
}

}  // namespace pex
