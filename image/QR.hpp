#pragma once
// The QR component (engine slot 9): makes QR-code images from text or bytes
// (one pixel per module, black on white, no quiet zone) and reads the first
// QR symbol found in an image.
//
// Encoding goes through libqrencode, loaded by its system name the first time
// it is needed; without it only encoding is unavailable. Decoding goes through
// zxing-cpp behind a small decoder of our own shape (see QR.cpp).

#include <array>
#include <cstdint>
#include <memory>

#include "core/ByteArray.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"
#include "platform/library/SharedLibrary.hpp"

namespace pex {

// The text mode of an encode and of a decoded symbol. Other is never encoded.
enum class QRMode : int32_t {
    Numeric = 0,
    Alphanumeric = 1,
    Byte = 2,
    Kanji = 3,
    Other = 4,
};

// Error-correction levels are passed to libqrencode unchanged: 0 L, 1 M, 2 Q,
// 3 H. A decoded symbol reports its level in the decoder's numbering:
// 0 M, 1 L, 2 H, 3 Q.

struct QRDecodeResult {
    // Top-left, top-right, bottom-right, bottom-left of the symbol as read.
    std::array<Vec2, 4> corners{};
    String text;
    ByteArray payload;
    QRMode mode = QRMode::Other;
    int32_t version = 0;  // 1..40
    int32_t ecLevel = 0;  // 0 M, 1 L, 2 H, 3 Q
};

class IPexilQR : public IPexilComponent {
public:
    static IPexilQR* Create();
    // The smallest version that holds the data; no value when it cannot be encoded.
    virtual Optional<int32_t> minimumVersion(const String& text, QRMode mode, int32_t ecLevel) = 0;
    virtual Optional<int32_t> minimumVersion(const uint8_t* data, int32_t size, int32_t ecLevel) = 0;
    // Version none (or 0) picks the smallest that fits. The empty image when the
    // data cannot be encoded.
    virtual Image encodeText(const String& text, QRMode mode, int32_t ecLevel, Optional<int32_t> version) = 0;
    virtual Image encodeBinary(const uint8_t* data, int32_t size, int32_t ecLevel, Optional<int32_t> version) = 0;
    virtual bool decode(const Image& image, QRDecodeResult& result) = 0;
};

// libqrencode's mode for an engine mode: Numeric, Alphanumeric and Byte keep
// their number, every other value gives its kanji mode (3).
int32_t ToQRencodeMode(QRMode mode);
// The engine mode for a decoder data type: 1, 2, 4, 8 give Numeric,
// Alphanumeric, Byte, Kanji; anything else gives Other.
QRMode QRModeFromDataType(int32_t dataType);

namespace QRSeam {
// The system name libqrencode is loaded by (null restores "libqrencode.so.4").
// Takes effect for components that have not tried to load it yet.
void SetLibraryName(const char* name);
}  // namespace QRSeam

class QRDecoder;
struct QRencodeEntryPoints;

class CQR final : public IPexilQR {
public:
    CQR();
    ~CQR() override;
    CQR(const CQR&) = delete;
    CQR& operator=(const CQR&) = delete;

    Optional<int32_t> minimumVersion(const String& text, QRMode mode, int32_t ecLevel) override;
    Optional<int32_t> minimumVersion(const uint8_t* data, int32_t size, int32_t ecLevel) override;
    Image encodeText(const String& text, QRMode mode, int32_t ecLevel, Optional<int32_t> version = none) override;
    Image encodeBinary(const uint8_t* data, int32_t size, int32_t ecLevel,
                       Optional<int32_t> version = none) override;
    bool decode(const Image& image, QRDecodeResult& result) override;

private:
    // Loads libqrencode once; the answer is kept for the component's life.
    bool loadLibrary();

    platform::library::SharedLibrary library_;
    std::unique_ptr<QRencodeEntryPoints> entries_;
    std::unique_ptr<QRDecoder> decoder_;
    int32_t decoderWidth_ = 0;
    int32_t decoderHeight_ = 0;
    Optional<bool> decoderCreated_;
    Optional<bool> libraryLoaded_;
};

}  // namespace pex
