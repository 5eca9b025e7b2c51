#pragma once
// DirectDraw Surface files: the reader for the first surface of a file, the
// image writer (uncompressed 32-bit or BC1/BC2/BC3 blocks) and the writers of
// float grids used when textures are exported.

#include <cstdint>

#include "core/Grid.hpp"
#include "core/IReader.hpp"
#include "core/IWriter.hpp"
#include "core/String.hpp"
#include "image/Codecs.hpp"
#include "image/Image.hpp"

namespace pex {

enum class DDSEncoding : int32_t {
    RGBA8 = 0,  // the pixels as stored, 4 bytes each
    BC1 = 1,    // "DXT1"
    BC2 = 2,    // "DXT3"
    BC3 = 3,    // "DXT5"
};

// Elements of the float grids. Halves are IEEE 754 binary16 bit patterns.
struct HalfRG {
    uint16_t r = 0, g = 0;
    bool operator==(const HalfRG&) const = default;
};
struct HalfRGBA {
    uint16_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const HalfRGBA&) const = default;
};
struct FloatRG {
    float r = 0, g = 0;
    bool operator==(const FloatRG&) const = default;
};
struct FloatRGBA {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const FloatRGBA&) const = default;
};
static_assert(sizeof(HalfRG) == 4 && sizeof(HalfRGBA) == 8 && sizeof(FloatRG) == 8 && sizeof(FloatRGBA) == 16);

// The pixel-format part of the header (offset 76 of the file).
struct DDSPixelFormat {
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
};

// The extension that follows the header when the FourCC is "DX10".
struct DDSHeaderDX10 {
    uint32_t dxgiFormat = 0;
    uint32_t resourceDimension = 0;
    uint32_t miscFlag = 0;
    uint32_t arraySize = 0;
    uint32_t miscFlags2 = 0;
};

namespace ddsIO {

// Float grids, one surface each. Encoders return false only when the writer is
// not open or takes fewer bytes than given; Save* also fail on an empty grid or
// a file that cannot be written completely.
bool EncodeR16F(const Grid<uint16_t>& grid, IWriter& writer);
bool EncodeRG16F(const Grid<HalfRG>& grid, IWriter& writer);
bool EncodeRGBA16F(const Grid<HalfRGBA>& grid, IWriter& writer);
bool EncodeR32F(const Grid<float>& grid, IWriter& writer);
bool EncodeRG32F(const Grid<FloatRG>& grid, IWriter& writer);
bool EncodeRGBA32F(const Grid<FloatRGBA>& grid, IWriter& writer);
bool SaveR16F(const Grid<uint16_t>& grid, const FilePath& path);
bool SaveRG16F(const Grid<HalfRG>& grid, const FilePath& path);
bool SaveRGBA16F(const Grid<HalfRGBA>& grid, const FilePath& path);
bool SaveR32F(const Grid<float>& grid, const FilePath& path);
bool SaveRG32F(const Grid<FloatRG>& grid, const FilePath& path);
bool SaveRGBA32F(const Grid<FloatRGBA>& grid, const FilePath& path);

// Steps of the reader and the writer.
bool ReadHeaderDX10(IReader& reader, DDSHeaderDX10& header);
// The DXGI format of a legacy pixel format; 0 when it has none.
uint32_t FormatFromPixelFormat(const DDSPixelFormat& pf);
// Bits per pixel of the formats the reader decodes; 0 for the others.
uint32_t BitsPerPixel(uint32_t dxgiFormat);
float HalfToFloat(uint16_t half);
// 8 bytes -> 16 pixels (row-major); only R, G and B are written.
void DecodeBCColorBlock(const uint8_t* block, Color* pixels);
void DecodeBC2AlphaBlock(const uint8_t* block, Color* pixels);
void DecodeBC3AlphaBlock(const uint8_t* block, Color* pixels);
// `pixels` is the block's top-left pixel in rows `pitch` bytes apart; 8 bytes out.
void EncodeBCColorBlock(const uint8_t* pixels, uint32_t pitch, uint8_t* block);
void EncodeBC2AlphaBlock(const uint8_t* pixels, uint32_t pitch, uint8_t* block);
void EncodeBC3AlphaBlock(const uint8_t* pixels, uint32_t pitch, uint8_t* block);

}  // namespace ddsIO

}  // namespace pex
