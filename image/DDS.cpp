// DDS reader and writers. Everything read comes from outside: the file must
// hold the first surface's data before anything is allocated for it, a file
// that ends early fails (never a half-zero image), and the block formats clip
// their 4 x 4 blocks to the image.

#include "image/DDS.hpp"

#include <algorithm>
#include <cstring>

#include "core/FileSystemSave.hpp"
#include "core/Logger.hpp"

namespace pex {

namespace {

// The 4-byte magic and the 124-byte header that follows it.
constexpr uint32_t HeaderSize = 128;
constexpr uint32_t FlagHeight = 0x2;
constexpr uint32_t FlagDepth = 0x800000;
constexpr uint32_t PFAlpha = 0x2;
constexpr uint32_t PFFourCC = 0x4;
constexpr uint32_t PFRGB = 0x40;
constexpr uint32_t PFLuminance = 0x20000;
constexpr uint32_t Caps2CubeMap = 0x200;
// The six face bits together with the cube map bit 0x200 itself.
constexpr uint32_t Caps2AllFaces = 0xFE00;
constexpr uint32_t MaxMipCount = 15;

// The first character goes into the lowest byte, so Put32 writes the four in reading order: 'D',
// 'X', 'T', '1' gives 0x31545844. The cast to uint8_t keeps a negative char from spreading its
// sign into the upper bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Values are put together byte by byte, so the pointer needs no alignment and the host's byte
// order does not matter.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
float F32(const uint8_t* p) {
    const uint32_t bits = U32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// trunc(v x 255), saturated: values outside 0..1, infinities and NaN never
// wrap around or reach an undefined conversion.
uint8_t FloatToByte(float v) {
    // Truncated rather than rounded: 0.5 gives 127.5 and so 127.
    const float s = v * 255.0f;
    if (!(s > 0.0f)) return 0;  // negative, zero or NaN
    if (s >= 255.0f) return 255;
    return uint8_t(int32_t(s));
}
uint8_t HalfToByte(uint16_t h) { return FloatToByte(ddsIO::HalfToFloat(h)); }

// The whole buffer, in pieces the writer's 32-bit count can carry.
bool WriteAll(IWriter& writer, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    constexpr size_t Chunk = size_t(1) << 30;
    while (size > 0) {
        const uint32_t n = uint32_t(std::min(size, Chunk));
        // A short write ends the loop with false; the pieces written before it stay in the writer.
        if (writer.write(p, n) != n) return false;
        p += n;
        size -= n;
    }
    return true;
}

struct HeaderFields {
    uint32_t width = 0, height = 0, pitch = 0, pfFlags = 0, fourCC = 0;
    bool rgbaMasks = false;
};

// Fields not set here stay zero, the mip count among them, which Decode reads as 1. The sizes 124
// and 32 are the two values Decode insists on.
void BuildHeader(uint8_t (&h)[HeaderSize], const HeaderFields& f) {
    std::memset(h, 0, sizeof h);
    Put32(h + 0, FourCC('D', 'D', 'S', ' '));
    Put32(h + 4, 124);
    Put32(h + 8, 0x1007);
    Put32(h + 12, f.height);
    Put32(h + 16, f.width);
    Put32(h + 20, f.pitch);
    Put32(h + 76, 32);
    Put32(h + 80, f.pfFlags);
    Put32(h + 84, f.fourCC);
    if (f.rgbaMasks) {
        // Red has the lowest mask, so the bytes of a pixel are r, g, b, a in the file;
        // FormatFromPixelFormat turns these masks into 28.
        Put32(h + 88, 32);
        Put32(h + 92, 0x000000FF);
        Put32(h + 96, 0x0000FF00);
        Put32(h + 100, 0x00FF0000);
        Put32(h + 104, 0xFF000000);
    }
    Put32(h + 108, 0x1000);
}

constexpr const char16_t* Name = u"ddsIO::Decode()";

// Reads exactly `size` bytes; false when the data ends before.
bool ReadAll(IReader& reader, void* dst, size_t size) { return reader.read(dst, int64_t(size)) == int64_t(size); }

// Formats read straight into the image, 4 bytes a pixel.
bool DecodeDirect(IReader& reader, Image& image, uint32_t format) {
    const size_t count = size_t(image.width()) * image.height();
    // The file's bytes land in the image's own pixels and are converted in place, with no second
    // buffer. This works because source and result both take 4 bytes a pixel.
    if (!ReadAll(reader, image.data(), count * 4)) return false;
    Color* px = image.data();
    const auto* bytes = reinterpret_cast<const uint8_t*>(px);
    for (size_t i = 0; i < count; ++i) {
        Color& c = px[i];
        // b and c are the same memory, so a case must have read its source bytes before it assigns
        // c. Channels the format lacks become 255.
        const uint8_t* b = bytes + i * 4;
        switch (format) {
        case 34: {  // R16G16_FLOAT
            const uint16_t r = U16(b), g = U16(b + 2);
            c = Color(HalfToByte(r), HalfToByte(g), 255, 255);
            break;
        }
        case 35: {  // R16G16_UNORM: the high bytes
            const uint8_t r = b[1], g = b[3];
            c = Color(r, g, 255, 255);
            break;
        }
        case 41:  // R32_FLOAT
            c = Color(FloatToByte(F32(b)), 255, 255, 255);
            break;
        case 87:  // B8G8R8A8
            // Stored as b, g, r, a, the bytes landed in r, g, b, a, so exchanging the first and
            // third puts them right.
            std::swap(c.r, c.b);
            break;
        case 88:  // B8G8R8X8
            std::swap(c.r, c.b);
            c.a = 255;
            break;
        default:  // 28, R8G8B8A8: as stored
            break;
        }
    }
    return true;
}

// Float formats read a row at a time.
bool DecodeRows(IReader& reader, Image& image, uint32_t format) {
    const uint32_t w = image.width();
    // These pixels take 2, 8 or 16 bytes, not the image's 4, so they pass through a row buffer
    // instead of being converted in place. The size comes from BitsPerPixel, which must have an
    // entry for each format sent here.
    const size_t pixelBytes = ddsIO::BitsPerPixel(format) / 8;
    Array<uint8_t> row(size_t(w) * pixelBytes);
    for (uint32_t y = 0; y < image.height(); ++y) {
        if (!ReadAll(reader, row.data(), row.size())) return false;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* b = row.data() + size_t(x) * pixelBytes;
            Color& c = image(x, y);
            switch (format) {
            case 2:  // R32G32B32A32_FLOAT
                c = Color(FloatToByte(F32(b)), FloatToByte(F32(b + 4)), FloatToByte(F32(b + 8)),
                          FloatToByte(F32(b + 12)));
                break;
            case 10:  // R16G16B16A16_FLOAT
                c = Color(HalfToByte(U16(b)), HalfToByte(U16(b + 2)), HalfToByte(U16(b + 4)), HalfToByte(U16(b + 6)));
                break;
            case 16:  // R32G32_FLOAT
                c = Color(FloatToByte(F32(b)), FloatToByte(F32(b + 4)), 255, 255);
                break;
            default:  // 54, R16_FLOAT
                c = Color(HalfToByte(U16(b)), 255, 255, 255);
                break;
            }
        }
    }
    return true;
}

bool Decode565(IReader& reader, Image& image) {
    const size_t count = size_t(image.width()) * image.height();
    Array<uint8_t> data(count * 2);
    if (!ReadAll(reader, data.data(), data.size())) return false;
    Color* px = image.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = U16(data.data() + i * 2);
        // Scales the full range of each channel to 0..255 and truncates: red 31 gives 255, red 16
        // gives 131 (131.6), and green, with its 6 bits, gives 129 for 32 (129.5).
        px[i] = Color(uint8_t(int32_t(double((v >> 11) * 255) / 31.0)),
                      uint8_t(int32_t(double(((v >> 5) & 63) * 255) / 63.0)),
                      uint8_t(int32_t(double((v & 31) * 255) / 31.0)), 255);
    }
    return true;
}

// The bytes of the first surface: ceil(w/4) x ceil(h/4) blocks for BC1 to
// BC3, else whole pixels; formats that are not decoded take at least a bit a
// pixel.
uint64_t SurfaceBytes(uint32_t format, uint32_t w, uint32_t h) {
    // A 5 x 5 image in format 71 takes 2 x 2 blocks of 8 bytes, 32 in all, since partly used edge
    // blocks are stored whole.
    if (format == 71 || format == 74 || format == 77)
        return uint64_t((w + 3) / 4) * ((h + 3) / 4) * (format == 71 ? 8 : 16);
    // Rounded up to whole bytes: a 10 x 10 surface in a format without a known size counts as 100
    // bits, so 13 bytes.
    return (uint64_t(w) * h * std::max(ddsIO::BitsPerPixel(format), 1u) + 7) / 8;
}

// BC1 (71), BC2 (74), BC3 (77). The data holds ceil(w/4) x ceil(h/4) blocks;
// the parts of edge blocks outside the image are dropped.
bool DecodeBlocks(IReader& reader, Image& image, uint32_t format) {
    const uint32_t w = image.width(), h = image.height();
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    const size_t blockBytes = format == 71 ? 8 : 16;
    Array<uint8_t> data(size_t(bw) * bh * blockBytes);
    if (!ReadAll(reader, data.data(), data.size())) return false;
    const uint8_t* block = data.data();
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx, block += blockBytes) {
            Color px[16] = {};
            if (format == 71) {
                ddsIO::DecodeBCColorBlock(block, px);
                // DecodeBCColorBlock leaves alpha alone, so it is set here; every BC1 pixel comes
                // out opaque, including those that take the black fourth entry.
                for (Color& c : px) c.a = 255;
            } else {
                // A 16-byte block has its alpha in the first 8 bytes and its colour in the last 8.
                // Each decoder writes its own channels of px, so neither disturbs the other.
                if (format == 74)
                    ddsIO::DecodeBC2AlphaBlock(block, px);
                else
                    ddsIO::DecodeBC3AlphaBlock(block, px);
                ddsIO::DecodeBCColorBlock(block + 8, px);
            }
            // For an image 5 wide, the second block has min(4, 5 - 4) = 1 column inside the image.
            // Without this limit the loops would write past its edge.
            const uint32_t cols = std::min(4u, w - bx * 4), rows = std::min(4u, h - by * 4);
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c) image(bx * 4 + c, by * 4 + r) = px[r * 4 + c];
        }
    }
    return true;
}

template <class T>
bool EncodeGrid(const Grid<T>& grid, IWriter& writer, uint32_t fourCC) {
    if (!writer.isOpened()) return false;
    HeaderFields f;
    f.width = grid.width();
    f.height = grid.height();
    f.pfFlags = PFFourCC;
    f.fourCC = fourCC;
    uint8_t header[HeaderSize];
    BuildHeader(header, f);
    if (!WriteAll(writer, header, HeaderSize)) return false;
    // The header declares width x height elements, so a grid holding another number of them would
    // not match it.
    if (grid.count() != size_t(grid.width()) * grid.height()) return false;
    return WriteAll(writer, grid.data(), grid.count() * sizeof(T));
}

template <class T>
bool SaveGrid(const Grid<T>& grid, const FilePath& path, bool (*encode)(const Grid<T>&, IWriter&)) {
    // An empty grid is refused before SaveFile is called, so no save is started for it.
    if (grid.isEmpty()) return false;
    return FileSystem::SaveFile(path, [&](IWriter& writer) { return encode(grid, writer); });
}

}  // namespace

namespace ddsIO {

// Rebuilds the bits of a 32-bit float: the sign moves up 16 places, the mantissa 13, and the
// exponent changes bias from 15 to 127. For 0x3C00 the exponent 15 becomes 127 and the result is
// 1.0.
float HalfToFloat(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // A subnormal half has the scale of exponent 1, hence the start at 113. Each shift
            // that brings the leading bit up to 0x400 costs one: 0x0001 needs ten, ends at 103 and
            // gives 2^-24. The mantissa is not zero here, so the loop ends.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | exponent << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        // Exponent 31 stands for infinity, or for NaN when the mantissa is not zero; keeping the
        // mantissa keeps the two apart.
        bits = sign | 0x7F800000 | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Takes the 20 bytes after the main header, which leaves the reader at the start of the surface
// data. On a short read the caller's header is left unchanged.
bool ReadHeaderDX10(IReader& reader, DDSHeaderDX10& header) {
    uint8_t b[20] = {};
    if (reader.read(b, 20) != 20) return false;
    header.dxgiFormat = U32(b);
    header.resourceDimension = U32(b + 4);
    header.miscFlag = U32(b + 8);
    header.arraySize = U32(b + 12);
    header.miscFlags2 = U32(b + 16);
    return true;
}

// Maps an old-style pixel format to its DXGI number, or to 0 when there is no match. The flags are
// tried in a fixed order, and the first one set decides: an RGB format with unknown masks gives 0
// even if the FourCC flag is set too. Some of the numbers returned have no decoder, and Decode
// then gives a zero image.
uint32_t FormatFromPixelFormat(const DDSPixelFormat& pf) {
    const auto masks = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return pf.rMask == r && pf.gMask == g && pf.bMask == b && pf.aMask == a;
    };
    if (pf.flags & PFRGB) {
        if (pf.bitCount == 16) {
            if (masks(0x7C00, 0x03E0, 0x001F, 0x8000)) return 86;
            if (masks(0xF800, 0x07E0, 0x001F, 0)) return 85;
            if (masks(0x0F00, 0x00F0, 0x000F, 0xF000)) return 115;
        } else if (pf.bitCount == 32) {
            if (masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;
            // The same colour masks with and without alpha separate 87 from 88, whose fourth byte
            // is ignored and set to 255 on reading.
            if (masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;
            if (masks(0xFF0000, 0xFF00, 0xFF, 0)) return 88;
            if (masks(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;
            if (masks(0xFFFF, 0xFFFF0000, 0, 0)) return 35;
            if (masks(0xFFFFFFFF, 0, 0, 0)) return 41;
        }
        return 0;
    }
    if (pf.flags & PFLuminance) {
        if (pf.bitCount == 8 && masks(0xFF, 0, 0, 0)) return 61;
        if (pf.bitCount == 16 && masks(0xFFFF, 0, 0, 0)) return 56;
        if (pf.bitCount == 16 && masks(0xFF, 0, 0, 0xFF00)) return 49;
        return 0;
    }
    if (pf.flags & PFAlpha) return pf.bitCount == 8 ? 65 : 0;
    if (pf.flags & PFFourCC) {
        // Plain numbers serve as codes beside the character ones. 111 to 116 are those the grid
        // encoders write, so their files map back to 54, 34, 10, 41, 16 and 2.
        switch (pf.fourCC) {
        case 36: return 11;
        case 110: return 13;
        case 111: return 54;
        case 112: return 34;
        case 113: return 10;
        case 114: return 41;
        case 115: return 16;
        case 116: return 2;
        case FourCC('D', 'X', 'T', '1'): return 71;
        case FourCC('D', 'X', 'T', '2'):
        case FourCC('D', 'X', 'T', '3'): return 74;
        case FourCC('D', 'X', 'T', '4'):
        case FourCC('D', 'X', 'T', '5'): return 77;
        case FourCC('A', 'T', 'I', '1'):
        case FourCC('B', 'C', '4', 'U'): return 80;
        case FourCC('B', 'C', '4', 'S'): return 81;
        case FourCC('A', 'T', 'I', '2'):
        case FourCC('B', 'C', '5', 'U'): return 83;
        case FourCC('B', 'C', '5', 'S'): return 84;
        case FourCC('R', 'G', 'B', 'G'): return 68;
        case FourCC('G', 'R', 'G', 'B'): return 69;
        case FourCC('Y', 'U', 'Y', '2'): return 107;
        default: return 0;
        }
    }
    return 0;
}

// Has an entry for each format that Decode can decode and 0 for the rest. SurfaceBytes and
// DecodeRows take their sizes from it, so a format added to the switch in Decode needs an entry
// here as well.
uint32_t BitsPerPixel(uint32_t dxgiFormat) {
    switch (dxgiFormat) {
    case 2: return 128;
    case 10:
    case 16: return 64;
    case 28:
    case 34:
    case 35:
    case 41:
    case 87:
    case 88: return 32;
    case 54:
    case 85: return 16;
    case 71: return 4;
    case 74:
    case 77: return 8;
    default: return 0;
    }
}

// Builds a palette of four colours from the two stored 565 endpoints, then picks one for each
// pixel by a 2-bit index. Writes r, g and b; the alpha in pixels is left as the caller or an alpha
// decoder set it.
void DecodeBCColorBlock(const uint8_t* block, Color* pixels) {
    const uint16_t c0 = U16(block), c1 = U16(block + 2);
    int32_t pal[4][3];
    const auto expand = [](uint16_t c, int32_t* out) {
        // Widened by multiplying, with the low bits left zero: 31 becomes 248 and green 63 becomes
        // 252, so a white endpoint decodes to (248, 252, 248).
        out[0] = (c >> 11) * 8;
        out[1] = ((c >> 5) & 63) * 4;
        out[2] = (c & 31) * 8;
    };
    expand(c0, pal[0]);
    expand(c1, pal[1]);
    for (int ch = 0; ch < 3; ++ch) {
        // The order of the endpoints selects the mode. Larger first gives two colours between them
        // at thirds: 248 and 0 give 165 and 83. Otherwise there is one midpoint, 124 for the same
        // pair, and the fourth entry is black.
        if (c0 > c1) {
            pal[2][ch] = (2 * pal[0][ch] + pal[1][ch] + 1) / 3;
            pal[3][ch] = (pal[0][ch] + 2 * pal[1][ch] + 1) / 3;
        } else {
            pal[2][ch] = (pal[0][ch] + pal[1][ch] + 1) / 2;
            pal[3][ch] = 0;
        }
    }
    for (int r = 0; r < 4; ++r) {
        // One byte holds a row, with the leftmost pixel in the lowest two bits: 0xE4 gives the
        // indices 0, 1, 2, 3.
        const uint8_t bits = block[4 + r];
        for (int c = 0; c < 4; ++c) {
            const int32_t* e = pal[(bits >> (2 * c)) & 3];
            Color& p = pixels[r * 4 + c];
            p.r = uint8_t(e[0]);
            p.g = uint8_t(e[1]);
            p.b = uint8_t(e[2]);
        }
    }
}

void DecodeBC2AlphaBlock(const uint8_t* block, Color* pixels) {
    for (int r = 0; r < 4; ++r) {
        const uint16_t word = U16(block + 2 * r);
        // Four bits a pixel, leftmost in the lowest. Multiplying by 17 stretches 0..15 over
        // exactly 0..255: 8 gives 136 and 15 gives 255.
        for (int c = 0; c < 4; ++c) pixels[r * 4 + c].a = uint8_t(((word >> (4 * c)) & 15) * 17);
    }
}

void DecodeBC3AlphaBlock(const uint8_t* block, Color* pixels) {
    const int32_t a0 = block[0], a1 = block[1];
    int32_t values[8] = {a0, a1};
    if (a0 > a1) {
        // The weights add up to 7, so codes 2 to 7 step from a0 towards a1: 255 and 0 give 218 for
        // code 2 and 36 for code 7.
        for (int k = 2; k < 8; ++k) values[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
    } else {
        // With a0 not above a1 there are four steps in between, with weights adding up to 5, and
        // the last two codes are exact 0 and 255. For 0 and 255, code 2 gives 51.
        for (int k = 2; k < 6; ++k) values[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    // The 3-bit codes cross byte borders (pixel 5 takes bits 15 to 17), so the six bytes are
    // gathered into one number first.
    uint64_t codes = 0;
    for (int i = 0; i < 6; ++i) codes |= uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) pixels[i].a = uint8_t(values[(codes >> (3 * i)) & 7]);
}

// Compresses 4 x 4 pixels of 4 bytes, with rows pitch bytes apart, into 8 bytes. It finds the
// channel with the widest range, fits the other two to it as straight lines, takes the ends of
// that line as endpoints, gives each pixel its nearest palette entry and finally orders the
// endpoints for the decoder. Alpha is not read.
void EncodeBCColorBlock(const uint8_t* pixels, uint32_t pitch, uint8_t* block) {
    const auto at = [&](int r, int c) { return pixels + size_t(r) * pitch + size_t(c) * 4; };
    int32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                lo[ch] = std::min<int32_t>(lo[ch], at(r, c)[ch]);
                hi[ch] = std::max<int32_t>(hi[ch], at(r, c)[ch]);
            }
    // On equal ranges the earlier channel stays the principal one.
    int principal = 0;
    for (int ch = 1; ch < 3; ++ch)
        if (hi[ch] - lo[ch] > hi[principal] - lo[principal]) principal = ch;

    int32_t ea[3], eb[3];
    ea[principal] = hi[principal];
    eb[principal] = lo[principal];
    for (int ch = 0; ch < 3; ++ch) {
        if (ch == principal) continue;
        // A constant channel needs no fit. This also protects the division below: if the principal
        // channel is constant, so are the others, because its range is the widest, and no fit is
        // made.
        if (lo[ch] == hi[ch]) {
            ea[ch] = eb[ch] = lo[ch];
            continue;
        }
        // Least squares of this channel against the principal one, in integers.
        int64_t sx = 0, sxx = 0, sy = 0, sxy = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int64_t x = at(r, c)[principal], y = at(r, c)[ch];
                sx += x;
                sxx += x * x;
                sy += y;
                sxy += x * y;
            }
        // Equals 16 times the sum of squared deviations from the mean, so it is above zero as soon
        // as the principal channel varies.
        const int64_t divisor = 16 * sxx - sx * sx;
        const auto fit = [&](int64_t x) {
            // Offset and slope share the divisor, so there is a single truncating division. With
            // the principal channel at 0 in eight pixels and 100 in the other eight, and this
            // channel at 10 and 60, fit(0) gives 10 and fit(100) gives 60. The line can overshoot
            // the byte range, hence the clamp.
            const int64_t v = (sy * sxx - sxy * sx + (16 * sxy - sx * sy) * x) / divisor;
            return int32_t(std::clamp<int64_t>(v, 0, 255));
        };
        ea[ch] = fit(hi[principal]);
        eb[ch] = fit(lo[principal]);
    }

    int32_t pal[4][3];
    for (int ch = 0; ch < 3; ++ch) {
        // The entries follow the decoder's order for four colours: both ends, then the thirds
        // nearer to the first and to the second. They come from the endpoints before their
        // reduction to 565.
        pal[0][ch] = ea[ch];
        pal[1][ch] = eb[ch];
        pal[2][ch] = (2 * ea[ch] + eb[ch]) / 3;
        pal[3][ch] = (ea[ch] + 2 * eb[ch]) / 3;
    }
    uint32_t indices = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t* p = at(r, c);
            uint32_t best = 0;
            int32_t bestDistance = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                int32_t d = 0;
                for (int ch = 0; ch < 3; ++ch) d += (p[ch] - pal[k][ch]) * (p[ch] - pal[k][ch]);
                // The strict comparison keeps the lowest index when distances are equal.
                if (k == 0 || d < bestDistance) {
                    best = k;
                    bestDistance = d;
                }
            }
            indices |= best << (8 * r + 2 * c);
        }

    const auto to565 = [](const int32_t* e) {
        // Keeps the top 5, 6 and 5 bits of the channels, without rounding.
        return uint16_t(((e[0] & 0xF8) << 8) | ((e[1] & 0xFC) << 3) | (e[2] >> 3));
    };
    const uint16_t a565 = to565(ea), b565 = to565(eb);
    uint16_t c0, c1;
    // c0 has to be the larger, since DecodeBCColorBlock would otherwise read three colours and
    // black, and indices 2 and 3 would mean something else.
    if (a565 > b565) {
        c0 = a565;
        c1 = b565;
    } else if (a565 == b565) {
        // Equal endpoints are forced apart by the lowest green bit, set in c0 and cleared in c1:
        // 0x8410 gives 0x8430 and 0x8410. One of the two keeps its value and the other moves by
        // one green step.
        c0 = uint16_t(a565 | 0x20);
        c1 = uint16_t(b565 & 0xFFDF);
    } else {
        c0 = b565;
        c1 = a565;
        // Exchanging the endpoints mirrors the palette, so 0 swaps with 1 and 2 with 3. Flipping
        // the low bit of all sixteen indices does just that.
        indices ^= 0x55555555;
    }
    Put16(block, c0);
    Put16(block + 2, c1);
    Put32(block + 4, indices);
}

void EncodeBC2AlphaBlock(const uint8_t* pixels, uint32_t pitch, uint8_t* block) {
    const auto nibble = [](uint8_t a) {
        // The factor is 1/17, the inverse of the decoder's multiplication, rounded to nearest: 128
        // gives 8, which decodes as 136.
        return uint8_t(std::clamp(int32_t(float(a) * 0.05882353f + 0.5f), 0, 15));
    };
    for (int i = 0; i < 8; ++i) {
        // Each byte holds two neighbouring pixels, the left one in the low half: byte 3 is row 1,
        // pixels 2 and 3.
        const uint8_t* row = pixels + size_t(i / 2) * pitch;
        const int k = i % 2;
        block[i] = uint8_t(nibble(row[(2 * k) * 4 + 3]) | nibble(row[(2 * k + 1) * 4 + 3]) << 4);
    }
}

void EncodeBC3AlphaBlock(const uint8_t* pixels, uint32_t pitch, uint8_t* block) {
    // Maps a step from lo (0) up to hi (7) to its code. hi is stored first and has code 0, lo has
    // code 1, and codes 2 to 7 run downwards from hi.
    static constexpr uint8_t Codes[8] = {1, 7, 6, 5, 4, 3, 2, 0};
    int32_t lo = 255, hi = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const int32_t a = pixels[size_t(r) * pitch + size_t(c) * 4 + 3];
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
    // Spreads a constant alpha by one, so that span is not zero and hi stays above lo, which
    // selects the decoder's mode of eight values. The true value remains an endpoint: 100 gives
    // 100 and 101, and 255 gives 254 and 255, so it decodes exactly.
    if (lo == hi) {
        if (hi == 255)
            lo = 254;
        else
            hi = hi + 1;
    }
    const int32_t span = hi - lo;
    uint64_t bits = uint64_t(hi) | uint64_t(lo) << 8;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const int32_t a = pixels[size_t(r) * pitch + size_t(c) * 4 + 3];
            // Rounded to the nearest of the seven steps. Between 0 and 255, an alpha of 128 gives
            // (896 + 127) / 255 = 4, whose code 4 decodes to 145.
            const int32_t position = ((a - lo) * 7 + span / 2) / span;
            bits |= uint64_t(Codes[position]) << (16 + 12 * r + 3 * c);
        }
    for (int i = 0; i < 8; ++i) block[i] = uint8_t(bits >> (8 * i));
}

// Checks the header, settles on a DXGI number and passes the first surface to the decoder for that
// layout; later mip levels and surfaces are not read. Refused headers return an empty image
// without a log line here, while data that ends early is logged.
Image Decode(IReader& reader) {
    uint8_t h[HeaderSize] = {};
    if (reader.read(h, HeaderSize) != HeaderSize) {
        imageImpl::LogFileCut(Name);
        return {};
    }
    if (U32(h + 4) != 124 || U32(h + 76) != 32) return {};
    const uint32_t flags = U32(h + 8);
    uint32_t height = U32(h + 12);
    const uint32_t width = U32(h + 16);
    const uint32_t mipCount = std::max(1u, U32(h + 28));
    const uint32_t caps2 = U32(h + 112);
    DDSPixelFormat pf;
    pf.size = U32(h + 76);
    pf.flags = U32(h + 80);
    pf.fourCC = U32(h + 84);
    pf.bitCount = U32(h + 88);
    pf.rMask = U32(h + 92);
    pf.gMask = U32(h + 96);
    pf.bMask = U32(h + 100);
    pf.aMask = U32(h + 104);

    uint32_t format = 0;
    // This FourCC announces a second header, which names the format directly. It has to be read
    // before the pixel data, which starts right behind it.
    if ((pf.flags & PFFourCC) && pf.fourCC == FourCC('D', 'X', '1', '0')) {
        DDSHeaderDX10 dx10;
        if (!ReadHeaderDX10(reader, dx10)) {
            imageImpl::LogFileCut(Name);
            return {};
        }
        format = dx10.dxgiFormat;
        if (format < 1 || format > 115 || (format >= 111 && format <= 114)) return {};
        switch (dx10.resourceDimension) {
        case 2:  // one-dimensional
            // A height declared for a one-dimensional texture must be 1; if the flag is not set,
            // the stored value is ignored and replaced by 1.
            if ((flags & FlagHeight) && height != 1) return {};
            height = 1;
            break;
        case 3:
            break;
        case 4:
            if (!(flags & FlagDepth)) return {};
            break;
        default:
            return {};
        }
    } else {
        format = FormatFromPixelFormat(pf);
        if (format == 0) return {};
        // A cube map has to declare all its faces, even though just the first surface is decoded.
        if (!(flags & FlagDepth) && (caps2 & Caps2CubeMap) && (caps2 & Caps2AllFaces) != Caps2AllFaces) return {};
    }
    if (mipCount > MaxMipCount) return {};
    // Comes before any size is computed: the block and pixel counts below rely on sides from 1 to
    // MaxImageSide.
    if (width == 0 || height == 0 || width > MaxImageSide || height > MaxImageSide) return {};

    if (!imageImpl::PixelDataFits(reader, SurfaceBytes(format, width, height), width, height, Name)) return {};

    Image image(width, height);
    if (image.isEmpty()) return {};
    bool whole = true;
    switch (format) {
    case 28:
    case 34:
    case 35:
    case 41:
    case 87:
    case 88:
        whole = DecodeDirect(reader, image, format);
        break;
    case 2:
    case 10:
    case 16:
    case 54:
        whole = DecodeRows(reader, image, format);
        break;
    case 85:
        whole = Decode565(reader, image);
        break;
    case 71:
    case 74:
    case 77:
        whole = DecodeBlocks(reader, image, format);
        break;
    default:  // accepted, not decoded: the zero image
        break;
    }
    if (!whole) {
        imageImpl::LogFileCut(Name);
        return {};
    }
    return image;
}

bool Encode(const Image& image, IWriter& writer, DDSEncoding encoding) {
    const int32_t enc = int32_t(encoding);
    if (enc < 0 || enc > 3) return false;
    const uint32_t w = image.width(), h = image.height();
    // The loops below step over whole blocks, so a side of 6 would lose its last two pixels.
    // Checked before the header goes out, so a refused image writes nothing.
    if (enc != 0 && (w % 4 != 0 || h % 4 != 0)) {
        Logger::WriteMessage(LogLevel::fail, 94);
        return false;
    }
    if (!writer.isOpened()) return false;

    HeaderFields f;
    f.width = w;
    f.height = h;
    if (enc == 0) {
        f.pitch = w * 4;
        // PFRGB (0x40) plus bit 0x1; the block formats below use PFFourCC (0x4) with the same
        // extra bit.
        f.pfFlags = 0x41;
        f.rgbaMasks = true;
    } else {
        f.pfFlags = 0x5;
        f.fourCC = enc == 1 ? FourCC('D', 'X', 'T', '1') : enc == 2 ? FourCC('D', 'X', 'T', '3') : FourCC('D', 'X', 'T', '5');
    }
    uint8_t header[HeaderSize];
    BuildHeader(header, f);
    if (!WriteAll(writer, header, HeaderSize)) return false;

    if (enc == 0) return WriteAll(writer, image.data(), size_t(w) * h * 4);

    const size_t blockBytes = enc == 1 ? 8 : 16;
    Array<uint8_t> data(size_t(w / 4) * (h / 4) * blockBytes);
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.data());
    const uint32_t pitch = w * 4;
    uint8_t* out = data.data();
    for (uint32_t by = 0; by < h / 4; ++by)
        for (uint32_t bx = 0; bx < w / 4; ++bx, out += blockBytes) {
            // A block is four rows down and 16 bytes (four pixels) across: in an image 8 wide,
            // block (1, 1) starts at 4 x 32 + 16 = 144.
            const uint8_t* src = pixels + size_t(by) * 4 * pitch + size_t(bx) * 16;
            if (enc == 1) {
                EncodeBCColorBlock(src, pitch, out);
                continue;
            }
            if (enc == 2)
                EncodeBC2AlphaBlock(src, pitch, out);
            else
                EncodeBC3AlphaBlock(src, pitch, out);
            // The colour half follows the 8 alpha bytes, the order DecodeBlocks expects.
            EncodeBCColorBlock(src, pitch, out + 8);
        }
    return WriteAll(writer, data.data(), data.size());
}

// These codes must agree with the cases in FormatFromPixelFormat, or Decode would take the file
// for another format.
bool EncodeR16F(const Grid<uint16_t>& grid, IWriter& writer) { return EncodeGrid(grid, writer, 111); }
bool EncodeRG16F(const Grid<HalfRG>& grid, IWriter& writer) { return EncodeGrid(grid, writer, 112); }
bool EncodeRGBA16F(const Grid<HalfRGBA>& grid, IWriter& writer) { return EncodeGrid(grid, writer, 113); }
bool EncodeR32F(const Grid<float>& grid, IWriter& writer) { return EncodeGrid(grid, writer, 114); }
bool EncodeRG32F(const Grid<FloatRG>& grid, IWriter& writer) { return EncodeGrid(grid, writer, 115); }
bool EncodeRGBA32F(const Grid<FloatRGBA>& grid, IWriter& writer) { return EncodeGrid(grid, writer, 116); }

bool SaveR16F(const Grid<uint16_t>& grid, const FilePath& path) { return SaveGrid(grid, path, &EncodeR16F); }
bool SaveRG16F(const Grid<HalfRG>& grid, const FilePath& path) { return SaveGrid(grid, path, &EncodeRG16F); }
bool SaveRGBA16F(const Grid<HalfRGBA>& grid, const FilePath& path) { return SaveGrid(grid, path, &EncodeRGBA16F); }
bool SaveR32F(const Grid<float>& grid, const FilePath& path) { return SaveGrid(grid, path, &EncodeR32F); }
bool SaveRG32F(const Grid<FloatRG>& grid, const FilePath& path) { return SaveGrid(grid, path, &EncodeRG32F); }
bool SaveRGBA32F(const Grid<FloatRGBA>& grid, const FilePath& path) { return SaveGrid(grid, path, &EncodeRGBA32F); }

}  // namespace ddsIO

}  // namespace pex
