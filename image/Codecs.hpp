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
