#include "image/GDIPlus.hpp"

#include <cstring>
#include <limits>

#include "core/Logger.hpp"
#include "image/Codecs.hpp"

namespace pex {

namespace gp = platform::gdiplus;

namespace {

// Every frame of loadFrames is held at once; a small file can describe many
// large frames, so their total is bounded (1 GiB of pixels).
constexpr uint64_t kMaxFramePixels = uint64_t(1) << 28;

struct BitmapGuard {
    gp::Bitmap* bitmap = nullptr;
    ~BitmapGuard() {
        if (bitmap) gp::DisposeImage(bitmap);
    }
};

struct StreamGuard {
    gp::Stream* stream = nullptr;
    ~StreamGuard() {
        if (stream) gp::ReleaseStream(stream);
    }
};

uint32_t Width(gp::Bitmap* bitmap) {
    uint32_t w = 0;
    return gp::GetImageWidth(bitmap, &w) == gp::Status::Ok ? w : 0;
}

uint32_t Height(gp::Bitmap* bitmap) {
    uint32_t h = 0;
    return gp::GetImageHeight(bitmap, &h) == gp::Status::Ok ? h : 0;
}

// Copies the bitmap's active frame, read as 32-bit ARGB, into the image
// (already sized to the frame).
bool ReadPixels(gp::Bitmap* bitmap, Image& image) {
    gp::Rect rect{0, 0, int32_t(image.width()), int32_t(image.height())};
    gp::BitmapData data;
    if (gp::BitmapLockBits(bitmap, &rect, gp::ImageLockModeRead, gp::PixelFormat32bppARGB, &data) != gp::Status::Ok)
        return false;
    const size_t stride = size_t(data.stride) & ~size_t(3);
    const auto* row = static_cast<const uint8_t*>(data.scan0);
    for (uint32_t y = 0; y < image.height(); ++y, row += stride) {
        for (uint32_t x = 0; x < image.width(); ++x) {
            uint32_t v;
            std::memcpy(&v, row + size_t(x) * 4, 4);
            image(x, y) = Color(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24));
        }
    }
    gp::BitmapUnlockBits(bitmap, &data);
    return true;
}

}  // namespace

IPexilGDIPlus* IPexilGDIPlus::Create() { return new CGDIPlus(); }

CGDIPlus::~CGDIPlus() {
    if (token_) gp::Shutdown(token_);
}

bool CGDIPlus::init() {
    if (gp::Startup(&token_, startupInput_) != gp::Status::Ok) {
        token_ = 0;
        Logger::WriteMessage(LogLevel::error, 74);
        return false;
    }
    uint32_t count = 0, size = 0;
    if (gp::GetImageEncodersSize(&count, &size) == gp::Status::Ok && count > 0) {
        Array<gp::ImageCodecInfo> encoders(count);
        if (gp::GetImageEncoders(count, size, encoders.data()) == gp::Status::Ok) {
            for (const gp::ImageCodecInfo& info : encoders) {
                if (info.mimeType == u"image/tiff") tiffEncoder_ = info.clsid;
                if (info.mimeType == u"image/gif") gifEncoder_ = info.clsid;
            }
        }
    }
    if (!tiffEncoder_) Logger::WriteMessage(LogLevel::warning, 75);
    if (!gifEncoder_) Logger::WriteMessage(LogLevel::warning, 76);
    return true;
}

Image CGDIPlus::decode(IReader& reader) {
    if (!reader.isOpened()) return {};
    const int64_t remaining = reader.size() - reader.getPos();
    if (remaining <= 0 || uint64_t(remaining) > std::numeric_limits<uint32_t>::max()) return {};
    Array<uint8_t> buffer(static_cast<size_t>(remaining));
    const int64_t got = reader.read(buffer.data(), remaining);
    if (got <= 0) return {};

    StreamGuard stream{gp::CreateMemStream(buffer.data(), uint32_t(got))};
    if (!stream.stream) return {};
    BitmapGuard bitmap;
    gp::CreateBitmapFromStream(stream.stream, &bitmap.bitmap);
    const uint32_t w = bitmap.bitmap ? Width(bitmap.bitmap) : 0;
    const uint32_t h = bitmap.bitmap ? Height(bitmap.bitmap) : 0;

    Image image(w, h);
    if (image.isEmpty()) return {};
    // Pixels that cannot be read make no image rather than a blank one.
    if (!ReadPixels(bitmap.bitmap, image)) return {};
    return image;
}

bool CGDIPlus::EncodeWithGDIPlus(const Encoder& encoder, IWriter& writer, const Image& image) {
    if (!encoder || image.isEmpty() || !writer.isOpened()) return false;
    Array<Color> copy = image.pixels();
    SwapRedBlue(copy);  // each pixel now reads as a native 0xAARRGGBB value
    BitmapGuard bitmap;
    if (gp::CreateBitmapFromScan0(int32_t(image.width()), int32_t(image.height()), int32_t(image.width() * 4),
                                  gp::PixelFormat32bppARGB, reinterpret_cast<uint8_t*>(copy.data()),
                                  &bitmap.bitmap) != gp::Status::Ok)
        return false;
    StreamGuard stream;
    if (gp::CreateStreamOnHGlobal(&stream.stream) != gp::Status::Ok) return false;
    if (gp::SaveImageToStream(bitmap.bitmap, stream.stream, &*encoder, nullptr) != gp::Status::Ok) return false;

    uint64_t size = 0;
    if (gp::StreamSize(stream.stream, &size) != gp::Status::Ok || size > std::numeric_limits<uint32_t>::max() ||
        gp::StreamSeek(stream.stream, 0) != gp::Status::Ok)
        return false;
    Array<uint8_t> bytes(static_cast<size_t>(size));
    if (gp::StreamRead(stream.stream, bytes.data(), uint32_t(size)) != gp::Status::Ok) return false;
    return writer.write(bytes.data(), uint32_t(size)) == uint32_t(size);
}

bool CGDIPlus::SaveWithGDIPlus(const Encoder& encoder, const FilePath& path, const Image& image) {
    if (!encoder || image.isEmpty()) return false;
    Array<Color> copy = image.pixels();
    SwapRedBlue(copy);
    BitmapGuard bitmap;
    if (gp::CreateBitmapFromScan0(int32_t(image.width()), int32_t(image.height()), int32_t(image.width() * 4),
                                  gp::PixelFormat32bppARGB, reinterpret_cast<uint8_t*>(copy.data()),
                                  &bitmap.bitmap) != gp::Status::Ok)
        return false;
    // The layer makes missing folders itself, and keeps quiet about failures.
    return gp::SaveImageToFile(bitmap.bitmap, path, &*encoder, nullptr) == gp::Status::Ok;
}

bool CGDIPlus::saveGIF(const FilePath& path, const Image& image) { return SaveWithGDIPlus(gifEncoder_, path, image); }

bool CGDIPlus::encodeGIF(IWriter& writer, const Image& image) { return EncodeWithGDIPlus(gifEncoder_, writer, image); }

bool CGDIPlus::saveTIFF(const FilePath& path, const Image& image) {
    return SaveWithGDIPlus(tiffEncoder_, path, image);
}

bool CGDIPlus::encodeTIFF(IWriter& writer, const Image& image) {
    return EncodeWithGDIPlus(tiffEncoder_, writer, image);
}

Array<Image> CGDIPlus::loadFrames(const String& path) {
    BitmapGuard bitmap;
    if (gp::CreateBitmapFromFile(path, &bitmap.bitmap) != gp::Status::Ok) return {};

    uint32_t dimensionCount = 0;
    if (gp::ImageGetFrameDimensionsCount(bitmap.bitmap, &dimensionCount) != gp::Status::Ok || dimensionCount == 0)
        return {};
    Array<gp::Guid> dimensions(dimensionCount);
    if (gp::ImageGetFrameDimensionsList(bitmap.bitmap, dimensions.data(), dimensionCount) != gp::Status::Ok)
        return {};
    uint32_t frameCount = 0;
    if (gp::ImageGetFrameCount(bitmap.bitmap, &dimensions[0], &frameCount) != gp::Status::Ok) return {};

    // The frame delays are asked for as the layer offers them; nothing uses them yet.
    uint32_t delaySize = 0;
    if (gp::GetPropertyItemSize(bitmap.bitmap, gp::PropertyTagFrameDelay, &delaySize) == gp::Status::Ok &&
        delaySize >= sizeof(gp::PropertyItem)) {
        Array<uint64_t> item((delaySize + 7) / 8);
        gp::GetPropertyItem(bitmap.bitmap, gp::PropertyTagFrameDelay, delaySize,
                            reinterpret_cast<gp::PropertyItem*>(item.data()));
    }

    Array<Image> frames(frameCount);
    uint64_t pixels = 0;
    for (uint32_t i = 0; i < frameCount; ++i) {
        gp::ImageSelectActiveFrame(bitmap.bitmap, &dimensions[0], i);
        const uint32_t w = Width(bitmap.bitmap), h = Height(bitmap.bitmap);
        if (w > MaxImageSide || h > MaxImageSide) continue;  // left empty and unread
        pixels += uint64_t(w) * h;
        if (pixels > kMaxFramePixels) return {};
        frames[i].resize(w, h);
        if (!frames[i].isEmpty()) ReadPixels(bitmap.bitmap, frames[i]);
    }
    return frames;
}

namespace tiffIO {
bool Save(const Image& image, const FilePath& path) {
    if (!PexilEngine::IsAlive(7)) return false;
    return PexilEngine::GetGDIPlus()->saveTIFF(path, image);
}
}  // namespace tiffIO

}  // namespace pex
