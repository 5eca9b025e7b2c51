/*
 * Encodes GIF frames into memory and saves the finished bytes in one go. The public handle
 * forwards to a shared CAnimatedGIFWriter, whose encoder state writes into its own buffer. open()
 * prepares both, writeFrame() appends to them, and close() finishes the stream, saves it and
 * returns the object to its closed state, ready for another open().
 */
#include "audio/AnimatedGIFWriter.hpp"

#include <algorithm>
#include <limits>

#include "core/FileSystemSave.hpp"
#include "core/Logger.hpp"
#include "core/MemoryWriter.hpp"
#include "image/GIF.hpp"

namespace pex {

namespace {

// The screen size of a GIF is 16 bits wide.
constexpr int32_t kMaxSide = std::numeric_limits<uint16_t>::max();
// Any mode but gifIO::ModeRestoreBackground draws over the previous frame.
constexpr int32_t kModeDrawOver = 2;
constexpr int32_t kBitDepth = 8;

}  // namespace

class CAnimatedGIFWriter {
public:
    // The result of this save is lost; a caller who needs it has to call close() first.
    ~CAnimatedGIFWriter() {
        if (opened) close();
    }

    bool close() {
        if (!opened) return false;
        // The encoder has to finish before the buffer is retrieved, so that its last bytes are
        // part of the saved file.
        if (state.writer) gifIO::EndFile(state);
        ByteArray bytes = buffer.retrieve();
        const int64_t length = bytes.size();
        const bool saved = FileSystem::SaveFile(path, [&](IWriter& writer) {
            return length <= std::numeric_limits<uint32_t>::max() &&
                   writer.write(bytes.data(), uint32_t(length)) == uint32_t(length);
        });
        if (!saved) Logger::Write(LogLevel::fail, u"AnimatedGIFWriter::close(): ファイルの書き込みに失敗しました。 " + path);
        // The reset runs after a failed save too, and after the message above, which still needs
        // the path.
        state = GIFWriterState();
        buffer = MemoryWriter();
        path.clear();
        width = height = 0;
        frameCount = 0;
        opened = false;
        return saved;
    }

    FilePath path;
    MemoryWriter buffer;
    GIFWriterState state;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameCount = 0;
    bool opened = false;
    bool restoreBackground = true;
    bool dither = true;
};

AnimatedGIFWriter::AnimatedGIFWriter() : p_(std::make_shared<CAnimatedGIFWriter>()) {}

bool AnimatedGIFWriter::open(const FilePath& path, const Size& size, bool restoreBackground, bool dither) {
    // This comes before the arguments are checked, so even a rejected open() ends and saves the
    // previous recording.
    if (p_->opened) p_->close();
    if (path.empty() || size.x < 1 || size.y < 1 || size.x > kMaxSide || size.y > kMaxSide) {
        Logger::Write(LogLevel::fail, u"AnimatedGIFWriter::open(): パスまたはサイズが不正です。 " + path);
        return false;
    }
    CAnimatedGIFWriter& w = *p_;
    w.path = path;
    w.buffer = MemoryWriter();
    w.state = GIFWriterState();
    // The encoder keeps a pointer to the buffer member; assigning a new MemoryWriter to that
    // member leaves its address unchanged.
    w.state.writer = &w.buffer;
    w.width = uint32_t(size.x);
    w.height = uint32_t(size.y);
    w.frameCount = 0;
    w.restoreBackground = restoreBackground;
    w.dither = dither;
    w.opened = gifIO::BeginFile(w.state, w.width, w.height, true);
    return w.opened;
}

bool AnimatedGIFWriter::isOpened() const { return p_->opened; }

Size AnimatedGIFWriter::size() const {
    if (!p_->opened) return {0, 0};
    return {int32_t(p_->width), int32_t(p_->height)};
}

bool AnimatedGIFWriter::writeFrame(const Image& image, int32_t delay) {
    CAnimatedGIFWriter& w = *p_;
    if (!w.opened) return false;
    if (image.width() != w.width || image.height() != w.height) {
        Logger::Write(LogLevel::fail, u"AnimatedGIFWriter::writeFrame(): 画像のサイズが一致しません。");
        return false;
    }
    // A delay of -5 becomes 0 and one of 70000 becomes 65535, instead of wrapping in the 16-bit
    // field.
    const auto clamped = uint16_t(std::clamp<int32_t>(delay, 0, kMaxSide));
    if (!gifIO::AddFrame(w.state, reinterpret_cast<const uint8_t*>(image.data()), w.width, w.height, clamped,
                         w.restoreBackground ? gifIO::ModeRestoreBackground : kModeDrawOver, kBitDepth, w.dither))
        return false;
    ++w.frameCount;
    return true;
}

bool AnimatedGIFWriter::close() { return p_->close(); }

}  // namespace pex
