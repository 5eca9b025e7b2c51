#pragma once
// Our AVI file writer in the shape the engine's Video for Windows code expects:
// a file, an uncompressed stream, a compressed stream made from it with a
// compressor chosen by FourCC, a BITMAPINFOHEADER input format and frames
// written by index. Results are AVIERR-style codes. Backed by FFmpeg's AVI
// muxer and its encoders:
//
//   "msvc" / "cram"  Microsoft Video 1 (msvideo1), sides a multiple of 4
//   "cvid"           Cinepak
//   "iyuv" / "i420"  uncompressed planar YUV 4:2:0
//   "DIB "           uncompressed: the frames as given, bottom-up BGR rows
//
// Input frames are 24-bit BI_RGB DIBs: rows padded to 4 bytes, bottom-up for a
// positive height. The file is a plain local file: nothing here resolves a
// protocol. One stream per file.

#include <cstdint>
#include <memory>
#include <string>

namespace pex::platform::avi {

using HRESULT = int32_t;

inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = HRESULT(0x80044065u);
inline constexpr HRESULT AVIERR_BADFORMAT = HRESULT(0x80044066u);
inline constexpr HRESULT AVIERR_MEMORY = HRESULT(0x80044067u);
inline constexpr HRESULT AVIERR_BADPARAM = HRESULT(0x80044072u);
inline constexpr HRESULT AVIERR_FILEWRITE = HRESULT(0x80044075u);
inline constexpr HRESULT AVIERR_FILEOPEN = HRESULT(0x80044076u);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = HRESULT(0x80044071u);
inline constexpr HRESULT AVIERR_ERROR = HRESULT(0x800440C7u);

inline constexpr uint32_t OF_WRITE = 0x0001;
inline constexpr uint32_t OF_SHARE_DENY_NONE = 0x0040;
inline constexpr uint32_t OF_CREATE = 0x1000;
inline constexpr uint32_t AVIIF_KEYFRAME = 0x10;
inline constexpr uint32_t BI_RGB = 0;

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
inline constexpr uint32_t streamtypeVIDEO = FourCC("vids");

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct AVISTREAMINFOW {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint32_t dwCaps = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;  // 0 .. 10000, or 0xFFFFFFFF for the default
    uint32_t dwSampleSize = 0;
    Rect rcFrame;
    uint32_t dwEditCount = 0;
    uint32_t dwFormatChangeCount = 0;
    char16_t szName[64] = {};
};

struct AVICOMPRESSOPTIONS {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    uint32_t dwQuality = 0;
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    const void* lpFormat = nullptr;
    uint32_t cbFormat = 0;
    const void* lpParms = nullptr;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};

struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = BI_RGB;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct AviFileState;
struct AviStreamState;
// Handles: a stream keeps its file alive. The file is ended (index and
// headers written) when its last handle is released.
using PAVIFILE = std::shared_ptr<AviFileState>;
using PAVISTREAM = std::shared_ptr<AviStreamState>;

// Counted like the system's: harmless to call more than once.
void AVIFileInit();
void AVIFileExit();

// `path` is a UTF-8 file path; mode must contain OF_CREATE and OF_WRITE (the
// file is created or truncated at once). AVIERR_FILEOPEN when it cannot be.
HRESULT AVIFileOpenW(PAVIFILE* file, const std::string& path, uint32_t mode);
HRESULT AVIFileCreateStreamW(const PAVIFILE& file, PAVISTREAM* stream, const AVISTREAMINFOW& info);
// AVIERR_NOCOMPRESSOR for a handler that is not one of the above.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, const PAVISTREAM& source, const AVICOMPRESSOPTIONS& options);
// The input format of a compressed stream, once, at position 0: a 24-bit
// BI_RGB BITMAPINFOHEADER. AVIERR_BADFORMAT for anything else or a size the
// compressor cannot take.
HRESULT AVIStreamSetFormat(const PAVISTREAM& stream, int32_t position, const void* format, int32_t formatSize);
// One frame at index `start` (after the last one written). `bytes` must hold
// the whole DIB (stride x height).
HRESULT AVIStreamWrite(const PAVISTREAM& stream, int32_t start, int32_t samples, const void* buffer, int32_t bytes,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten);
// Drops the handle. Releasing the last handle of a file ends it: AVIERR_OK,
// or AVIERR_FILEWRITE when ending or closing the file failed.
HRESULT AVIStreamRelease(PAVISTREAM& stream);
HRESULT AVIFileRelease(PAVIFILE& file);

}  // namespace pex::platform::avi
