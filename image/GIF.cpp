/*
 * Encodes GIF images through an IWriter, and leaves decoding, and saving on request, to the GDI+
 * component. BeginFile has to come first because it sizes the previous-frame buffer; AddFrame can
 * then run repeatedly, and EndFile closes the stream. AddFrame builds a palette with its split
 * tree, maps the pixels to palette entries and codes those entries with LZW. Frames share the
 * buffer in GIFWriterState: quantizing compares with the last frame there and overwrites it with
 * the new one, whose fourth bytes are the indexes that get coded. Palette building and colour
 * search rely on the same node numbering, so they must change together.
 */
#include "image/GIF.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/FileSystemSave.hpp"
#include "core/Engine.hpp"
#include "image/GDIPlus.hpp"

namespace pex::gifIO {

namespace {

constexpr int32_t kTransparentIndex = 0;
// Three channels that differ by 255 add up to only 765, so the first entry tested replaces this
// start value.
constexpr int32_t kFarAway = 1000000;

void Put(IWriter& w, std::initializer_list<uint8_t> bytes) {
    w.write(bytes.begin(), uint32_t(bytes.size()));
}

// GIF stores 16-bit numbers low byte first: 300 (0x012C) goes out as 0x2C, 0x01.
void Put16(IWriter& w, uint32_t v) { Put(w, {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)}); }

void SwapPixels(uint8_t* pixels, int64_t a, int64_t b) {
    uint8_t t[4];
    std::memcpy(t, pixels + a * 4, 4);
    std::memcpy(pixels + a * 4, pixels + b * 4, 4);
    std::memcpy(pixels + b * 4, t, 4);
}

// The fourth byte is left out because it means alpha in the input but a palette index in the
// previous-frame buffer.
bool SameColor(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

bool BeginFile(GIFWriterState& state, uint32_t width, uint32_t height, bool animated) {
    if (!state.writer) return false;
    state.firstFrame = true;
    state.width = width;
    state.height = height;
    state.previous.assign(size_t(width) * height * 4, 0);

    IWriter& w = *state.writer;
    w.write("GIF89a", 6);
    Put16(w, width);
    Put16(w, height);
    // 0xF0 announces a global colour table of two entries, which the six zero bytes below supply.
    // Frames don't depend on it, since WriteImageData gives each a local table.
    Put(w, {0xF0, 0, 0});
    Put(w, {0, 0, 0, 0, 0, 0});
    if (animated) {
        Put(w, {0x21, 0xFF, 0x0B});
        w.write("NETSCAPE2.0", 11);
        // A loop count of 0 means repeat for ever; the last zero ends the extension.
        Put(w, {0x03, 0x01, 0x00, 0x00, 0x00});
    }
    return true;
}

// The arguments are checked before the state changes, so a rejected frame neither uses up
// firstFrame nor damages the stored picture.
bool AddFrame(GIFWriterState& state, const uint8_t* pixels, uint32_t width, uint32_t height, uint16_t delay,
              int32_t mode, int32_t bitDepth, bool dither) {
    if (!state.writer) return false;
    // The previous-frame buffer has the size given to BeginFile; anything else
    // would run past it.
    if (!pixels || width != state.width || height != state.height ||
        state.previous.size() != size_t(width) * height * 4 || bitDepth < 1 || bitDepth > 8)
        return false;

    // This points into the very buffer the quantizers write to. QuantizeNearest copes by reading a
    // pixel before overwriting it, QuantizeDithered by copying its result out only after the last
    // comparison.
    const uint8_t* previous = state.firstFrame ? nullptr : state.previous.data();
    state.firstFrame = false;

    GIFPalette palette;
    // Spread error can change a pixel that equals the previous frame, so with dithering the
    // palette is built from all pixels.
    BuildPalette(dither ? nullptr : previous, pixels, width, height, bitDepth, dither, mode, palette);
    if (dither)
        QuantizeDithered(previous, pixels, state.previous.data(), width, height, palette, mode);
    else
        QuantizeNearest(previous, pixels, state.previous.data(), width, height, palette, mode);
    WriteImageData(*state.writer, state.previous.data(), width, height, delay, mode, palette);
    return true;
}

bool EndFile(GIFWriterState& state) {
    if (!state.writer) return false;
    Put(*state.writer, {0x3B});
    // Swapping with an empty array gives the memory back, which clear() need not do.
    Array<uint8_t>().swap(state.previous);
    return true;
}

bool Save(const Image& image, const FilePath& path, bool useGDIPlus) {
    if (image.isEmpty()) return false;
    if (useGDIPlus) {
        if (!PexilEngine::IsAlive(7)) return false;
        return PexilEngine::GetGDIPlus()->saveGIF(path, image);
    }
    return FileSystem::SaveFile(path, [&](IWriter& writer) {
        GIFWriterState state;
        state.writer = &writer;
        return BeginFile(state, image.width(), image.height(), false) &&
               AddFrame(state, reinterpret_cast<const uint8_t*>(image.data()), image.width(), image.height(), 0, 1,
                        8, false) &&
               EndFile(state);
    });
}

Image Decode(IReader& reader) {
    if (!PexilEngine::IsAlive(7)) return {};
    return PexilEngine::GetGDIPlus()->decode(reader);
}

void BuildPalette(const uint8_t* previous, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bitDepth,
                  bool dither, int32_t mode, GIFPalette& palette) {
    palette = GIFPalette();
    palette.bitDepth = bitDepth;

    // The split reorders the pixels, so it works on a copy.
    const size_t bytes = size_t(width) * height * 4;
    Array<uint8_t> copy(pixels, pixels + bytes);
    int64_t count = int64_t(width) * height;
    // Unchanged pixels become transparent and need no colour, so the entries go to the changed
    // ones. If none changed, count is 0 and the palette stays black.
    if (previous && mode != ModeRestoreBackground) count = DropUnchangedPixels(previous, copy.data(), width, height);

    const int32_t lastEntry = 1 << bitDepth;
    const int32_t splitPoint = lastEntry / 2;
    const int32_t step = splitPoint / 2;
    SplitColorBox(copy.data(), count, 1, lastEntry, splitPoint, step, 1, dither, palette);

    // The transparent entry sits to the left of entry 1; the search must always
    // reach entry 1 first.
    palette.splitChannel[1 << (bitDepth - 1)] = 0;
    // With 8 bits this is node 128, whose children 256 and 257 are entries 0 and 1. No channel
    // value is below 0, so the search turns to 257 first.
    palette.splitValue[1 << (bitDepth - 1)] = 0;
    palette.r[kTransparentIndex] = palette.g[kTransparentIndex] = palette.b[kTransparentIndex] = 0;
}

// Red must beat both others and blue must beat green, so ties go to green, and to blue when only
// red and blue tie.
int32_t SplitChannel(int32_t rangeR, int32_t rangeG, int32_t rangeB) {
    if (rangeR > rangeG && rangeR > rangeB) return 0;
    if (rangeB > rangeG) return 2;
    return 1;
}

// Fills entries [firstEntry, lastEntry) by halving the box until one entry is left. Entry range
// and node number move in step: with 8 bits, node 1 covers [1, 256) and splits at 128, node 2
// covers [1, 128) and splits at 64, node 3 covers [128, 256) and splits at 192. A box without
// pixels leaves its entries black.
void SplitColorBox(uint8_t* pixels, int64_t count, int32_t firstEntry, int32_t lastEntry, int32_t splitPoint,
                   int32_t step, int32_t node, bool dither, GIFPalette& palette) {
    if (lastEntry <= firstEntry || count <= 0) return;

    if (lastEntry == firstEntry + 1) {
        const int32_t entry = firstEntry;
        const int32_t top = (1 << palette.bitDepth) - 1;
        if (dither && (entry == 1 || entry == top)) {
            // The outermost entries span the colours so that dithering can reach
            // the extremes.
            uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int64_t i = 0; i < count; ++i)
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::min(lo[c], pixels[i * 4 + c]);
                    hi[c] = std::max(hi[c], pixels[i * 4 + c]);
                }
            const uint8_t* v = entry == 1 ? lo : hi;
            palette.r[entry] = v[0];
            palette.g[entry] = v[1];
            palette.b[entry] = v[2];
            return;
        }
        uint64_t sum[3] = {0, 0, 0};
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) sum[c] += pixels[i * 4 + c];
        const uint64_t n = uint64_t(count);
        // Adding n / 2 rounds to nearest: two pixels of 10 and 11 give (21 + 1) / 2 = 11.
        palette.r[entry] = uint8_t((sum[0] + n / 2) / n);
        palette.g[entry] = uint8_t((sum[1] + n / 2) / n);
        palette.b[entry] = uint8_t((sum[2] + n / 2) / n);
        return;
    }

    int32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int32_t>(lo[c], pixels[i * 4 + c]);
            hi[c] = std::max<int32_t>(hi[c], pixels[i * 4 + c]);
        }
    const int32_t channel = SplitChannel(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);

    // 64-bit: count x 127 passes 32 bits for large images.
    const int64_t countA = count * (splitPoint - firstEntry) / (lastEntry - firstEntry);
    SelectMedian(pixels, 0, count, channel, countA);

    palette.splitChannel[node] = uint8_t(channel);
    // After the selection, values on the left are at most this one and values on the right at
    // least this one. FindNearestColor depends on that to skip branches.
    palette.splitValue[node] = pixels[countA * 4 + channel];

    SplitColorBox(pixels, countA, firstEntry, splitPoint, splitPoint - step, step / 2, node * 2, dither, palette);
    SplitColorBox(pixels + countA * 4, count - countA, splitPoint, lastEntry, splitPoint + step, step / 2,
                  node * 2 + 1, dither, palette);
}

// Needs a non-empty range. Returns the pivot's final position: nothing before it is larger in this
// channel, nothing after it smaller.
int64_t PartitionAroundPivot(uint8_t* pixels, int64_t left, int64_t right, int64_t pivot, int32_t channel) {
    const uint8_t pivotValue = pixels[pivot * 4 + channel];
    // The pivot waits in the last slot, out of the loop's way, until its place is known.
    SwapPixels(pixels, pivot, right - 1);
    int64_t store = left;
    bool moveEqual = false;
    for (int64_t i = left; i < right - 1; ++i) {
        const uint8_t v = pixels[i * 4 + channel];
        if (v < pivotValue) {
            SwapPixels(pixels, i, store++);
        } else if (v == pivotValue) {
            // Every second equal value goes to the front, so runs of one value
            // still split near the middle.
            if (moveEqual) SwapPixels(pixels, i, store++);
            // Five equal values show the effect: the second and fourth scanned move forward, store
            // ends at 2, and the pivot lands in the middle.
            moveEqual = !moveEqual;
        }
    }
    SwapPixels(pixels, store, right - 1);
    return store;
}

// A quickselect: after each partition only the side containing `wanted` is kept, so the rest is
// never fully sorted.
void SelectMedian(uint8_t* pixels, int64_t left, int64_t right, int32_t channel, int64_t wanted) {
    while (left < right - 1) {
        const int64_t place = PartitionAroundPivot(pixels, left, right, left + (right - left) / 2, channel);
        if (place > wanted)
            right = place;
        else if (place < wanted)
            left = place + 1;
        else
            return;
    }
}

int64_t DropUnchangedPixels(const uint8_t* previous, uint8_t* pixels, uint32_t width, uint32_t height) {
    const int64_t total = int64_t(width) * height;
    int64_t kept = 0;
    for (int64_t i = 0; i < total; ++i) {
        if (SameColor(previous + i * 4, pixels + i * 4)) continue;
        // Compacting in place works because kept never passes i, so no unread pixel is
        // overwritten.
        if (kept != i) std::memcpy(pixels + kept * 4, pixels + i * 4, 4);
        ++kept;
    }
    return kept;
}

// Start with node 1 and a large bestDistance. Distance is the sum of the absolute channel
// differences, and on a tie the entry found first stays.
void FindNearestColor(const GIFPalette& palette, int32_t r, int32_t g, int32_t b, int32_t node, int32_t& bestIndex,
                      int32_t& bestDistance) {
    const int32_t leaves = 1 << palette.bitDepth;
    if (node >= leaves) {
        const int32_t entry = node - leaves;
        if (entry == kTransparentIndex) return;
        const int32_t d = std::abs(r - palette.r[entry]) + std::abs(g - palette.g[entry]) + std::abs(b - palette.b[entry]);
        if (d < bestDistance) {
            bestIndex = entry;
            bestDistance = d;
        }
        return;
    }
    const int32_t rgb[3] = {r, g, b};
    const int32_t v = rgb[palette.splitChannel[node]];
    const int32_t s = palette.splitValue[node];
    if (v >= s) {
        FindNearestColor(palette, r, g, b, node * 2 + 1, bestIndex, bestDistance);
        // With v = 100 and s = 90, colours on the other side are at least 10 away in this channel
        // alone, so a best distance of 10 or less makes that side pointless.
        if (bestDistance > v - s) FindNearestColor(palette, r, g, b, node * 2, bestIndex, bestDistance);
    } else {
        FindNearestColor(palette, r, g, b, node * 2, bestIndex, bestDistance);
        if (bestDistance > s - v) FindNearestColor(palette, r, g, b, node * 2 + 1, bestIndex, bestDistance);
    }
}

void QuantizeNearest(const uint8_t* previous, const uint8_t* pixels, uint8_t* out, uint32_t width, uint32_t height,
                     const GIFPalette& palette, int32_t mode) {
    const int64_t total = int64_t(width) * height;
    for (int64_t i = 0; i < total; ++i) {
        const uint8_t* p = pixels + i * 4;
        uint8_t* o = out + i * 4;
        // In restore mode the old picture is gone when this frame is drawn, so there is nothing to
        // show through.
        if (mode != ModeRestoreBackground && previous && SameColor(previous + i * 4, p)) {
            // Unchanged: the previous frame shows through.
            o[0] = previous[i * 4];
            o[1] = previous[i * 4 + 1];
            o[2] = previous[i * 4 + 2];
            o[3] = kTransparentIndex;
        } else if (p[3] == 255) {
            int32_t best = 1, distance = kFarAway;
            FindNearestColor(palette, p[0], p[1], p[2], 1, best, distance);
            o[0] = palette.r[best];
            o[1] = palette.g[best];
            o[2] = palette.b[best];
            o[3] = uint8_t(best);
        } else {
            // Anything short of full opacity ends here; alpha 254 is as transparent as 0.
            o[0] = o[1] = o[2] = 0;
            o[3] = kTransparentIndex;
        }
    }
}

// Works row by row, handing each opaque pixel's colour error to pixels not yet visited in shares
// of 7, 3, 5 and 1 sixteenths (Floyd-Steinberg).
void QuantizeDithered(const uint8_t* previous, const uint8_t* pixels, uint8_t* out, uint32_t width, uint32_t height,
                      const GIFPalette& palette, int32_t mode) {
    const int64_t total = int64_t(width) * height;
    // Each channel x 256: eight bits of fraction carry the spread error.
    Array<int32_t> value(size_t(total) * 4);
    for (int64_t i = 0; i < total * 4; ++i) value[size_t(i)] = int32_t(pixels[i]) * 256;

    auto spread = [&](int64_t at, const int32_t err[3], int32_t weight) {
        // Shares that would fall below the last row are dropped.
        if (at < 0 || at >= total) return;
        for (int c = 0; c < 3; ++c) {
            int32_t& v = value[size_t(at * 4 + c)];
            // Stops a channel at 0. The search needs this, because a negative value would fail the
            // v >= 0 test that leads to entry 1.
            v += std::max(-v, err[c] * weight / 16);
        }
    };

    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int64_t i = int64_t(y) * width + x;
            int32_t* v = &value[size_t(i * 4)];
            const int32_t r = (v[0] + 127) / 256, g = (v[1] + 127) / 256, b = (v[2] + 127) / 256;
            if (mode != ModeRestoreBackground && previous && previous[i * 4] == r && previous[i * 4 + 1] == g &&
                previous[i * 4 + 2] == b) {
                // Finished pixels hold plain 0 to 255 values instead of values x 256, ready for
                // the low-byte copy at the end.
                v[0] = r;
                v[1] = g;
                v[2] = b;
                v[3] = kTransparentIndex;
                continue;
            }
            if (pixels[i * 4 + 3] == 255) {
                int32_t best = kTransparentIndex, distance = kFarAway;
                FindNearestColor(palette, r, g, b, 1, best, distance);
                const int32_t err[3] = {v[0] - palette.r[best] * 256, v[1] - palette.g[best] * 256,
                                        v[2] - palette.b[best] * 256};
                v[0] = palette.r[best];
                v[1] = palette.g[best];
                v[2] = palette.b[best];
                v[3] = best;
                const int64_t w = width;
                // If red is 200 and the entry has 184, the error is 16 x 256 = 4096 and this
                // neighbour gets 4096 x 7 / 16 = 1792, or 7 levels.
                spread(i + 1, err, 7);
                // For the first pixel of a row this is the row's last pixel.
                spread(int64_t(y) * w + x + w - 1, err, 3);
                spread(i + w, err, 5);
                spread(i + w + 1, err, 1);
            } else {
                v[0] = v[1] = v[2] = 0;
                v[3] = kTransparentIndex;
            }
        }
    }
    for (int64_t i = 0; i < total * 4; ++i) out[i] = uint8_t(value[size_t(i)] & 0xFF);
}

// The number of triplets must match the size field in the image descriptor, or a reader would take
// colours for image data.
void WriteColorTable(IWriter& writer, const GIFPalette& palette) {
    Put(writer, {0, 0, 0});
    const int32_t entries = 1 << palette.bitDepth;
    for (int32_t i = 1; i < entries; ++i) Put(writer, {palette.r[i], palette.g[i], palette.b[i]});
}

// Codes may straddle bytes: 256 in 9 bits fills one byte with zeros and leaves a 1 in bit 0 of the
// next.
void BitPacker::PutBits(uint32_t code, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        byte_ |= ((code >> i) & 1u) << bitIndex_;
        if (++bitIndex_ == 8) {
            block_[blockSize_++] = uint8_t(byte_);
            byte_ = 0;
            bitIndex_ = 0;
            if (blockSize_ == sizeof(block_)) writeBlock();
        }
    }
}

void BitPacker::writeBlock() {
    const uint8_t length = uint8_t(blockSize_);
    writer_.write(&length, 1);
    writer_.write(block_, blockSize_);
    blockSize_ = 0;
}

void BitPacker::Finish() {
    if (bitIndex_ > 0) {
        block_[blockSize_++] = uint8_t(byte_);
        byte_ = 0;
        bitIndex_ = 0;
    }
    // An empty block must not be written, since its zero length would itself read as the
    // terminator.
    if (blockSize_ > 0) writeBlock();
    const uint8_t terminator = 0;
    writer_.write(&terminator, 1);
}

void WriteImageData(IWriter& writer, const uint8_t* indexed, uint32_t width, uint32_t height, uint16_t delay,
                    int32_t mode, const GIFPalette& palette) {
    const int32_t bitDepth = palette.bitDepth;
    // Bit 0 turns the transparent index on; the bits above it give the disposal, 2 (restore to
    // background) in 0x09 and 1 (keep) in 0x05.
    Put(writer, {0x21, 0xF9, 0x04, uint8_t(mode == ModeRestoreBackground ? 0x09 : 0x05)});
    Put16(writer, delay);
    Put(writer, {kTransparentIndex, 0x00});

    Put(writer, {0x2C});
    Put16(writer, 0);
    Put16(writer, 0);
    Put16(writer, width);
    Put16(writer, height);
    // The top bit announces a local colour table, and the low bits hold its size as bitDepth - 1.
    Put(writer, {uint8_t(0x80 + bitDepth - 1)});
    WriteColorTable(writer, palette);

    Put(writer, {uint8_t(bitDepth)});
    const int32_t clearCode = 1 << bitDepth;
    const int32_t endCode = clearCode + 1;
    // (string code, next index) -> code; 0 means none yet.
    Array<uint16_t> table(size_t(4096) * 256, 0);
    int32_t codeSize = bitDepth + 1;
    // The clear and end codes take the first two numbers after the colours, so with 8 bits the
    // first new string becomes 258.
    int32_t lastCode = clearCode + 1;
    int32_t current = -1;

    BitPacker bits(writer);
    bits.PutBits(uint32_t(clearCode), codeSize);
    const int64_t total = int64_t(width) * height;
    for (int64_t i = 0; i < total; ++i) {
        const int32_t k = indexed[i * 4 + 3];
        if (current < 0) {
            current = k;
            continue;
        }
        // A reference into the table, so assigning to it below records the string current + k.
        uint16_t& next = table[size_t(current) * 256 + size_t(k)];
        if (next) {
            current = next;
            continue;
        }
        bits.PutBits(uint32_t(current), codeSize);
        next = uint16_t(++lastCode);
        // With 8 bits, codes start 9 bits wide and grow to 10 once entry 512 exists. Readers widen
        // at the same moment, so moving this test would garble the stream.
        if (lastCode == (1 << codeSize)) ++codeSize;
        // GIF codes stop at 12 bits, so the table is restarted before it outgrows them. The clear
        // code still goes out at the old width.
        if (lastCode == 4095) {
            bits.PutBits(uint32_t(clearCode), codeSize);
            std::fill(table.begin(), table.end(), uint16_t(0));
            codeSize = bitDepth + 1;
            lastCode = clearCode + 1;
        }
        current = k;
    }
    if (current >= 0) bits.PutBits(uint32_t(current), codeSize);
    bits.PutBits(uint32_t(clearCode), codeSize);
    // The clear code just written puts the reader back to the starting width.
    bits.PutBits(uint32_t(endCode), bitDepth + 1);
    bits.Finish();
}

}  // namespace pex::gifIO
