/*
 * Checks the GIF writer in gifIO from its parts up to whole files: palette building, median
 * selection, colour search, dithering, the bytes of the headers, and the picture after decoding.
 * Writer runs BeginFile, AddFrame and EndFile in the order they need and shares one GIFWriterState
 * between them. After a frame is added, that state holds its quantised pixels, four bytes each
 * with the palette index last, where index 0 means transparent. Finished files are read back
 * through CGDIPlus, so the encoder and the decoder have to agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "TestUtil.hpp"
#include "core/BinaryReader.hpp"
#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "image/GDIPlus.hpp"
#include "image/GIF.hpp"

namespace pex {
namespace {

using Bytes = Array<uint8_t>;

// Offsets in a still file written by gifIO: header 6, screen 7, global table 6.
constexpr size_t kFrameStart = 19;
// The graphic control block before the descriptor takes 8 bytes, and the descriptor 10, so the
// frame's colour table starts at 37. An animated file has a looping block first, and these offsets
// do not fit it.
constexpr size_t kDescriptor = kFrameStart + 8;
constexpr size_t kTable = kDescriptor + 10;

Bytes ReadFile(const FilePath& path) {
    BinaryReader reader(path);
    return reader.readAll().bytes();
}

Image DecodeBytes(const Bytes& bytes) {
    CGDIPlus gdi;
    EXPECT_TRUE(gdi.init());
    ByteArray in(bytes.data(), int64_t(bytes.size()));
    return gdi.decode(in);
}

// Gives the pixels as the raw bytes gifIO takes, four for each pixel. The pointer is only good
// while the image lives and keeps its size.
const uint8_t* Pixels(const Image& image) { return reinterpret_cast<const uint8_t*>(image.data()); }

// A file of frames written with gifIO; `state` keeps the last quantised frame.
struct Writer {
    MemoryWriter out;
    GIFWriterState state;
    Writer(uint32_t w, uint32_t h, bool animated) {
        // The state points at this object's own out, so a copied Writer would still write to the
        // first one. Use each Writer where it was made.
        state.writer = &out;
        EXPECT_TRUE(gifIO::BeginFile(state, w, h, animated));
    }
    // Hands the result back without checking it, so that tests can also ask for frames that must
    // be refused.
    bool add(const Image& frame, int32_t mode, uint16_t delay = 0, int32_t depth = 8, bool dither = false) {
        return gifIO::AddFrame(state, Pixels(frame), frame.width(), frame.height(), delay, mode, depth, dither);
    }
    Bytes finish() {
        EXPECT_TRUE(gifIO::EndFile(state));
        return out.retrieve().bytes();
    }
    // Describes the frame added last, as each new frame replaces the one before. With no frame
    // yet, at() throws.
    uint8_t index(size_t pixel) const { return state.previous.at(pixel * 4 + 3); }
};

// Squares of 4 x 4 pixels in at most four colours, which a palette can hold exactly. Blocks(4, 4)
// is a single colour, and Blocks(5, 3) is red with one green column at x = 4.
Image Blocks(uint32_t w, uint32_t h) {
    const Color colors[4] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 250}};
    Image image(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image(x, y) = colors[(x / 4 + y / 4) % 4];
    return image;
}

// A fixed seed gives the same random sequence on each run, so a failure can be repeated.
Image Noise(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Image image(w, h);
    for (Color& c : image.pixels()) c = Color(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    return image;
}

TEST(GIFEncoder, StillFileLayout) {
    test::TempDir dir;
    const Image image = Blocks(5, 3);
    const FilePath path = dir / u"still.gif";
    ASSERT_TRUE(gifIO::Save(image, path, false));
    const Bytes b = ReadFile(path);
    // Makes sure that the fixed offsets read below lie inside the file.
    ASSERT_GT(b.size(), kTable + 768 + 2);

    // The size is stored low byte first. In 0xF0 the top bit announces a global table and the low
    // three bits, 0, give it 2 entries, which are the six zero bytes at the end.
    const Bytes head = {'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 19), head);
    // No looping block: the frame's graphic control block follows at once.
    const Bytes gce = {0x21, 0xF9, 0x04, 0x05, 0, 0, 0, 0};
    // The flag byte 0x05 is disposal 1 shifted left by two, plus the transparency bit.
    EXPECT_EQ(Bytes(b.begin() + kFrameStart, b.begin() + kDescriptor), gce);
    // 0x87 announces a table for this frame alone: the low bits, 7, stand for 2 to the power 8, or
    // 256 entries, hence 768 bytes.
    const Bytes descriptor = {0x2C, 0, 0, 0, 0, 5, 0, 3, 0, 0x87};
    EXPECT_EQ(Bytes(b.begin() + kDescriptor, b.begin() + kTable), descriptor);
    // Entry 0 is kept for transparent pixels and stays black.
    EXPECT_EQ(b[kTable], 0);
    EXPECT_EQ(b[kTable + 1], 0);
    EXPECT_EQ(b[kTable + 2], 0);
    EXPECT_EQ(b[kTable + 768], 8);  // LZW minimum code size
    // An empty block ends the frame's data, and the trailer follows it.
    EXPECT_EQ(b[b.size() - 2], 0x00);
    EXPECT_EQ(b.back(), 0x3B);

    EXPECT_EQ(DecodeBytes(b), image);
}

TEST(GIFEncoder, AnimatedHeaderAndFrameFlags) {
    const Image image = Blocks(4, 4);
    Writer w(4, 4, true);
    ASSERT_TRUE(w.add(image, 3, 0x1234));
    ASSERT_TRUE(w.add(image, 2, 7));
    const Bytes b = w.finish();

    // The looping block is an 11-byte name and a 3-byte block whose last two bytes are the number
    // of repeats; 0 means without end.
    const Bytes loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    ASSERT_GT(b.size(), 19 + loop.size() + 8);
    EXPECT_EQ(Bytes(b.begin() + 19, b.begin() + 38), loop);
    // Mode 3 writes disposal 2, which makes the flag byte 0x09. The delay 0x1234 is stored low
    // byte first.
    const Bytes gce3 = {0x21, 0xF9, 0x04, 0x09, 0x34, 0x12, 0, 0};
    EXPECT_EQ(Bytes(b.begin() + 38, b.begin() + 46), gce3);
    // The second frame's control block uses disposal 1.
    const Bytes gce2 = {0x21, 0xF9, 0x04, 0x05, 7, 0, 0, 0};
    // A search is needed because the length of the first frame's compressed data is not fixed.
    EXPECT_NE(std::search(b.begin() + 46, b.end(), gce2.begin(), gce2.end()), b.end());
}

TEST(GIFEncoder, AlphaBelowOpaqueIsTransparentInEveryMode) {
    for (int32_t mode : {1, 2, 3}) {
        Image image(2, 1, Color(90, 80, 70));
        // One step below opaque is already enough; there is no threshold halfway.
        image(1, 0).a = 254;
        Writer w(2, 1, false);
        ASSERT_TRUE(w.add(image, mode));
        EXPECT_NE(w.index(0), 0) << mode;
        EXPECT_EQ(w.index(1), 0) << mode;
        const Image decoded = DecodeBytes(w.finish());
        ASSERT_EQ(decoded.width(), 2u);
        EXPECT_EQ(decoded(0, 0), Color(90, 80, 70));
        // The pixel's colour is lost along with its alpha.
        EXPECT_EQ(decoded(1, 0), Color(0, 0, 0, 0));
    }
}

TEST(GIFEncoder, UnchangedPixelsAreTransparentExceptWhenRestoring) {
    const Image image = Blocks(8, 8);
    for (int32_t mode : {2, 3}) {
        Writer w(8, 8, true);
        ASSERT_TRUE(w.add(image, mode));
        // The same picture again: index() now tells what was stored for the second frame.
        ASSERT_TRUE(w.add(image, mode));
        for (size_t i = 0; i < 64; ++i) {
            if (mode == 3) {
                // In mode 3 the screen is cleared between frames, so a pixel left out would become
                // a hole.
                ASSERT_NE(w.index(i), 0) << i;
            } else {
                // In mode 2 the first frame stays on the screen, so a transparent pixel shows the
                // same colour as before.
                ASSERT_EQ(w.index(i), 0) << i;
            }
        }
        // Either way the second frame shows the same picture.
        CGDIPlus gdi;
        ASSERT_TRUE(gdi.init());
        test::TempDir dir;
        const Bytes file = w.finish();
        ASSERT_TRUE(ByteArray(file.data(), int64_t(file.size())).save(dir / u"a.gif"));
        const Array<Image> frames = gdi.loadFrames(dir / u"a.gif");
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1], image) << mode;
    }
}

TEST(GIFEncoder, PaletteOfOneColourAndOfATinyFrame) {
    GIFPalette palette;
    const Image one(64, 64, Color(12, 34, 56));
    gifIO::BuildPalette(nullptr, Pixels(one), 64, 64, 8, false, 1, palette);
    // The sum is zero only if all three channels of entry 0 are zero.
    EXPECT_EQ(palette.r[0] + palette.g[0] + palette.b[0], 0);
    // With a single colour there is nothing to split, and all other entries have to carry it
    // unchanged.
    for (int i = 1; i < 256; ++i) ASSERT_EQ(Color(palette.r[i], palette.g[i], palette.b[i]), Color(12, 34, 56)) << i;

    Image tiny(2, 2);
    tiny(0, 0) = {255, 0, 0};
    tiny(1, 0) = {0, 255, 0};
    tiny(0, 1) = {0, 0, 255};
    tiny(1, 1) = {255, 255, 0};
    Writer w(2, 2, false);
    ASSERT_TRUE(w.add(tiny, 1));
    const Bytes b = w.finish();
    int filled = 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = &b[kTable + size_t(i) * 3];
        // None of the four colours is black, so an entry of three zeros is the transparent one or
        // an unused one.
        if (e[0] | e[1] | e[2]) {
            ++filled;
            EXPECT_TRUE(Color(e[0], e[1], e[2]) == tiny(0, 0) || Color(e[0], e[1], e[2]) == tiny(1, 0) ||
                        Color(e[0], e[1], e[2]) == tiny(0, 1) || Color(e[0], e[1], e[2]) == tiny(1, 1));
        }
    }
    // Fewer pixels than entries must not lead to blended colours. The exact round trip below shows
    // that none of the four is missing either.
    EXPECT_LE(filled, 4);
    EXPECT_EQ(DecodeBytes(b), tiny);
}

// count x 127 passes 32 bits from 16,909,321 pixels on: the split of such a
// frame must still cut where the colours change.
TEST(GIFEncoder, PaletteOfAFrameBeyondThirtyTwoBitCounts) {
    const uint32_t w = MaxImageSide, h = 2080;
    // Guards the purpose of the test: 8192 x 2080 is 17,039,360 pixels, just above the count named
    // above. A smaller MaxImageSide would need a larger height.
    ASSERT_GT(uint64_t(w) * h * 127, uint64_t(INT32_MAX));
    const Color red(250, 10, 10), blue(10, 10, 250);
    Image frame(w, h, red);
    std::fill(frame.pixels().begin() + std::ptrdiff_t(frame.pixels().size() / 2), frame.pixels().end(), blue);
    GIFPalette palette;
    gifIO::BuildPalette(nullptr, Pixels(frame), w, h, 8, false, 1, palette);
    // Split on blue (the widest channel): about half the entries each, and
    // at most a few blends of the two where a box straddles the change.
    EXPECT_EQ(palette.splitChannel[1], 2);
    int reds = 0, blues = 0;
    for (int i = 1; i < 256; ++i) {
        const Color c(palette.r[i], palette.g[i], palette.b[i]);
        // Both colours have red + blue = 260 and green = 10, so a mixture of them keeps these
        // values, while a wrong sum or a stray pixel would not.
        ASSERT_EQ(c.r + c.b, 260) << i;
        ASSERT_EQ(c.g, 10) << i;
        reds += c == red;
        blues += c == blue;
    }
    // The half with less blue goes to the lower entries, so red comes first and blue last.
    EXPECT_EQ(Color(palette.r[1], palette.g[1], palette.b[1]), red);
    EXPECT_EQ(Color(palette.r[255], palette.g[255], palette.b[255]), blue);
    // An even split of 255 entries gives about 127 each; 120 leaves room for the few blends.
    EXPECT_GE(reds, 120);
    EXPECT_GE(blues, 120);
}

TEST(GIFEncoder, SplitChannel) {
    struct Case {
        int32_t r, g, b, channel;
    };
    // The rows fix how ties are settled: green wins any tie for the widest range that it is part
    // of, and blue wins over red.
    const Case cases[] = {
        {10, 5, 5, 0}, {10, 10, 5, 1}, {10, 5, 10, 2}, {5, 5, 10, 2}, {5, 10, 10, 1}, {0, 0, 0, 1}, {5, 10, 5, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(gifIO::SplitChannel(c.r, c.g, c.b), c.channel) << c.r << c.g << c.b;
}

TEST(GIFEncoder, MedianSelectionPlacesTheWantedValue) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 1 to 40, so a range of one pixel is covered as well.
        const int64_t n = 1 + int64_t(rng() % 40);
        Bytes px(size_t(n) * 4);
        for (auto& v : px) v = uint8_t(rng() % 6);  // many equal values
        const int64_t wanted = int64_t(rng() % uint32_t(n));
        const int32_t channel = int32_t(rng() % 3);
        Bytes sorted;
        for (int64_t i = 0; i < n; ++i) sorted.push_back(px[size_t(i * 4 + channel)]);
        std::sort(sorted.begin(), sorted.end());
        // The range and the wanted position count pixels, not bytes.
        gifIO::SelectMedian(px.data(), 0, n, channel, wanted);
        const uint8_t v = px[size_t(wanted * 4 + channel)];
        ASSERT_EQ(v, sorted[size_t(wanted)]);
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t u = px[size_t(i * 4 + channel)];
            // Only a partition is promised: nothing larger before the wanted place and nothing
            // smaller after it. Either side may be unsorted.
            ASSERT_TRUE(i < wanted ? u <= v : i > wanted ? u >= v : true) << i;
        }
    }
}

// A palette of black (entries 1 and 2) and white (entry 3), split on red at 128.
GIFPalette BlackWhite() {
    GIFPalette p;
    p.bitDepth = 2;
    // Only entry 3 is set; the others keep the zeros of a new GIFPalette. Entries 1 and 2 are thus
    // the same black, and the tests expect 1 for it.
    p.r[3] = p.g[3] = p.b[3] = 255;
    p.splitChannel[1] = 0;
    p.splitValue[1] = 128;
    p.splitChannel[3] = 0;
    p.splitValue[3] = 255;
    return p;
}

TEST(GIFEncoder, DitheringSpreadsTheError) {
    const GIFPalette palette = BlackWhite();
    struct Case {
        Array<uint8_t> greys;
        Array<uint8_t> indices;
    };
    // In the second row, 128 becomes white with an error of -127. Ten sixteenths of that is about
    // -79, so 200 drops to about 121 and turns black. With the usual 7/16 alone it would be about
    // 144 and stay white.
    const Case cases[] = {
        // 128 -> white; the error darkens the next pixels.
        {{128, 128, 128, 128}, {3, 1, 3, 1}},
        // In a one-row image the second pixel is also the first pixel's
        // below-left neighbour (the row's last pixel) and gets 10/16 of the error.
        {{128, 200}, {3, 1}},
    };
    for (const Case& c : cases) {
        const uint32_t w = uint32_t(c.greys.size());
        Bytes in, out(w * 4);
        for (uint8_t g : c.greys) in.insert(in.end(), {g, g, g, 255});
        gifIO::QuantizeDithered(nullptr, in.data(), out.data(), w, 1, palette, 1);
        for (uint32_t i = 0; i < w; ++i) {
            // The output has four bytes for each pixel: the palette colour, then the index.
            EXPECT_EQ(out[i * 4 + 3], c.indices[i]) << i;
            EXPECT_EQ(out[i * 4], c.indices[i] == 3 ? 255 : 0) << i;
        }
    }
}

TEST(GIFEncoder, NearestColourSearch) {
    const GIFPalette palette = BlackWhite();
    struct Case {
        int32_t grey, startIndex, index;
    };
    // 127 is closer to black and 128 closer to white. The last two rows start from entry 0, which
    // must not be the answer, as it stands for transparency.
    const Case cases[] = {{127, 1, 1}, {128, 1, 3}, {0, 1, 1}, {255, 0, 3}, {10, 0, 1}};
    for (const Case& c : cases) {
        // Both values are updated by the search. The first distance is larger than any real one,
        // so the starting index gives way to the first entry that is compared.
        int32_t best = c.startIndex, distance = 1000000;
        gifIO::FindNearestColor(palette, c.grey, c.grey, c.grey, 1, best, distance);
        EXPECT_EQ(best, c.index) << c.grey;
    }
}

TEST(GIFEncoder, RoundTripsThroughTheDecoder) {
    // Blocks of four colours come back exactly.
    const Image blocks = Blocks(37, 23);
    Writer a(37, 23, false);
    ASSERT_TRUE(a.add(blocks, 1));
    EXPECT_EQ(DecodeBytes(a.finish()), blocks);

    // Noise uses every code up to 4095 several times (clear codes inside the
    // data); the decoder must see exactly the quantised frame. Also with
    // dithering and smaller palettes.
    struct Case {
        uint32_t size;
        int32_t depth;
        bool dither;
    };
    // Depth 4 leaves 16 entries and depth 1 only two, of which entry 0 is the transparent one.
    for (const Case& c : {Case{512, 8, false}, Case{300, 8, true}, Case{200, 4, false}, Case{64, 1, true}}) {
        const Image noise = Noise(c.size, c.size, c.size);
        Writer w(c.size, c.size, false);
        ASSERT_TRUE(w.add(noise, 1, 0, c.depth, c.dither));
        // Copied before finish(), so the comparison does not depend on what EndFile leaves in the
        // state.
        const Bytes quantised = w.state.previous;
        const Image decoded = DecodeBytes(w.finish());
        ASSERT_EQ(decoded.width(), c.size);
        for (size_t i = 0; i < size_t(c.size) * c.size; ++i) {
            const Color& d = decoded.pixels()[i];
            const uint8_t* q = &quantised[i * 4];
            // The decoder is compared with the quantised frame and not with the noise, which loses
            // colours on the way into the palette.
            ASSERT_EQ(d, Color(q[0], q[1], q[2], q[3] ? 255 : 0)) << i << " depth " << c.depth;
        }
    }
}

TEST(GIFEncoder, RefusesWhatItCannotWrite) {
    GIFWriterState none;
    const Image image = Blocks(4, 4);
    // A state without a writer is refused by both calls.
    EXPECT_FALSE(gifIO::AddFrame(none, Pixels(image), 4, 4, 0, 1, 8, false));
    EXPECT_FALSE(gifIO::EndFile(none));

    Writer w(4, 4, true);
    const Image other = Blocks(4, 5);
    EXPECT_FALSE(w.add(other, 2));        // not the size given at the start
    EXPECT_FALSE(w.add(image, 2, 0, 0));  // no palette of 2^0 entries
    EXPECT_FALSE(w.add(image, 2, 0, 9));

    test::TempDir dir;
    EXPECT_FALSE(gifIO::Save(Image(), dir / u"empty.gif", false));
    // A plain file named like a folder, so no path below it can be created.
    ASSERT_TRUE(ByteArray("x", 1).save(dir / u"file"));
    EXPECT_FALSE(gifIO::Save(image, dir / u"file/x.gif", false));
    EXPECT_FALSE(gifIO::Save(image, u"/64000", false));
    // Without an engine there is no GDI+ component to ask.
    EXPECT_FALSE(gifIO::Save(image, dir / u"x.gif", true));
    ByteArray bytes(Bytes{'G', 'I', 'F'});
    EXPECT_TRUE(gifIO::Decode(bytes).isEmpty());
}

}  // namespace
}  // namespace pex
