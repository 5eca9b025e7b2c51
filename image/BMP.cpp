// Windows bitmaps with the 40-byte info header. The pixel data starts where
// the file header's data offset says when that lies past the headers and the
// colour table; files with a zero or short offset are read with the data
// right after them.

#include "image/BMP.hpp"

#include <algorithm>
#include <cstring>

#include "image/Codecs.hpp"

namespace pex::bmpIO {

using imageImpl::LogFileCut;
using imageImpl::PixelDataFits;

namespace {

constexpr uint32_t HeadersSize = 54;
constexpr uint32_t InfoHeaderSize = 40;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr const char16_t* Name = u"bmpIO::Decode()";

// Rows are padded to a multiple of 4 bytes (8 bits: the width rounded up;
// 24 bits: width x 3 + width mod 4; 32 bits: width x 4). Every pixel takes at
// least a bit, whatever the header says.
uint64_t RowSize(uint32_t width, uint32_t bits) { return (uint64_t(width) * std::max(bits, 1u) + 31) / 32 * 4; }

}  // namespace

bool ReadPalette(IReader& reader, std::array<uint8_t, 1024>& table, uint32_t entries) {
    table.fill(0);
    const int64_t size = int64_t(std::min(entries, 256u)) * 4;
    return reader.read(table.data(), size) == size;
}

Image Decode(IReader& reader) {
    uint8_t h[HeadersSize] = {};
    if (reader.read(h, HeadersSize) != HeadersSize) {
        LogFileCut(Name);
        return {};
    }
    if (U32(h + 14) != InfoHeaderSize || U32(h + 30) != 0) return {};
    const int64_t width = int32_t(U32(h + 18));
    const int64_t storedHeight = int32_t(U32(h + 22));
    const int64_t height = storedHeight < 0 ? -storedHeight : storedHeight;
    if (width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide) return {};
    const bool bottomUp = storedHeight > 0;
    const uint32_t w = uint32_t(width), hh = uint32_t(height);
    const uint32_t bits = U16(h + 28);

    const uint32_t dataOffset = U32(h + 10);
    uint32_t entries = 0;
    if (bits == 8) {
        entries = U32(h + 46);  // colours used; 0 means all 256
        if (entries == 0 || entries > 256) entries = 256;
        if (dataOffset >= HeadersSize + 4) entries = std::min(entries, (dataOffset - HeadersSize) / 4);
    }
    const uint64_t tableEnd = HeadersSize + uint64_t(entries) * 4;
    const uint64_t gap = dataOffset > tableEnd ? dataOffset - tableEnd : 0;
    // The file must hold the table and every row before anything is
    // allocated; only the last row may go without its padding.
    const uint64_t rowSize = RowSize(w, bits);
    const uint64_t lastRow = (uint64_t(w) * std::max(bits, 1u) + 7) / 8;
    if (!PixelDataFits(reader, tableEnd - HeadersSize + gap + rowSize * (hh - 1) + lastRow, w, hh, Name)) return {};

    Image image(w, hh);
    if (image.isEmpty() || (bits != 8 && bits != 24 && bits != 32)) return image;

    std::array<uint8_t, 1024> palette{};
    if (bits == 8 && !ReadPalette(reader, palette, entries)) {
        LogFileCut(Name);
        return {};
    }
    if (gap > 0) reader.skip(int64_t(gap));

    const uint32_t pixelBytes = bits / 8;
    Array<uint8_t> rows(size_t(rowSize) * 4);
    for (uint32_t first = 0; first < hh; first += 4) {
        const uint32_t count = std::min(4u, hh - first);
        std::fill(rows.begin(), rows.end(), uint8_t(0));
        const int64_t got = reader.read(rows.data(), int64_t(count * rowSize));
        if (got < int64_t((count - 1) * rowSize + lastRow)) {
            LogFileCut(Name);
            return {};
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t stored = first + i;
            const uint32_t y = bottomUp ? hh - 1 - stored : stored;
            const uint8_t* src = rows.data() + size_t(i) * rowSize;
            Color* dst = &image(0, y);
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = bits == 8 ? palette.data() + size_t(src[x]) * 4 : src + size_t(x) * pixelBytes;
                dst[x] = Color(p[2], p[1], p[0], 255);
            }
        }
    }
    return image;
}

bool Encode(const Image& image, IWriter& writer) {
    if (!writer.isOpened()) return false;
    const uint32_t w = image.width(), h = image.height();
    const uint32_t rowSize = uint32_t(RowSize(w, 24));
    uint8_t header[HeadersSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, HeadersSize + h * rowSize);
    Put32(header + 10, HeadersSize);
    Put32(header + 14, InfoHeaderSize);
    Put32(header + 18, w);
    Put32(header + 22, h);
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, h * rowSize);
    if (writer.write(header, HeadersSize) != HeadersSize) return false;

    Array<uint8_t> row(rowSize, 0);
    for (uint32_t y = h; y-- > 0;) {
        const Color* src = &image(0, y);
        for (uint32_t x = 0; x < w; ++x) {
            row[size_t(x) * 3 + 0] = src[x].b;
            row[size_t(x) * 3 + 1] = src[x].g;
            row[size_t(x) * 3 + 2] = src[x].r;
        }
        if (writer.write(row.data(), rowSize) != rowSize) return false;
    }
    return true;
}

}  // namespace pex::bmpIO
