#pragma once
// The image codecs behind the format dispatcher. A decoder takes a reader and
// returns an Image, empty on failure; an encoder takes an image and a writer
// and returns bool.

#include <cstdint>

#include "core/IReader.hpp"
#include "core/IWriter.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex {

namespace imageImpl {
ImageFormat DetectFormat(IReader& reader, const FilePath& path);
ImageFormat FormatFromExtension(const FilePath& path);
Image Decode(IReader& reader, ImageFormat format);
Image Load(const FilePath& path);
bool Save(const Image& image, ImageFormat format, const FilePath& path);

// Our own decoders refuse a file whose pixel data cannot all be there before
// they allocate anything for it, and fail on data that ends early rather than
// padding the image. Each failure is one line at level fail, led by the
// decoder's name.
//
// True when `available` bytes can hold the `needed` bytes (at least) that the
// width x height pixels declared take; otherwise logs and is false.
bool PixelDataFits(int64_t available, uint64_t needed, uint32_t width, uint32_t height, const char16_t* decoder);
// The same for the bytes left after the reader's position.
bool PixelDataFits(const IReader& reader, uint64_t needed, uint32_t width, uint32_t height, const char16_t* decoder);
// The file ends inside its header, or its data ends early although the file
// seemed long enough (it shrank while being read).
void LogFileCut(const char16_t* decoder);
}  // namespace imageImpl

namespace ddsIO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer, DDSEncoding encoding);
}  // namespace ddsIO

namespace pngIO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer, int32_t filterFlags);
}  // namespace pngIO

namespace jpegIO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer, int32_t quality);
}  // namespace jpegIO

namespace jp2IO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer, double rate);
}  // namespace jp2IO

namespace bmpIO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer);
}  // namespace bmpIO

namespace webpIO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer, float quality, int32_t method);
}  // namespace webpIO

namespace gifIO {
Image Decode(IReader& reader);
bool Save(const Image& image, const FilePath& path, bool useGDIPlus);
}  // namespace gifIO

namespace tiffIO {
Image Decode(IReader& reader);
bool Save(const Image& image, const FilePath& path);
}  // namespace tiffIO

namespace tgaIO {
Image Decode(IReader& reader);
bool Encode(const Image& image, IWriter& writer);
}  // namespace tgaIO

namespace ppmIO {
Image Decode(IReader& reader);
Image DecodeFile(const FilePath& path);
bool Encode(const Image& image, IWriter& writer);
}  // namespace ppmIO

}  // namespace pex
