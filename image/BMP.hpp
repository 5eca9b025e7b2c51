#pragma once
// Windows bitmaps: 8, 24 and 32-bit uncompressed read, 24-bit written
// (entry points in image/Codecs.hpp).

#include <array>
#include <cstdint>

#include "core/IReader.hpp"

namespace pex::bmpIO {

// Reads `entries` colour-table entries (B, G, R, unused; at most 256) into the
// front of `table`; the rest of the table is zero. True when all were read.
bool ReadPalette(IReader& reader, std::array<uint8_t, 1024>& table, uint32_t entries = 256);

}  // namespace pex::bmpIO
