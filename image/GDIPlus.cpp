#include "image/GDIPlus.hpp"

#include <limits>
#include <memory>
#include <new>

#include "core/Logger.hpp"
#include "image/Codecs.hpp"

namespace pex {

namespace gp = platform::gdiplus;

namespace {

// Every frame of loadFrames is held at once, and a small file can describe
// many large frames: together they may hold no more pixels than one image of
// the largest size (256 MiB), checked before any frame is decoded.
constexpr uint64_t kMaxFramePixels = uint64_t(MaxImageSide) * MaxImageSide;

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

// The bitmap's active frame as an image, its pixels handed over by the layer
// and turned from native ARGB into RGBA in place. The empty image when the
// frame is too large or cannot be read.
Image TakeFrame(gp::Bitmap* bitmap) {
    const uint32_t w = Width(bitmap), h = Height(bitmap);
    if (w == 0 || h == 0 || w > MaxImageSide || h > MaxImageSide) return {};
    Array<Color> pixels;
    if (gp::BitmapTakePixels(bitmap, &pixels) != gp::Status::Ok || pixels.size() != size_t(w) * h) return {};
    SwapRedBlue(pixels);  // bytes B, G, R, A become R, G, B, A
    Image image;
    image.pixels() = std::move(pixels);
    image.resize(w, h);  // the count is right: this only sets the shape
    return image;
}

// The bitmap's active frame copied out through a read lock, for a caller that
// goes on to later frames (drawn on the layer's canvas of this one). The empty
// image when the frame is too large or cannot be read.
Image CopyFrame(gp::Bitmap* bitmap) {
    const uint32_t w = Width(bitmap), h = Height(bitmap);
    if (w == 0 || h == 0 || w > MaxImageSide || h > MaxImageSide) return {};
    gp::BitmapData data;
    if (gp::BitmapLockBits(bitmap, nullptr, gp::ImageLockModeRead, gp::PixelFormat32bppARGB, &data) != gp::Status::Ok)
        return {};
    Image image(w, h);
    const auto* rows = static_cast<const uint8_t*>(data.scan0);
    const size_t stride = size_t(data.stride) & ~size_t(3);
    for (uint32_t y = 0; y < h; ++y)
        SwapRedBlue(reinterpret_cast<const Color*>(rows + size_t(y) * stride), &image(0, y), w);
    gp::BitmapUnlockBits(bitmap, &data);
    return image;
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
    if (gp::CreateBitmapFromStream(stream.stream, &bitmap.bitmap) != gp::Status::Ok || !bitmap.bitmap) return {};
    // Pixels that cannot be read make no image rather than a blank one.
    return TakeFrame(bitmap.bitmap);
}

namespace {

// A bitmap of the layer over a copy of the image whose pixels read as native
// 0xAARRGGBB values (red and blue exchanged on the way).
bool WrapCopy(const Image& image, Array<Color>& copy, BitmapGuard& bitmap) {
    copy.resize(image.pixels().size());
    SwapRedBlue(image.data(), copy.data(), copy.size());
    return gp::CreateBitmapFromScan0(int32_t(image.width()), int32_t(image.height()), int32_t(image.width() * 4),
                                     gp::PixelFormat32bppARGB, reinterpret_cast<uint8_t*>(copy.data()),
                                     &bitmap.bitmap) == gp::Status::Ok;
}

}  // namespace

bool CGDIPlus::EncodeWithGDIPlus(const Encoder& encoder, IWriter& writer, const Image& image) {
    if (!encoder || image.isEmpty() || !writer.isOpened()) return false;
    Array<Color> copy;
    BitmapGuard bitmap;
    if (!WrapCopy(image, copy, bitmap)) return false;
    StreamGuard stream;
    if (gp::CreateStreamOnHGlobal(&stream.stream) != gp::Status::Ok) return false;
    if (gp::SaveImageToStream(bitmap.bitmap, stream.stream, &*encoder, nullptr) != gp::Status::Ok) return false;

    uint64_t size = 0;
    if (gp::StreamSize(stream.stream, &size) != gp::Status::Ok || size > std::numeric_limits<uint32_t>::max() ||
        gp::StreamSeek(stream.stream, 0) != gp::Status::Ok)
        return false;
    // Not zero-filled first: the read fills it.
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint64_t>(size, 1)]);
    if (!bytes || gp::StreamRead(stream.stream, bytes.get(), uint32_t(size)) != gp::Status::Ok) return false;
    return writer.write(bytes.get(), uint32_t(size)) == uint32_t(size);
}

bool CGDIPlus::SaveWithGDIPlus(const Encoder& encoder, const FilePath& path, const Image& image) {
    if (!encoder || image.isEmpty()) return false;
    Array<Color> copy;
    BitmapGuard bitmap;
    if (!WrapCopy(image, copy, bitmap)) return false;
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

    // Sizes first (selecting a frame reads only its size): the total is
    // bounded before anything is decoded. Frames above the side limit stay
    // empty and unread.
    uint64_t pixels = 0;
    for (uint32_t i = 0; i < frameCount; ++i) {
        gp::ImageSelectActiveFrame(bitmap.bitmap, &dimensions[0], i);
        const uint32_t w = Width(bitmap.bitmap), h = Height(bitmap.bitmap);
        if (w <= MaxImageSide && h <= MaxImageSide) pixels += uint64_t(w) * h;
        if (pixels > kMaxFramePixels) return {};
    }
    // Each frame is copied out but the last, which is handed over: the layer
    // draws every frame on one canvas.
    Array<Image> frames(frameCount);
    for (uint32_t i = 0; i < frameCount; ++i) {
        if (gp::ImageSelectActiveFrame(bitmap.bitmap, &dimensions[0], i) == gp::Status::Ok)
            frames[i] = i + 1 < frameCount ? CopyFrame(bitmap.bitmap) : TakeFrame(bitmap.bitmap);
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
