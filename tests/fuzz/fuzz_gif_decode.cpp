// Decodes arbitrary bytes through the GDI+ component (GIF and TIFF), first
// frame and then every frame through a scratch file.
//
// giflib and LibTIFF carry no coverage instrumentation, so half of the inputs
// are read as a recipe instead: frames (size, pixels, mode, palette depth,
// dithering) are written with gifIO into a valid animation, and the rest of
// the input then damages bytes of it.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/MemoryWriter.hpp"
#include "image/GDIPlus.hpp"
#include "image/GIF.hpp"
#include "FuzzCommon.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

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

Bytes FromRecipe(Input& in) {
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
    while (!in.empty() && !bytes.empty()) {
        const size_t at = (size_t(in.byte()) << 8 | in.byte()) % bytes.size();
        bytes[at] ^= in.byte();
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;
    static CGDIPlus* gdi = [] {
        auto* g = new CGDIPlus();
        if (!g->init()) std::abort();
        return g;
    }();
    if (size == 0) return 0;
    Input in(data + 1, size - 1);
    const Bytes bytes = (data[0] & 1) ? FromRecipe(in) : Bytes(data + 1, data + size);

    // Screens of up to 8192 x 8192 decode, but slowly: keep fuzz runs to small ones.
    if (bytes.size() >= 10 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F' &&
        uint64_t(bytes[6] | bytes[7] << 8) * uint64_t(bytes[8] | bytes[9] << 8) > (1u << 20))
        return 0;

    ByteArray reader(bytes.data(), int64_t(bytes.size()));
    const Image first = gdi->decode(reader);
    if (first.width() > MaxImageSide || first.height() > MaxImageSide ||
        first.pixels().size() != size_t(first.width()) * first.height())
        std::abort();

    // Every frame holds a whole screen: keep the screens small enough that a
    // run stays quick.
    if (uint64_t(first.width()) * first.height() > (1u << 16)) return 0;
    fuzz::ScratchFile file(bytes.data(), bytes.size());
    if (!file.ok()) return 0;
    const Array<Image> frames = gdi->loadFrames(CharacterSet::FromUTF8(file.path()));
    for (const Image& frame : frames)
        if (frame.pixels().size() != size_t(frame.width()) * frame.height()) std::abort();
    if (!first.isEmpty() && !frames.empty() && frames[0] != first) std::abort();
    return 0;
}
