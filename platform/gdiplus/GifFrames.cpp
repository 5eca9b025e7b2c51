/*
 * Reads GIFs held in memory through giflib in two passes. ScanGif walks the records once without
 * decompressing pixels, to count frames and gather delays; GifFrameReader later draws frames onto
 * one canvas of the scanned size. Both go through NextImage, which stops just before the image
 * data, so its caller must skip or decode that data before asking for the next record. Frames
 * build on each other, so decode() runs nextFrame() forward in order and goes back through
 * restart() when an earlier frame is wanted.
 */
#include "platform/gdiplus/GifFrames.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace pex::platform::gdiplus {

namespace {

using MemoryInput = GifMemoryInput;

// The read callback of giflib, with the MemoryInput passed to DGifOpen as user data. A request
// past the end gets what is left: with 10 bytes, position 7 and 5 asked for, it copies 3, and the
// next call returns 0. A short count is a read error to giflib.
int ReadInput(GifFileType* gif, GifByteType* dst, int size) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    if (size <= 0 || in->pos >= in->size) return 0;
    const size_t n = std::min(size_t(size), in->size - in->pos);
    std::memcpy(dst, in->data + in->pos, n);
    in->pos += n;
    return int(n);
}

// The handle keeps a pointer to input, which must therefore stay in place until the handle is
// closed.
GifFileType* Open(MemoryInput& input) {
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadInput, &error);
    if (gif && (gif->SWidth < 0 || gif->SHeight < 0)) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    return gif;
}

// Takes the pointer by reference and nulls it, so closing twice does nothing.
void Close(GifFileType*& gif) {
    if (!gif) return;
    int error = 0;
    DGifCloseFile(gif, &error);
    gif = nullptr;
}

enum class Record { Image, End, Error };

// Reads records up to the next image descriptor, collecting its graphic
// control block. Returns with the image data still to be read.
Record NextImage(GifFileType* gif, GraphicsControlBlock& gcb) {
    // Reset for each image, so a frame without its own control block does not inherit the delay,
    // disposal or transparency of the one before.
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Record::Error;
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE:
                if (DGifGetImageDesc(gif) == GIF_ERROR) return Record::Error;
                if (gif->Image.Left < 0 || gif->Image.Top < 0 || gif->Image.Width < 0 || gif->Image.Height < 0)
                    return Record::Error;
                return Record::Image;
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Record::Error;
                // block[0] is the block's length, and a graphic control block holds 4 bytes. If
                // several come before one image, the last one counts.
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                    DGifExtensionToGCB(4, block + 1, &gcb);
                // The remaining sub-blocks must be read up to the null that ends them, or the next
                // record type would be taken from the middle of the extension.
                while (block)
                    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Record::Error;
                break;
            }
            case TERMINATE_RECORD_TYPE:
                return Record::End;
            default:
                return Record::Error;
        }
    }
}

// Steps over the compressed blocks without decoding them. A frame whose blocks are complete but
// whose LZW codes are bad is thus counted by the scan and fails only when it is drawn.
bool SkipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

}  // namespace

bool IsGif(const uint8_t* data, size_t size) {
    return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool ScanGif(const SharedBytes& bytes, GifInfo& info) {
    info = GifInfo();
    if (!bytes || !IsGif(bytes->data(), bytes->size())) return false;
    MemoryInput input{bytes->data(), bytes->size(), 0};
    GifFileType* gif = Open(input);
    if (!gif) return false;
    info.width = uint32_t(gif->SWidth);
    info.height = uint32_t(gif->SHeight);
    GraphicsControlBlock gcb;
    // The image is counted only after its data was read to the end: if the third image is cut off,
    // frameCount is 2 and delays has two entries.
    while (NextImage(gif, gcb) == Record::Image && SkipImageData(gif)) {
        ++info.frameCount;
        info.delays.push_back(uint32_t(std::max(gcb.DelayTime, 0)));
    }
    Close(gif);
    return info.frameCount > 0;
}

// Nothing is opened here; the first decode() does that through restart().
GifFrameReader::GifFrameReader(SharedBytes bytes, const GifInfo& info)
    : bytes_(std::move(bytes)), width_(info.width), height_(info.height), frameCount_(info.frameCount) {}

GifFrameReader::~GifFrameReader() { close(); }

void GifFrameReader::close() { Close(gif_); }

bool GifFrameReader::restart() {
    close();
    next_ = 0;
    broken_ = false;
    lastDisposal_ = DISPOSAL_UNSPECIFIED;
    // Swapping with an empty array gives the memory back, which clear() would not.
    Array<Color>().swap(saved_);
    if (!bytes_) return false;
    input_ = GifMemoryInput{bytes_->data(), bytes_->size(), 0};
    gif_ = Open(input_);
    // Row offsets and clipping use width_ and height_, so the opened screen must match the scanned
    // one.
    if (!gif_ || uint32_t(gif_->SWidth) != width_ || uint32_t(gif_->SHeight) != height_) return false;
    canvas_.assign(size_t(width_) * height_, Color());
    return true;
}

// Works in a fixed order: undo the previous frame as its disposal asks, read the next descriptor,
// save the area if this frame is to be undone later, then draw.
GifFrameReader::Step GifFrameReader::nextFrame() {
    // What the previous frame leaves behind.
    if (lastDisposal_ == DISPOSE_BACKGROUND || (lastDisposal_ == DISPOSE_PREVIOUS && !saved_.empty())) {
        const size_t columns = size_t(lastRight_ - lastLeft_);
        for (int64_t y = lastTop_; y < lastBottom_; ++y) {
            Color* row = canvas_.data() + size_t(y) * width_ + size_t(lastLeft_);
            if (lastDisposal_ == DISPOSE_BACKGROUND)
                std::fill(row, row + columns, Color());
            else
                std::memcpy(row, saved_.data() + size_t(y - lastTop_) * columns, columns * sizeof(Color));
        }
    }
    // Cleared before the next record is read, so an area is disposed of once even when no image
    // follows.
    lastDisposal_ = DISPOSAL_UNSPECIFIED;
    Array<Color>().swap(saved_);

    GraphicsControlBlock gcb;
    const Record record = NextImage(gif_, gcb);
    if (record != Record::Image) return record == Record::End ? Step::End : Step::Error;

    const GifImageDesc& d = gif_->Image;
    lastDisposal_ = gcb.DisposalMode;
    // Clipped to the screen: on one 100 wide, a frame at 90 with width 20 covers 90 to 100, and
    // one at 120 gives 100 to 100, an empty area.
    lastLeft_ = std::min<int64_t>(d.Left, width_);
    lastTop_ = std::min<int64_t>(d.Top, height_);
    lastRight_ = std::min<int64_t>(int64_t(d.Left) + d.Width, width_);
    lastBottom_ = std::min<int64_t>(int64_t(d.Top) + d.Height, height_);
    // Only the covered area is kept to be restored, and only when a later
    // frame will see it.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS && next_ + 1 < frameCount_ && lastRight_ > lastLeft_ &&
        lastBottom_ > lastTop_) {
        const size_t columns = size_t(lastRight_ - lastLeft_);
        // Packed to the covered width, not the canvas width: a 20 x 5 area keeps 100 colours, and
        // its third row starts at 40.
        saved_.resize(columns * size_t(lastBottom_ - lastTop_));
        for (int64_t y = lastTop_; y < lastBottom_; ++y)
            std::memcpy(saved_.data() + size_t(y - lastTop_) * columns,
                        canvas_.data() + size_t(y) * width_ + size_t(lastLeft_), columns * sizeof(Color));
    }

    // An empty frame still has image data in the stream, which must be passed to reach the next
    // record.
    if (d.Width == 0 || d.Height == 0) return SkipImageData(gif_) ? Step::Frame : Step::Error;

    // The frame's own palette goes before the screen's. With neither, the rows are still decoded
    // but draw nothing.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
    Array<GifPixelType> line(size_t(d.Width));
    // Interlaced rows arrive in four passes.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int32_t passes = d.Interlace ? 4 : 1;
    const int64_t columns = lastRight_ - lastLeft_;
    for (int32_t pass = 0; pass < passes; ++pass) {
        const int32_t start = d.Interlace ? kStart[pass] : 0;
        const int32_t step = d.Interlace ? kStep[pass] : 1;
        // For an interlaced height of 10 the passes give rows 0 and 8, then 4, then 2 and 6, then
        // 1, 3, 5, 7 and 9.
        for (int32_t row = start; row < d.Height; row += step) {
            // Rows come from one running LZW stream, so those outside the screen must be decoded
            // too before they are dropped.
            if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR) return Step::Error;
            const int64_t y = int64_t(d.Top) + row;
            if (y >= int64_t(height_) || columns <= 0) continue;
            Color* dst = canvas_.data() + size_t(y) * width_ + size_t(d.Left);
            for (int64_t x = 0; x < columns; ++x) {
                const int32_t c = line[size_t(x)];
                // A transparent pixel leaves what earlier frames drew, and so does an index beyond
                // the palette.
                if (c == gcb.TransparentColor || !map || c >= map->ColorCount) continue;
                const GifColorType& col = map->Colors[c];
                dst[x] = ArgbPixel(0xFF000000u | uint32_t(col.Red) << 16 | uint32_t(col.Green) << 8 | col.Blue);
            }
        }
    }
    return Step::Frame;
}

// After frame 4, next_ is 5: asking for 7 draws 5, 6 and 7, while asking for 2 starts again and
// draws 0, 1 and 2.
bool GifFrameReader::decode(uint32_t index) {
    // Damaged data stops every later frame too: no reading it all again.
    if (broken_ && index >= next_) return false;
    const bool intact = gif_ && !canvas_.empty();
    if (intact && index + 1 == next_) return true;  // on the canvas already
    if (!intact || index < next_) {
        // A failed restart leaves next_ at 0, so with broken_ set every later call is refused at
        // the top.
        if (!restart()) {
            broken_ = true;
            return false;
        }
    }
    while (next_ <= index) {
        if (nextFrame() != Step::Frame) {
            broken_ = true;
            return false;
        }
        ++next_;
    }
    return true;
}

// Closing the handle makes the next decode() restart, which it must, as later frames need the
// canvas given away here.
Array<Color> GifFrameReader::takeCanvas() {
    close();
    Array<Color> canvas = std::move(canvas_);
    canvas_ = Array<Color>();
    return canvas;
}

}  // namespace pex::platform::gdiplus
