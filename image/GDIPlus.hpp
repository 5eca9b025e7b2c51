#pragma once
// The GDI+ component (engine slot 7): starts the image layer at engine
// start-up, finds its GIF and TIFF encoders, decodes the images the layer
// reads (the engine uses it for GIF), encodes GIF and TIFF to a writer or a
// file, and reads every frame of a multi-frame file.

#include <cstdint>

#include "core/Engine.hpp"
#include "core/IReader.hpp"
#include "core/IWriter.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"
#include "platform/gdiplus/GdiPlus.hpp"

namespace pex {

class IPexilGDIPlus : public IPexilComponent {
public:
    static IPexilGDIPlus* Create();
    // False when the layer does not start; start-up then fails.
    virtual bool init() = 0;
    // The first frame; the empty image when the data cannot be read.
    virtual Image decode(IReader& reader) = 0;
    virtual bool saveGIF(const FilePath& path, const Image& image) = 0;
    virtual bool encodeGIF(IWriter& writer, const Image& image) = 0;
    virtual bool saveTIFF(const FilePath& path, const Image& image) = 0;
    virtual bool encodeTIFF(IWriter& writer, const Image& image) = 0;
    virtual Array<Image> loadFrames(const String& path) = 0;
};

class CGDIPlus final : public IPexilGDIPlus {
public:
    CGDIPlus() = default;
    ~CGDIPlus() override;
    CGDIPlus(const CGDIPlus&) = delete;
    CGDIPlus& operator=(const CGDIPlus&) = delete;

    bool init() override;
    Image decode(IReader& reader) override;
    bool saveGIF(const FilePath& path, const Image& image) override;
    bool encodeGIF(IWriter& writer, const Image& image) override;
    bool saveTIFF(const FilePath& path, const Image& image) override;
    bool encodeTIFF(IWriter& writer, const Image& image) override;
    Array<Image> loadFrames(const String& path) override;

private:
    using Encoder = Optional<platform::gdiplus::Guid>;
    static bool EncodeWithGDIPlus(const Encoder& encoder, IWriter& writer, const Image& image);
    static bool SaveWithGDIPlus(const Encoder& encoder, const FilePath& path, const Image& image);

    platform::gdiplus::StartupInput startupInput_;
    uintptr_t token_ = 0;
    Encoder tiffEncoder_;
    Encoder gifEncoder_;
};

}  // namespace pex
