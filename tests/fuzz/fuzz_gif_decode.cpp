// Decodes arbitrary bytes through the GDI+ component (GIF and TIFF), first
// frame and then every frame through a scratch file. Runs with a 512 MB memory
// limit and 300 s an input (fuzz_gif_decode.options): a screen of the largest
// size is a 256 MiB canvas, which this unoptimised, sanitized build fills and
// converts pixel by pixel in up to two minutes on a busy machine.
//
// giflib and LibTIFF carry no coverage instrumentation, so most inputs are
// read as a recipe instead: frames (size, pixels, mode, palette depth,
// dithering) are written with gifIO into a valid animation, or a page into a
// valid TIFF, its logical screen may be made as large as 65535 x 65535 (up
// to the largest image, 8192 a side, it is decoded: one canvas for the first
// frame, and frames whose total is at most one such image for loadFrames),
// and the rest of the input then damages bytes of it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/MemoryWriter.hpp"
#include "image/GDIPlus.hpp"
#include "image/GIF.hpp"
#include "FuzzCommon.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

pex::CGDIPlus* const gdi = [] {
    auto* g = new pex::CGDIPlus();
    if (!g->init()) std::abort();
    return g;
}();

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void Damage(Input& in, Bytes& bytes) {
    while (!in.empty() && !bytes.empty()) {
        const size_t at = (size_t(in.byte()) << 8 | in.byte()) % bytes.size();
        bytes[at] ^= in.byte();
    }
}

// FNV-1a over the size and the pixels, taken as whole 64-bit words (an image
// of the largest size is 256 MiB); never 0 for an image.
uint64_t Digest(const pex::Image& image) {
    uint64_t h = 1469598103934665603ull ^ (uint64_t(image.width()) << 32 | image.height());
    const auto* p = reinterpret_cast<const uint8_t*>(image.data());
    const size_t size = image.pixels().size() * sizeof(pex::Color);
    for (size_t i = 0; i < size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, p + i, std::min<size_t>(8, size - i));
        h = (h ^ word) * 1099511628211ull;
    }
    return h | 1;
}

Bytes GifRecipe(Input& in) {
    const uint32_t w = 1 + in.byte() % 24, h = 1 + in.byte() % 24;
    const int frames = 1 + in.byte() % 3;
    pex::MemoryWriter out;
    pex::GIFWriterState state;
    state.writer = &out;
    pex::gifIO::BeginFile(state, w, h, frames > 1);
    for (int f = 0; f < frames; ++f) {
        const uint8_t flags = in.byte();
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        // A few colours, repeated, so that frames share pixels.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(in.byte() & 0xF0);
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = pixels[i] < 0x10 ? 0 : 255;
        pex::gifIO::AddFrame(state, pixels.data(), w, h, uint16_t(flags), 1 + (flags & 3), 1 + (flags >> 2) % 8,
                             (flags & 0x80) != 0);
    }
    pex::gifIO::EndFile(state);
    Bytes bytes = out.retrieve().bytes();
    // A larger logical screen: up to 255 x 257 (65535) per side.
    const uint8_t screen = in.byte();
    if (screen & 1) {
        const uint32_t sw = uint32_t(in.byte()) * 257, sh = uint32_t(in.byte()) * 257;
        if (bytes.size() > 10 && sw > 0 && sh > 0) {
            bytes[6] = uint8_t(sw), bytes[7] = uint8_t(sw >> 8);
            bytes[8] = uint8_t(sh), bytes[9] = uint8_t(sh >> 8);
        }
    }
    Damage(in, bytes);
    return bytes;
}

Bytes TiffRecipe(Input& in) {
    const uint32_t w = 1 + in.byte() % 16, h = 1 + in.byte() % 16;
    pex::Image image(w, h);
    for (pex::Color& c : image.pixels()) c = pex::Color(in.byte(), in.byte(), in.byte(), in.byte());
    pex::MemoryWriter out;
    if (!gdi->encodeTIFF(out, image)) std::abort();
    Bytes bytes = out.retrieve().bytes();
    Damage(in, bytes);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;
    if (size == 0) return 0;
    Input in(data + 1, size - 1);
    const int kind = data[0] % 3;
    Bytes bytes = kind == 1 ? GifRecipe(in) : kind == 2 ? TiffRecipe(in) : Bytes(data + 1, data + size);
    // Canvases freed by the input before, and below by the first decode, are
    // let go for good before the next is made: AddressSanitizer would
    // otherwise keep them in its quarantine, resident, and a large screen
    // would count twice against the limit.
    __sanitizer_purge_allocator();
    // Only a digest of the first frame is kept: the frames of loadFrames may
    // take the whole memory budget themselves.
    uint64_t firstDigest = 0;
    {
        ByteArray reader(bytes.data(), int64_t(bytes.size()));
        const Image first = gdi->decode(reader);
        if (first.width() > MaxImageSide || first.height() > MaxImageSide ||
            first.pixels().size() != size_t(first.width()) * first.height())
            std::abort();
        if (!first.isEmpty()) firstDigest = Digest(first);
    }
    __sanitizer_purge_allocator();

    fuzz::ScratchFile file(bytes.data(), bytes.size());
    if (!file.ok()) return 0;
    const Array<Image> frames = gdi->loadFrames(CharacterSet::FromUTF8(file.path()));
    for (const Image& frame : frames)
        if (frame.pixels().size() != size_t(frame.width()) * frame.height()) std::abort();
    if (firstDigest != 0 && !frames.empty() && !frames[0].isEmpty() && Digest(frames[0]) != firstDigest) std::abort();
    return 0;
}
