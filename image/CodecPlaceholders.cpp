// PLACEHOLDERS: codecs that are not built yet decode nothing and encode nothing.
// Each block goes when its codec is written.

#include "image/Codecs.hpp"

namespace pex {

// BEGIN ddsIO
namespace ddsIO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&, DDSEncoding) { return false; }
}  // namespace ddsIO
// END ddsIO

// BEGIN pngIO
namespace pngIO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&, int32_t) { return false; }
}  // namespace pngIO
// END pngIO

// BEGIN jpegIO
namespace jpegIO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&, int32_t) { return false; }
}  // namespace jpegIO
// END jpegIO

// BEGIN jp2IO
namespace jp2IO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&, double) { return false; }
}  // namespace jp2IO
// END jp2IO

// BEGIN bmpIO
namespace bmpIO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&) { return false; }
}  // namespace bmpIO
// END bmpIO

// BEGIN webpIO
namespace webpIO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&, float, int32_t) { return false; }
}  // namespace webpIO
// END webpIO

// BEGIN gifIO-decode
namespace gifIO {
Image Decode(IReader&) { return {}; }
}  // namespace gifIO
// END gifIO-decode

// BEGIN gifIO-save
namespace gifIO {
bool Save(const Image&, const FilePath&, bool) { return false; }
}  // namespace gifIO
// END gifIO-save

// BEGIN tiffIO-decode
namespace tiffIO {
Image Decode(IReader&) { return {}; }
}  // namespace tiffIO
// END tiffIO-decode

// BEGIN tiffIO-save
namespace tiffIO {
bool Save(const Image&, const FilePath&) { return false; }
}  // namespace tiffIO
// END tiffIO-save

// BEGIN tgaIO
namespace tgaIO {
Image Decode(IReader&) { return {}; }
bool Encode(const Image&, IWriter&) { return false; }
}  // namespace tgaIO
// END tgaIO

// BEGIN ppmIO
namespace ppmIO {
Image Decode(IReader&) { return {}; }
Image DecodeFile(const FilePath&) { return {}; }
bool Encode(const Image&, IWriter&) { return false; }
}  // namespace ppmIO
// END ppmIO

}  // namespace pex
