#pragma once
// The engine's own GIF writer. A file is a header (with a looping block when
// animated), then frames, then the trailer. Each frame gets its own palette of
// up to 2^bitDepth colours from a median split of its colours; entry 0 is the
// transparent colour. The animated-GIF writer drives BeginFile, AddFrame and
// EndFile frame by frame; Save writes one still image.

#include <cstdint>

#include "core/IWriter.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex {

struct GIFWriterState {
    IWriter* writer = nullptr;  // not owned
    // Per pixel: R, G, B of the colour written last and, in the fourth byte,
    // its palette index. Also the quantised output of the current frame.
    Array<uint8_t> previous;
    bool firstFrame = true;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct GIFPalette {
    int32_t bitDepth = 8;  // 2^bitDepth entries
    uint8_t r[256] = {};
    uint8_t g[256] = {};
    uint8_t b[256] = {};
    // The split tree over the entries, by node number (root 1, children 2n and
    // 2n + 1); nodes at 2^bitDepth and above are the entries themselves.
    uint8_t splitChannel[256] = {};  // 0 R, 1 G, 2 B
    uint8_t splitValue[256] = {};
};

namespace gifIO {

// Frame modes: 3 restores each frame to the background and codes every pixel;
// any other value draws over the previous frame, unchanged pixels transparent.
inline constexpr int32_t ModeRestoreBackground = 3;

bool BeginFile(GIFWriterState& state, uint32_t width, uint32_t height, bool animated);
// pixels: width x height RGBA. The size must be the one given to BeginFile;
// bitDepth is 1 to 8. False without a writer or when those do not hold.
bool AddFrame(GIFWriterState& state, const uint8_t* pixels, uint32_t width, uint32_t height, uint16_t delay,
              int32_t mode, int32_t bitDepth, bool dither);
bool EndFile(GIFWriterState& state);

// With useGDIPlus the GDI+ component's GIF encoder writes the file; otherwise
// this encoder (one frame, delay 0, mode 1, bit depth 8, no dithering).
bool Save(const Image& image, const FilePath& path, bool useGDIPlus);
// Any image the GDI+ component reads (the first frame of an animation).
Image Decode(IReader& reader);

// The steps of AddFrame.
// previous may be null (first frame, or dithering).
void BuildPalette(const uint8_t* previous, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bitDepth,
                  bool dither, int32_t mode, GIFPalette& palette);
void SplitColorBox(uint8_t* pixels, int64_t count, int32_t firstEntry, int32_t lastEntry, int32_t splitPoint,
                   int32_t step, int32_t node, bool dither, GIFPalette& palette);
// Reorders pixels[left, right) so that the pixel at `wanted` holds the value it
// would have in a sort by `channel`.
void SelectMedian(uint8_t* pixels, int64_t left, int64_t right, int32_t channel, int64_t wanted);
int64_t PartitionAroundPivot(uint8_t* pixels, int64_t left, int64_t right, int64_t pivot, int32_t channel);
// Keeps the pixels whose R, G or B differ from previous, in order; returns their count.
int64_t DropUnchangedPixels(const uint8_t* previous, uint8_t* pixels, uint32_t width, uint32_t height);
// Which channel a box with these ranges is split on (0 R, 1 G, 2 B).
int32_t SplitChannel(int32_t rangeR, int32_t rangeG, int32_t rangeB);
void FindNearestColor(const GIFPalette& palette, int32_t r, int32_t g, int32_t b, int32_t node, int32_t& bestIndex,
                      int32_t& bestDistance);
void QuantizeNearest(const uint8_t* previous, const uint8_t* pixels, uint8_t* out, uint32_t width, uint32_t height,
                     const GIFPalette& palette, int32_t mode);
void QuantizeDithered(const uint8_t* previous, const uint8_t* pixels, uint8_t* out, uint32_t width, uint32_t height,
                      const GIFPalette& palette, int32_t mode);
void WriteColorTable(IWriter& writer, const GIFPalette& palette);
void WriteImageData(IWriter& writer, const uint8_t* indexed, uint32_t width, uint32_t height, uint16_t delay,
                    int32_t mode, const GIFPalette& palette);

// Packs LZW codes least significant bit first into 255-byte data sub-blocks.
class BitPacker {
public:
    explicit BitPacker(IWriter& writer) : writer_(writer) {}
    void PutBits(uint32_t code, int32_t length);
    // Pads the last byte, writes the remaining block and the 0x00 terminator.
    void Finish();

private:
    void writeBlock();
    IWriter& writer_;
    uint8_t block_[255] = {};
    uint32_t blockSize_ = 0;
    uint32_t byte_ = 0;
    int32_t bitIndex_ = 0;
};

}  // namespace gifIO

}  // namespace pex
