#pragma once
// Our image decode/encode layer in the shape the engine's GDI+ component
// expects: start-up and shut-down, a list of encoders found by MIME type,
// bitmaps made from a stream, a file or caller memory, read access to their
// pixels as 32-bit ARGB, saving with an encoder to a stream or a file, frames
// of multi-frame images and their frame delays. Results are status codes.
//
// Decoders: GIF (giflib, every frame composited onto the logical screen) and
// TIFF (LibTIFF, one frame per directory). Encoders: GIF (the engine's own
// gifIO) and TIFF (LibTIFF, LZW, straight alpha).

#include <cstdint>
#include <string>

#include "core/Color.hpp"
#include "core/String.hpp"

namespace pex::platform::gdiplus {

enum class Status : int32_t {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    FileNotFound = 10,
    UnknownImageFormat = 13,
    PropertyNotFound = 19,
};

struct Guid {
    uint8_t bytes[16] = {};
    bool operator==(const Guid&) const = default;
};

// Frame dimensions: time for animations, page for multi-page files.
extern const Guid FrameDimensionTime;
extern const Guid FrameDimensionPage;

// 32 bits per pixel; each pixel a native uint32 0xAARRGGBB (straight alpha).
inline constexpr int32_t PixelFormat32bppARGB = 0x0026200A;
inline constexpr uint32_t ImageLockModeRead = 1;

// Property tags.
inline constexpr uint32_t PropertyTagFrameDelay = 0x5100;  // LONG per frame, hundredths of a second
inline constexpr uint16_t PropertyTagTypeLong = 4;

struct StartupInput {
    uint32_t version = 1;
    void* debugEventCallback = nullptr;
    bool suppressBackgroundThread = false;
    bool suppressExternalCodecs = false;
};

Status Startup(uintptr_t* token, const StartupInput& input);
void Shutdown(uintptr_t token);

struct ImageCodecInfo {
    Guid clsid;
    std::u16string codecName;
    std::u16string mimeType;
};

// The encoder list is asked for in two steps, as with the real interface: the
// count (and byte size), then the list into a caller array of that count.
Status GetImageEncodersSize(uint32_t* count, uint32_t* size);
Status GetImageEncoders(uint32_t count, uint32_t size, ImageCodecInfo* encoders);

// Streams over memory.
class Stream;
// A stream over a copy of the bytes; null when it cannot be made.
Stream* CreateMemStream(const uint8_t* data, uint32_t size);
// An empty growing stream.
Status CreateStreamOnHGlobal(Stream** stream);
Status StreamSize(Stream* stream, uint64_t* size);
Status StreamSeek(Stream* stream, uint64_t position);
// Reads exactly `size` bytes from the current position.
Status StreamRead(Stream* stream, void* dst, uint32_t size);
void ReleaseStream(Stream* stream);

class Bitmap;

struct BitmapData {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t stride = 0;
    int32_t pixelFormat = 0;
    void* scan0 = nullptr;
};

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Reads the whole stream (from its start) and decodes the first frame.
Status CreateBitmapFromStream(Stream* stream, Bitmap** bitmap);
// Never opens an embedded-resource path.
Status CreateBitmapFromFile(const FilePath& path, Bitmap** bitmap);
// Wraps caller memory (not copied; it must outlive the bitmap).
Status CreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride, int32_t pixelFormat, uint8_t* scan0,
                             Bitmap** bitmap);
Status GetImageWidth(Bitmap* bitmap, uint32_t* width);
Status GetImageHeight(Bitmap* bitmap, uint32_t* height);
Status BitmapLockBits(Bitmap* bitmap, const Rect* rect, uint32_t flags, int32_t pixelFormat, BitmapData* data);
Status BitmapUnlockBits(Bitmap* bitmap, BitmapData* data);
// Not in the interface it stands for: hands the active frame of a decoded
// bitmap over as width x height native 0xAARRGGBB values (one per Color),
// without a copy. The frame stays selected and is read again when asked for;
// a GIF frame is then drawn again from the first frame, so a caller that goes
// on from frame to frame reads them through BitmapLockBits instead.
Status BitmapTakePixels(Bitmap* bitmap, Array<Color>* pixels);
// Encoder parameters are not supported: pass null.
Status SaveImageToStream(Bitmap* bitmap, Stream* stream, const Guid* encoder, const void* parameters);
Status SaveImageToFile(Bitmap* bitmap, const FilePath& path, const Guid* encoder, const void* parameters);
Status ImageGetFrameDimensionsCount(Bitmap* bitmap, uint32_t* count);
Status ImageGetFrameDimensionsList(Bitmap* bitmap, Guid* dimensions, uint32_t count);
Status ImageGetFrameCount(Bitmap* bitmap, const Guid* dimension, uint32_t* count);
Status ImageSelectActiveFrame(Bitmap* bitmap, const Guid* dimension, uint32_t index);

struct PropertyItem {
    uint32_t id = 0;
    uint32_t length = 0;  // bytes of value
    uint16_t type = 0;
    void* value = nullptr;  // points into the same buffer, after the item
};
Status GetPropertyItemSize(Bitmap* bitmap, uint32_t id, uint32_t* size);
// `item` is a buffer of the size GetPropertyItemSize gave.
Status GetPropertyItem(Bitmap* bitmap, uint32_t id, uint32_t size, PropertyItem* item);
Status DisposeImage(Bitmap* bitmap);

// Test seam, for the rest of the process (or until Reset).
namespace GdiplusSeam {
// Startup answers with this status.
void SetStartupStatus(Status status);
// The encoder list answers with these entries instead of its own.
void SetEncoders(const Array<ImageCodecInfo>& encoders);
void Reset();
}  // namespace GdiplusSeam

}  // namespace pex::platform::gdiplus
