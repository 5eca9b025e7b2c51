#pragma once
// Plain-text portable pixmaps ("P3"; entry points in image/Codecs.hpp).

#include <cstddef>
#include <cstdint>

#include "core/String.hpp"

namespace pex::ppmIO {

// text + the decimal number + more text.
String AppendNumberAndText(const String& text, int64_t number, const char16_t* more);
// "P3\n" width " " height "\n255\n"
String BuildHeader(uint32_t width, uint32_t height);
// One pixel line, "%d %d %d\n"; returns its length.
size_t FormatLine(char (&buffer)[64], int32_t r, int32_t g, int32_t b);

}  // namespace pex::ppmIO
