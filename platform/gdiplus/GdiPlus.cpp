/*
 * Gives GDI+ style calls their behaviour in portable code: byte streams, GIF and TIFF reading,
 * caller-owned pixel rows, locking for reading, and encoding to GIF or TIFF. An image is opened
 * through CreateDecoded, which finds the format from the bytes and selects frame 0 by size alone.
 * Pixels are decoded later, when a lock, a save or BitmapTakePixels reaches ReadyPixels. Selecting
 * another frame drops what was decoded, so it is refused while a lock is held. Failures come back
 * as Status values. The only mutex guards the encoder list, so a Bitmap or Stream used from
 * several threads needs locking by its callers.
 */
#include "platform/gdiplus/GdiPlus.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/FileSystem.hpp"
#include "core/FileSystemSave.hpp"
#include "core/MemoryWriter.hpp"
#include "core/Resource.hpp"
#include "image/GIF.hpp"
#include "platform/gdiplus/GifFrames.hpp"
#include "platform/gdiplus/TiffCodec.hpp"

namespace pex::platform::gdiplus {

// Compared by value in IsOwnDimension. GIF images answer to the time dimension, TIFF and memory
// images to the page dimension.
const Guid FrameDimensionTime = {{'p', 'e', 'x', 'i', 'l', '-', 'f', 'r', 'a', 'm', 'e', '-', 't', 'i', 'm', 'e'}};
const Guid FrameDimensionPage = {{'p', 'e', 'x', 'i', 'l', '-', 'f', 'r', 'a', 'm', 'e', '-', 'p', 'a', 'g', 'e'}};

namespace {

// Encode accepts just these two ids. They are private to this file, so callers get them from the
// list that GetImageEncoders fills.
const Guid kGifEncoder = {{'p', 'e', 'x', 'i', 'l', '-', 'g', 'i', 'f', '-', 'e', 'n', 'c', 'o', 'd', 'e'}};
const Guid kTiffEncoder = {{'p', 'e', 'x', 'i', 'l', '-', 't', 'i', 'f', 'f', '-', 'e', 'n', 'c', 'o', 'd'}};

// Decoded frames are held whole; larger sides are reported but not decoded.
constexpr uint32_t kMaxDecodeSide = 8192;

Array<ImageCodecInfo> BuiltInEncoders() {
    return {{kGifEncoder, u"Built-in GIF Codec", u"image/gif"}, {kTiffEncoder, u"Built-in TIFF Codec", u"image/tiff"}};
}

// State that tests or the host can override. The mutex guards encoders and encodersSet;
// startupStatus is atomic because Startup reads it without the lock.
struct SeamState {
    std::mutex mutex;
    std::atomic<int32_t> startupStatus{0};
    // Kept apart from the list itself so that an empty list can be set: it then reports zero
    // encoders instead of falling back to the built-in two.
    bool encodersSet = false;
    Array<ImageCodecInfo> encoders;
};
// A function-local static is built on first use, so it is ready even for a call made during
// another file's static initialisation, and its construction is thread-safe.
SeamState& Seam() {
    static SeamState state;
    return state;
}

// Returns a copy made under the lock, so callers can walk the list while SetEncoders replaces it.
Array<ImageCodecInfo> CurrentEncoders() {
    SeamState& s = Seam();
    std::lock_guard lock(s.mutex);
    return s.encodersSet ? s.encoders : BuiltInEncoders();
}

// Starts at 1 because Startup writes 0 for a failed start; the atomic increment gives concurrent
// callers different tokens.
std::atomic<uintptr_t> g_nextToken{1};

}  // namespace

// A growable byte buffer with one position shared by reads and writes. The functions below keep
// pos at or before the end of bytes.
class Stream {
public:
    Array<uint8_t> bytes;
    uint64_t pos = 0;
};

enum class BitmapSource { Memory, Gif, Tiff };

// One image of any source. Memory bitmaps use scan0 and stride, decoded ones use the members after
// them. width and height are those of the active frame and are known before any pixel is decoded.
class Bitmap {
public:
    BitmapSource source = BitmapSource::Memory;
    uint32_t width = 0;
    uint32_t height = 0;
    // Memory: the caller's rows.
    uint8_t* scan0 = nullptr;
    // Bytes from one row to the next; at least width * 4 and never negative, as
    // CreateBitmapFromScan0 checks.
    int32_t stride = 0;
    // Decoded images: the active frame's pixels are read when first needed
    // (TIFF pages into `pixels`, GIF frames onto the reader's canvas).
    SharedBytes bytes;
    Array<Color> pixels;
    // True while the active frame's pixels are held, in pixels for TIFF or on the reader's canvas
    // for GIF. Not used for memory bitmaps.
    bool ready = false;
    // Why the active frame can't be decoded, or Ok. Set by SelectFrame and by a failed decode, and
    // it stays until the next SelectFrame.
    Status frameStatus = Status::Ok;
    uint32_t frameCount = 1;
    uint32_t activeFrame = 0;
    Array<uint32_t> delays;
    std::unique_ptr<GifFrameReader> gif;
    std::unique_ptr<TiffDocument> tiff;
    // One lock at a time. While set, frame selection and BitmapTakePixels are refused, since both
    // would invalidate the pointer handed out by BitmapLockBits.
    bool locked = false;
};

namespace {

// Makes frame `index` active: only its size is read now.
Status SelectFrame(Bitmap& bitmap, uint32_t index) {
    // The old frame is dropped before the new size is read, so a failed selection can't leave the
    // previous frame's pixels under the new index. Swapping with an empty array gives up the
    // storage as well as the contents.
    Array<Color>().swap(bitmap.pixels);
    bitmap.ready = false;
    bitmap.activeFrame = index;
    if (bitmap.source == BitmapSource::Tiff && !bitmap.tiff->pageSize(index, bitmap.width, bitmap.height)) {
        bitmap.width = bitmap.height = 0;
        return bitmap.frameStatus = Status::GenericError;
    }
    // A GIF keeps the size set in CreateDecoded for all its frames, while a TIFF page has just had
    // its own size read.
    if (bitmap.width == 0 || bitmap.height == 0) return bitmap.frameStatus = Status::GenericError;
    // Larger frames are described (their size) but never decoded.
    if (bitmap.width > kMaxDecodeSide || bitmap.height > kMaxDecodeSide) return bitmap.frameStatus = Status::OutOfMemory;
    return bitmap.frameStatus = Status::Ok;
}

// Decodes the active frame unless that was done already.
Status ReadyPixels(Bitmap& bitmap) {
    if (bitmap.source == BitmapSource::Memory || bitmap.ready) return Status::Ok;
    // A failure is remembered: a frame that was too large or failed to decode returns the same
    // status on later calls without another attempt.
    if (bitmap.frameStatus != Status::Ok) return bitmap.frameStatus;
    const bool ok = bitmap.source == BitmapSource::Gif ? bitmap.gif->decode(bitmap.activeFrame)
                                                       : bitmap.tiff->decode(bitmap.activeFrame, bitmap.pixels);
    if (!ok) {
        Array<Color>().swap(bitmap.pixels);
        return bitmap.frameStatus = Status::GenericError;
    }
    bitmap.ready = true;
    return Status::Ok;
}

// Takes shared ownership of the file bytes and sets *out on success only; the callers null it
// beforehand. The unique_ptr frees the half-built bitmap on each early return.
Status CreateDecoded(SharedBytes bytes, Bitmap** out) {
    auto bitmap = std::make_unique<Bitmap>();
    if (IsGif(bytes->data(), bytes->size())) {
        GifInfo info;
        if (!ScanGif(bytes, info)) return Status::UnknownImageFormat;
        bitmap->source = BitmapSource::Gif;
        bitmap->width = info.width;
        bitmap->height = info.height;
        bitmap->frameCount = info.frameCount;
        bitmap->gif = std::make_unique<GifFrameReader>(bytes, info);
        // Moved only after the reader has been built from info, which would otherwise see an empty
        // delay list.
        bitmap->delays = std::move(info.delays);
    } else if (IsTiff(bytes->data(), bytes->size())) {
        bitmap->source = BitmapSource::Tiff;
        bitmap->tiff = std::make_unique<TiffDocument>(bytes);
        if (!bitmap->tiff->isOpen()) return Status::UnknownImageFormat;
        // Width and height are still 0 here; SelectFrame below fills them from page 0.
        bitmap->frameCount = bitmap->tiff->pageCount();
    } else {
        return Status::UnknownImageFormat;
    }
    bitmap->bytes = std::move(bytes);
    // A first frame without a size makes no image; one too large to hold is
    // still described (its size) but cannot be locked.
    const Status first = SelectFrame(*bitmap, 0);
    if (first != Status::Ok && first != Status::OutOfMemory) return first;
    *out = bitmap.release();
    return Status::Ok;
}

// The frame as rows of native 0xAARRGGBB values; null when it cannot be read.
const uint8_t* Rows(Bitmap& bitmap, int32_t& stride) {
    if (bitmap.source == BitmapSource::Memory) {
        stride = bitmap.stride;
        return bitmap.scan0;
    }
    if (ReadyPixels(bitmap) != Status::Ok) return nullptr;
    // Decoded rows are packed. Sides are at most 8192 here, so the stride is at most 32768 and
    // fits an int32_t.
    stride = int32_t(bitmap.width * 4);
    const Color* pixels = bitmap.source == BitmapSource::Gif ? bitmap.gif->canvas() : bitmap.pixels.data();
    return reinterpret_cast<const uint8_t*>(pixels);
}

// Encodes the active frame, decoding it first if needed; the other frames are not written. The
// source rows are only read, so this also works while the bitmap is locked. Pixels that can't be
// read give WrongState, an unknown encoder id InvalidParameter.
Status Encode(Bitmap& bitmap, const Guid& encoder, Array<uint8_t>& out) {
    int32_t stride = 0;
    const uint8_t* rows = Rows(bitmap, stride);
    if (!rows) return Status::WrongState;
    if (encoder == kTiffEncoder)
        return EncodeTiff(rows, bitmap.width, bitmap.height, stride, out) ? Status::Ok : Status::GenericError;
    if (encoder == kGifEncoder) {
        // Bytes blue, green, red, alpha become red, green, blue, alpha.
        Array<Color> rgba(size_t(bitmap.width) * bitmap.height);
        // Copied row by row because the source stride may exceed width * 4: with width 10 and
        // stride 48, each row takes 40 bytes and skips 8. The copy also keeps the channel swap
        // away from the caller's pixels.
        for (uint32_t y = 0; y < bitmap.height; ++y)
            std::memcpy(reinterpret_cast<uint8_t*>(rgba.data() + size_t(y) * bitmap.width),
                        rows + size_t(y) * size_t(stride), size_t(bitmap.width) * 4);
        SwapRedBlue(rgba);
        MemoryWriter writer;
        GIFWriterState state;
        state.writer = &writer;
        const bool ok = gifIO::BeginFile(state, bitmap.width, bitmap.height, false) &&
                        gifIO::AddFrame(state, reinterpret_cast<const uint8_t*>(rgba.data()), bitmap.width,
                                        bitmap.height, 0, 1, 8, false) &&
                        gifIO::EndFile(state);
        if (!ok) return Status::GenericError;
        out = writer.retrieve().bytes();
        return Status::Ok;
    }
    return Status::InvalidParameter;
}

}  // namespace

// A null token or a wrong version returns before *token is touched; after that, *token is 0 unless
// the start succeeds.
Status Startup(uintptr_t* token, const StartupInput& input) {
    if (!token || input.version != 1) return Status::InvalidParameter;
    *token = 0;
    const auto status = Status(Seam().startupStatus.load());
    if (status != Status::Ok) return status;
    *token = g_nextToken++;
    return Status::Ok;
}

// Startup hands out a number and holds no resources, so there is nothing to release.
void Shutdown(uintptr_t) {}

// First half of a two-call query: the caller allocates size bytes and passes both numbers back to
// GetImageEncoders.
Status GetImageEncodersSize(uint32_t* count, uint32_t* size) {
    if (!count || !size) return Status::InvalidParameter;
    const size_t n = CurrentEncoders().size();
    *count = uint32_t(n);
    *size = uint32_t(n * sizeof(ImageCodecInfo));
    return Status::Ok;
}

// Both numbers must match the current list exactly. The list is fetched anew, so if its length
// changed since GetImageEncodersSize the call fails rather than overrunning the caller's array.
Status GetImageEncoders(uint32_t count, uint32_t size, ImageCodecInfo* encoders) {
    const Array<ImageCodecInfo> list = CurrentEncoders();
    if (count != list.size() || size != count * sizeof(ImageCodecInfo)) return Status::InvalidParameter;
    if (count > 0 && !encoders) return Status::InvalidParameter;
    for (uint32_t i = 0; i < count; ++i) encoders[i] = list[i];
    return Status::Ok;
}

// Copies the data, so the caller's buffer may go afterwards. Null data with size 0 gives an empty
// stream, null data with a size gives null. The result is freed with ReleaseStream.
Stream* CreateMemStream(const uint8_t* data, uint32_t size) {
    if (!data && size > 0) return nullptr;
    auto* stream = new Stream();
    if (size > 0) stream->bytes.assign(data, data + size);
    return stream;
}

Status CreateStreamOnHGlobal(Stream** stream) {
    if (!stream) return Status::InvalidParameter;
    *stream = new Stream();
    return Status::Ok;
}

Status StreamSize(Stream* stream, uint64_t* size) {
    if (!stream || !size) return Status::InvalidParameter;
    *size = stream->bytes.size();
    return Status::Ok;
}

// Seeking to the very end is allowed, beyond it is not; a refused seek leaves the position
// unchanged.
Status StreamSeek(Stream* stream, uint64_t position) {
    if (!stream || position > stream->bytes.size()) return Status::InvalidParameter;
    stream->pos = position;
    return Status::Ok;
}

// Reads all of size or nothing. With 10 bytes and the position at 8, a request for 4 fails with
// GenericError and the position stays at 8.
Status StreamRead(Stream* stream, void* dst, uint32_t size) {
    if (!stream || (!dst && size > 0)) return Status::InvalidParameter;
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (stream->pos > stream->bytes.size() || stream->bytes.size() - stream->pos < size) return Status::GenericError;
    if (size > 0) std::memcpy(dst, stream->bytes.data() + stream->pos, size);
    stream->pos += size;
    return Status::Ok;
}

void ReleaseStream(Stream* stream) { delete stream; }

// Reads from the current position, not from the start: a stream just filled by SaveImageToStream
// must be rewound first. The bytes are copied, so the bitmap doesn't depend on the stream
// afterwards. The position moves to the end even when decoding fails.
Status CreateBitmapFromStream(Stream* stream, Bitmap** bitmap) {
    if (!stream || !bitmap) return Status::InvalidParameter;
    *bitmap = nullptr;
    const size_t from = size_t(std::min<uint64_t>(stream->pos, stream->bytes.size()));
    auto bytes = std::make_shared<const Array<uint8_t>>(stream->bytes.begin() + ptrdiff_t(from), stream->bytes.end());
    stream->pos = stream->bytes.size();
    return CreateDecoded(std::move(bytes), bitmap);
}

Status CreateBitmapFromFile(const FilePath& path, Bitmap** bitmap) {
    if (!bitmap) return Status::InvalidParameter;
    *bitmap = nullptr;
    // An embedded-resource name is not a file.
    if (path.empty() || IsResourcePath(path.view()) || path.find(u'\0') != String::npos) return Status::FileNotFound;
    // Read here rather than through the engine's reader, which logs: the
    // layer answers with status codes only.
    const int fd = ::open(FileSystem::ToNative(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // O_NONBLOCK keeps open from waiting on a pipe with no writer; the regular-file test below
    // then turns such a path away.
    if (fd < 0) return Status::FileNotFound;
    struct stat st {};
    Status status = Status::Ok;
    Array<uint8_t> bytes;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        status = Status::FileNotFound;
    else if (uint64_t(st.st_size) > std::numeric_limits<uint32_t>::max())
        status = Status::OutOfMemory;
    else {
        // Sized from fstat. If the file shrinks meanwhile, read returns 0, the loop stops short
        // and the result is Win32Error instead of an image with a zero-filled tail.
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // A signal that interrupts read is no failure, so the same part is asked for again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        if (done != bytes.size()) status = Status::Win32Error;
    }
    ::close(fd);
    if (status != Status::Ok) return status;
    return CreateDecoded(std::make_shared<const Array<uint8_t>>(std::move(bytes)), bitmap);
}

// Wraps the caller's rows without copying: scan0 must stay valid for as long as the bitmap is
// used, and DisposeImage doesn't free it. Widening to 64 bits keeps width * 4 from overflowing: a
// width of 600000000 needs 2400000000 bytes a row, more than an int32_t holds.
Status CreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride, int32_t pixelFormat, uint8_t* scan0,
                             Bitmap** bitmap) {
    if (!bitmap) return Status::InvalidParameter;
    *bitmap = nullptr;
    if (width <= 0 || height <= 0 || pixelFormat != PixelFormat32bppARGB || !scan0 ||
        int64_t(stride) < int64_t(width) * 4)
        return Status::InvalidParameter;
    auto* b = new Bitmap();
    b->source = BitmapSource::Memory;
    b->width = uint32_t(width);
    b->height = uint32_t(height);
    b->scan0 = scan0;
    b->stride = stride;
    *bitmap = b;
    return Status::Ok;
}

// Answers without decoding, so it also works for frames too large to lock.
Status GetImageWidth(Bitmap* bitmap, uint32_t* width) {
    if (!bitmap || !width) return Status::InvalidParameter;
    *width = bitmap->width;
    return Status::Ok;
}

Status GetImageHeight(Bitmap* bitmap, uint32_t* height) {
    if (!bitmap || !height) return Status::InvalidParameter;
    *height = bitmap->height;
    return Status::Ok;
}

// Gives read access to a rectangle, or to the whole frame when rect is null. No pixels are copied:
// data->scan0 points into the bitmap's own rows and must not be used after the bitmap is unlocked
// or disposed of. An oversized frame returns OutOfMemory here.
Status BitmapLockBits(Bitmap* bitmap, const Rect* rect, uint32_t flags, int32_t pixelFormat, BitmapData* data) {
    if (!bitmap || !data) return Status::InvalidParameter;
    if (flags != ImageLockModeRead || pixelFormat != PixelFormat32bppARGB) return Status::NotImplemented;
    if (bitmap->locked) return Status::WrongState;
    // Sizes are unsigned but Rect is signed, so they are capped before the conversion. The sums
    // below are 64-bit so that x + width can't overflow and pass the test.
    Rect whole{0, 0, int32_t(std::min<uint32_t>(bitmap->width, INT32_MAX)),
               int32_t(std::min<uint32_t>(bitmap->height, INT32_MAX))};
    const Rect r = rect ? *rect : whole;
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || int64_t(r.x) + r.width > whole.width ||
        int64_t(r.y) + r.height > whole.height)
        return Status::InvalidParameter;
    int32_t stride = 0;
    const uint8_t* rows = Rows(*bitmap, stride);
    if (!rows) return bitmap->frameStatus != Status::Ok ? bitmap->frameStatus : Status::GenericError;
    data->width = uint32_t(r.width);
    data->height = uint32_t(r.height);
    data->stride = stride;
    data->pixelFormat = PixelFormat32bppARGB;
    // The stride stays that of the full row, so the caller steps through the rectangle with
    // data->stride. For x = 2, y = 3 and a stride of 40, scan0 lies 3 * 40 + 2 * 4 = 128 bytes in.
    data->scan0 = const_cast<uint8_t*>(rows + size_t(r.y) * size_t(stride) + size_t(r.x) * 4);
    bitmap->locked = true;
    return Status::Ok;
}

// Only clears the flag. The decoded pixels stay, so the next lock of this frame doesn't decode
// again.
Status BitmapUnlockBits(Bitmap* bitmap, BitmapData* data) {
    if (!bitmap || !data) return Status::InvalidParameter;
    if (!bitmap->locked) return Status::WrongState;
    bitmap->locked = false;
    return Status::Ok;
}

// Encoding finishes before the stream is touched, so a failure leaves it unchanged. Encoder
// parameters are not supported and must be null.
Status SaveImageToStream(Bitmap* bitmap, Stream* stream, const Guid* encoder, const void* parameters) {
    if (!bitmap || !stream || !encoder || parameters) return Status::InvalidParameter;
    Array<uint8_t> bytes;
    const Status status = Encode(*bitmap, *encoder, bytes);
    if (status != Status::Ok) return status;
    if (stream->bytes.empty()) {
        // The usual case, a new stream: it takes the bytes as they are.
        stream->bytes = std::move(bytes);
        stream->pos = stream->bytes.size();
        return Status::Ok;
    }
    // Written at the stream's position, as any stream write.
    const size_t at = size_t(std::min<uint64_t>(stream->pos, stream->bytes.size()));
    // Grows but never shrinks: 3 bytes written at position 4 of a 10-byte stream replace bytes 4
    // to 6, keep 7 to 9 and leave the position at 7.
    if (stream->bytes.size() < at + bytes.size()) stream->bytes.resize(at + bytes.size());
    std::memcpy(stream->bytes.data() + at, bytes.data(), bytes.size());
    stream->pos = at + bytes.size();
    return Status::Ok;
}

Status SaveImageToFile(Bitmap* bitmap, const FilePath& path, const Guid* encoder, const void* parameters) {
    if (!bitmap || !encoder || parameters) return Status::InvalidParameter;
    // Never hand an embedded-resource name to the file system.
    if (path.empty() || IsResourcePath(path.view())) return Status::InvalidParameter;
    // Encoded in full before SaveFile is called, so an image that can't be encoded never reaches
    // the file system.
    Array<uint8_t> bytes;
    const Status status = Encode(*bitmap, *encoder, bytes);
    if (status != Status::Ok) return status;
    const bool saved = FileSystem::SaveFile(path, [&](IWriter& writer) {
        for (size_t done = 0; done < bytes.size();) {
            // write takes a 32-bit count, so larger output goes in pieces of at most 1 GiB: 2.5
            // GiB becomes 1, 1 and 0.5. A short write ends the save with Win32Error.
            const uint32_t chunk = uint32_t(std::min<size_t>(bytes.size() - done, 1u << 30));
            if (writer.write(bytes.data() + done, chunk) != chunk) return false;
            done += chunk;
        }
        return true;
    });
    return saved ? Status::Ok : Status::Win32Error;
}

Status ImageGetFrameDimensionsCount(Bitmap* bitmap, uint32_t* count) {
    if (!bitmap || !count) return Status::InvalidParameter;
    *count = 1;
    return Status::Ok;
}

// Each image has one dimension, so count must be 1, as ImageGetFrameDimensionsCount reports.
Status ImageGetFrameDimensionsList(Bitmap* bitmap, Guid* dimensions, uint32_t count) {
    if (!bitmap || !dimensions || count != 1) return Status::InvalidParameter;
    dimensions[0] = bitmap->source == BitmapSource::Gif ? FrameDimensionTime : FrameDimensionPage;
    return Status::Ok;
}

namespace {
// False for a null dimension, which the callers turn into InvalidParameter.
bool IsOwnDimension(const Bitmap& bitmap, const Guid* dimension) {
    return dimension && *dimension == (bitmap.source == BitmapSource::Gif ? FrameDimensionTime : FrameDimensionPage);
}
}  // namespace

Status ImageGetFrameCount(Bitmap* bitmap, const Guid* dimension, uint32_t* count) {
    if (!bitmap || !count || !IsOwnDimension(*bitmap, dimension)) return Status::InvalidParameter;
    *count = bitmap->frameCount;
    return Status::Ok;
}

Status ImageSelectActiveFrame(Bitmap* bitmap, const Guid* dimension, uint32_t index) {
    if (!bitmap || !IsOwnDimension(*bitmap, dimension) || index >= bitmap->frameCount) return Status::InvalidParameter;
    if (bitmap->locked) return Status::WrongState;
    // A memory bitmap has the single frame 0, which the index test has already ensured, and its
    // rows need no preparing.
    if (bitmap->source == BitmapSource::Memory) return Status::Ok;
    const Status status = SelectFrame(*bitmap, index);
    // Like the first frame, one too large to hold is selected but cannot be locked.
    return status == Status::OutOfMemory ? Status::Ok : status;
}

// Moves the decoded frame out instead of copying it, decoding it first if needed. Refused for
// memory bitmaps, whose rows belong to the caller.
Status BitmapTakePixels(Bitmap* bitmap, Array<Color>* pixels) {
    if (!bitmap || !pixels || bitmap->source == BitmapSource::Memory) return Status::InvalidParameter;
    if (bitmap->locked) return Status::WrongState;
    const Status status = ReadyPixels(*bitmap);
    if (status != Status::Ok) return status;
    *pixels = bitmap->source == BitmapSource::Gif ? bitmap->gif->takeCanvas() : std::move(bitmap->pixels);
    Array<Color>().swap(bitmap->pixels);
    // The pixels are gone but the frame stays selected, so a later lock, save or take decodes it
    // again.
    bitmap->ready = false;
    return Status::Ok;
}

// Only the frame delays of a GIF are offered. The size covers the header and the values behind it:
// 3 delays need sizeof(PropertyItem) + 12 bytes.
Status GetPropertyItemSize(Bitmap* bitmap, uint32_t id, uint32_t* size) {
    if (!bitmap || !size) return Status::InvalidParameter;
    *size = 0;
    if (id != PropertyTagFrameDelay || bitmap->source != BitmapSource::Gif) return Status::PropertyNotFound;
    *size = uint32_t(sizeof(PropertyItem) + bitmap->delays.size() * 4);
    return Status::Ok;
}

// size must be exactly what GetPropertyItemSize gave, and item must point to a block of that many
// bytes, since the delays are written behind the header.
Status GetPropertyItem(Bitmap* bitmap, uint32_t id, uint32_t size, PropertyItem* item) {
    uint32_t needed = 0;
    const Status status = GetPropertyItemSize(bitmap, id, &needed);
    if (status != Status::Ok) return status;
    if (!item || size != needed) return Status::InvalidParameter;
    item->id = id;
    item->type = PropertyTagTypeLong;
    item->length = uint32_t(bitmap->delays.size() * 4);
    // Points into the same block, so it dangles once the block is freed, and a copy of the header
    // alone still refers to the original block.
    item->value = reinterpret_cast<uint8_t*>(item) + sizeof(PropertyItem);
    for (size_t i = 0; i < bitmap->delays.size(); ++i) {
        const uint32_t v = bitmap->delays[i];
        std::memcpy(static_cast<uint8_t*>(item->value) + i * 4, &v, 4);
    }
    return Status::Ok;
}

// Also frees the decoded pixels and the readers. A held lock doesn't prevent it.
Status DisposeImage(Bitmap* bitmap) {
    if (!bitmap) return Status::InvalidParameter;
    delete bitmap;
    return Status::Ok;
}

namespace GdiplusSeam {
void SetStartupStatus(Status status) { Seam().startupStatus = int32_t(status); }
// Changes only what the encoder queries report; Encode still goes by the two built-in ids.
void SetEncoders(const Array<ImageCodecInfo>& encoders) {
    SeamState& s = Seam();
    std::lock_guard lock(s.mutex);
    s.encoders = encoders;
    s.encodersSet = true;
}
// Brings back a successful start and the built-in encoder list. The token counter runs on, so
// tokens are not handed out again.
void Reset() {
    SeamState& s = Seam();
    std::lock_guard lock(s.mutex);
    s.startupStatus = 0;
    s.encoders.clear();
    s.encodersSet = false;
}
}  // namespace GdiplusSeam

}  // namespace pex::platform::gdiplus
