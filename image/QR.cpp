/*
 * Makes QR symbols through libqrencode, loaded at run time, and reads them through zxing-cpp. To
 * encode, CQR checks the arguments, loads the library on first use, gets a code record for the
 * text or bytes, takes its version or paints it as an image, and frees it. To decode, it fills a
 * grey frame, lets QRDecoder find the symbols and reports the first in reading order. Each CQR
 * keeps its library handle, entry points and decoder between calls. Level numbers differ by
 * direction: 0 to 3 mean L, M, Q, H when encoding but M, L, H, Q in a decode result.
 */
#include "image/QR.hpp"

// zxing-cpp: text and level as UTF-8 strings.
#define ZX_USE_UTF8 1

#include <qrencode.h>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <string>

#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"

namespace pex {

namespace {

constexpr const char* DefaultLibraryName = "libqrencode.so.4";
// Holds the pointer, not a copy of the text, so a name set here must stay alive while it may be
// used.
std::atomic<const char*> g_libraryName{DefaultLibraryName};

constexpr int32_t MaxVersion = 40;
constexpr int32_t MaxLevel = 3;  // QR_ECLEVEL_H
// Modules along one side of the largest symbol: 17 + 4 * 40 = 177.
constexpr int32_t MaxWidth = 17 + 4 * MaxVersion;

// Version 0 is allowed: it asks libqrencode for the smallest version that fits.
bool ValidRequest(int32_t ecLevel, int32_t version) {
    return ecLevel >= 0 && ecLevel <= MaxLevel && version >= 0 && version <= MaxVersion;
}

bool IsNotDigit(char16_t c) { return c < u'0' || c > u'9'; }

bool IsNotQRAlphanumeric(char16_t c) {
    constexpr StringView set = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    // Lower-case letters are not in the set, which is why QRFitsMode converts the text to upper
    // case first.
    return c > 127 || set.find(c) == StringView::npos;
}

// Modes 0 and 1 take only their own characters; mode 1 is checked upper-cased.
bool QRFitsMode(const String& text, QRMode mode) {
    if (mode == QRMode::Numeric) return !text.anyOf(IsNotDigit);
    return !text.uppercased().anyOf(IsNotQRAlphanumeric);
}

}  // namespace

// The seven libqrencode entry points the component uses.
struct QRencodeEntryPoints {
    using EncodeString = QRcode* (*)(const char*, int, QRecLevel, QRencodeMode, int);
    using InputNew2 = QRinput* (*)(int, QRecLevel);
    using InputAppend = int (*)(QRinput*, QRencodeMode, int, const unsigned char*);
    using EncodeInput = QRcode* (*)(QRinput*);
    using InputFree = void (*)(QRinput*);
    using EncodeData = QRcode* (*)(int, const unsigned char*, int, QRecLevel);
    using CodeFree = void (*)(QRcode*);

    // All null until loadLibrary fills a table; CQR keeps the table only when every pointer was
    // found, so users of it need no null checks.
    EncodeString encodeString = nullptr;
    InputNew2 inputNew2 = nullptr;
    InputAppend inputAppend = nullptr;
    EncodeInput encodeInput = nullptr;
    InputFree inputFree = nullptr;
    EncodeData encodeData = nullptr;
    CodeFree codeFree = nullptr;
};

namespace {

// The code record for a text, or null. Arguments are checked by the caller.
QRcode* EncodeTextCode(const QRencodeEntryPoints& e, const String& text, QRMode mode, int32_t ecLevel,
                       int32_t version) {
    const auto level = QRecLevel(ecLevel);
    // These two modes go through a QRinput because QRcode_encodeString accepts only the byte and
    // kanji modes as its hint.
    if (mode == QRMode::Numeric || mode == QRMode::Alphanumeric) {
        if (!QRFitsMode(text, mode)) return nullptr;
        const std::string bytes =
            CharacterSet::NarrowASCII(mode == QRMode::Alphanumeric ? text.uppercased() : text);
        // The library takes the length as int; a larger size would change value in the cast below.
        if (bytes.size() > size_t(std::numeric_limits<int>::max())) return nullptr;
        QRinput* input = e.inputNew2(version, level);
        if (!input) return nullptr;
        QRcode* code = nullptr;
        if (e.inputAppend(input, QRencodeMode(int32_t(mode)), int(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.data())) == 0)
            code = e.encodeInput(input);
        // Freed whether or not appending and encoding succeeded; the code record does not depend
        // on the input.
        e.inputFree(input);
        return code;
    }
    std::string bytes;
    if (mode == QRMode::Kanji) {
        bytes = CharacterSet::Narrow(text);
        // A character the code page lacks would be encoded as '?': refuse
        // rather than make a symbol that reads back as another text.
        if (CharacterSet::Widen(bytes) != text) return nullptr;
    } else {
        // Byte mode stores UTF-8, so capacity is used by bytes, not characters: one hiragana
        // letter takes three.
        bytes = CharacterSet::ToUTF8(text);
    }
    // The library reads a NUL-terminated string: a text holding U+0000 would
    // be cut short.
    if (bytes.find('\0') != std::string::npos) return nullptr;
    // The final 1 makes the library case-sensitive; with 0 it would turn lower-case letters into
    // upper case.
    return e.encodeString(bytes.c_str(), version, level, QRencodeMode(ToQRencodeMode(mode)), 1);
}

// The limit on the width bounds the width * width bytes that ImageFromCode reads from data.
bool ValidCode(const QRcode* code) {
    return code && code->width > 0 && code->width <= MaxWidth && code->data;
}

}  // namespace

int32_t ToQRencodeMode(QRMode mode) {
    switch (mode) {
        case QRMode::Numeric: return 0;
        case QRMode::Alphanumeric: return 1;
        case QRMode::Byte: return 2;
        // Kanji, and also Other, which the public encoding methods reject before they get here.
        default: return 3;
    }
}

QRMode QRModeFromDataType(int32_t dataType) {
    switch (dataType) {
        case 1: return QRMode::Numeric;
        case 2: return QRMode::Alphanumeric;
        case 4: return QRMode::Byte;
        case 8: return QRMode::Kanji;
        // Includes 0, the value for a symbol in which no data segment was met.
        default: return QRMode::Other;
    }
}

namespace QRSeam {
// Reaches only CQR objects that have not tried to load yet, since loadLibrary keeps its first
// outcome. Null restores the default name.
void SetLibraryName(const char* name) { g_libraryName = name ? name : DefaultLibraryName; }
}  // namespace QRSeam

// ---------------------------------------------------------------------------
// The decoder: an 8-bit grey frame in, then the symbols found in it. It sits
// on zxing-cpp and adds what the component reads from a symbol beyond the
// library's answer: the version, the level in our numbering and the data type.

namespace {

// What QRDecoder::decode reads from one symbol. payload holds the message bytes, not the codewords
// that the version and data type are derived from.
struct QRDecodedData {
    std::array<Vec2, 4> corners{};
    int32_t version = 0;
    int32_t eccLevel = 0;  // 0 M, 1 L, 2 H, 3 Q
    int32_t dataType = 0;  // the highest segment mode indicator among 1, 2, 4, 8; 0 when none
    Array<uint8_t> payload;
};

// Data codewords of each version (index 0 = version 1) at levels L, M, Q, H.
constexpr int32_t DataCodewords[4][MaxVersion] = {
    {19,   34,   55,   80,   108,  136,  156,  194,  232,  274,  324,  370,  428,  461,
     523,  589,  647,  721,  795,  861,  932,  1006, 1094, 1174, 1276, 1370, 1468, 1531,
     1631, 1735, 1843, 1955, 2071, 2191, 2306, 2434, 2566, 2702, 2812, 2956},
    {16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
     415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
     1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334},
    {13,  22,  34,  48,  62,  76,  88,  110, 132, 154, 180, 206, 244, 261,
     295, 325, 367, 397, 445, 485, 512, 568, 614, 664, 718, 754, 808, 871,
     911, 985, 1033, 1115, 1171, 1231, 1286, 1354, 1426, 1502, 1582, 1666},
    {9,   16,  26,  36,  46,  60,  66,  86,  100, 122, 140, 158, 180, 197,
     223, 253, 283, 313, 341, 385, 406, 442, 464, 514, 538, 596, 628, 661,
     701, 745, 793, 845, 901, 961, 986, 1054, 1096, 1142, 1222, 1276},
};

// The version whose data capacity at the level (0 L .. 3 H) is count; 0 when none.
int32_t VersionFromDataCodewords(int32_t level, size_t count) {
    // Counts rise strictly along each row, so at most one version matches. The level is needed
    // because rows share values: 16 codewords are version 1 at M (row 1) but version 2 at H (row
    // 3).
    for (int32_t v = 0; v < MaxVersion; ++v)
        if (size_t(DataCodewords[level][v]) == count) return v + 1;
    return 0;
}

// Keeps a reference to the bytes, so the array must outlive the reader.
class BitReader {
public:
    explicit BitReader(const Array<uint8_t>& bytes) : bytes_(bytes) {}
    // Unsigned, so it holds only while pos_ stays within the data: skip checks that itself, take
    // leaves it to the caller.
    size_t remaining() const { return bytes_.size() * 8 - pos_; }
    // Up to 24 bits, most significant first; the caller checks remaining().
    uint32_t take(int bits) {
        uint32_t v = 0;
        // With a first byte of 0x41, take(4) gives binary 0100, which is 4, and the next take(4)
        // gives 1.
        for (int i = 0; i < bits; ++i, ++pos_) v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }
    bool skip(size_t bits) {
        // A refused skip leaves the position where it was.
        if (bits > remaining()) return false;
        pos_ += bits;
        return true;
    }

private:
    const Array<uint8_t>& bytes_;
    size_t pos_ = 0;
};

// Walks the segments of the data codewords and gives the highest of the
// numeric (1), alphanumeric (2), byte (4) and kanji (8) mode indicators met.
int32_t DataTypeOfSegments(const Array<uint8_t>& codewords, int32_t version) {
    // The character count field widens with the version, in the groups 1 to 9, 10 to 26 and 27 to
    // 40. A byte segment has an 8-bit count in version 9 and a 16-bit one in version 10; the wrong
    // group would misplace every later segment.
    const int sizeClass = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    static constexpr int NumericCountBits[3] = {10, 12, 14};
    static constexpr int AlphaCountBits[3] = {9, 11, 13};
    static constexpr int ByteCountBits[3] = {8, 16, 16};
    static constexpr int KanjiCountBits[3] = {8, 10, 12};

    BitReader bits(codewords);
    int32_t dataType = 0;
    // Fewer than four bits cannot hold another mode indicator, so the data may end without a
    // terminator.
    while (bits.remaining() >= 4) {
        const uint32_t mode = bits.take(4);
        size_t dataBits = 0;
        int countBits = 0;
        switch (mode) {
            case 1: countBits = NumericCountBits[sizeClass]; break;
            case 2: countBits = AlphaCountBits[sizeClass]; break;
            case 4: countBits = ByteCountBits[sizeClass]; break;
            case 8: countBits = KanjiCountBits[sizeClass]; break;
            case 7: {  // ECI designator: 1, 2 or 3 bytes
                if (bits.remaining() < 8) return dataType;
                const uint32_t first = bits.take(8);
                // The leading bits of the first byte give the length: 0 means no more bytes, 10
                // one more, 11 two more. So 0x1A skips nothing and 0x80 skips 8 bits.
                const size_t more = (first & 0x80) == 0 ? 0 : (first & 0x40) == 0 ? 8 : 16;
                if (!bits.skip(more)) return dataType;
                continue;
            }
            case 3:  // structured append header
                if (!bits.skip(16)) return dataType;
                continue;
            case 5:  // FNC1 in first position
                // This indicator has no data of its own; the next segment follows at once.
                continue;
            case 9:  // FNC1 in second position
                if (!bits.skip(8)) return dataType;
                continue;
            default:  // terminator or an unknown mode
                return dataType;
        }
        if (bits.remaining() < size_t(countBits)) return dataType;
        const size_t count = bits.take(countBits);
        switch (mode) {
            // Three digits take 10 bits, a remaining pair 7 and a single one 4: 8 digits give 2 *
            // 10 + 7 = 27 bits.
            case 1: dataBits = count / 3 * 10 + (count % 3 == 2 ? 7 : count % 3 == 1 ? 4 : 0); break;
            // Two characters take 11 bits and a last single one 6: 5 characters give 2 * 11 + 6 =
            // 28 bits.
            case 2: dataBits = count / 2 * 11 + (count % 2) * 6; break;
            case 4: dataBits = count * 8; break;
            default: dataBits = count * 13; break;
        }
        // Recorded before the skip, so a segment whose data runs past the end still counts. A
        // numeric segment followed by a byte segment gives 4.
        if (int32_t(mode) > dataType) dataType = int32_t(mode);
        if (!bits.skip(dataBits)) return dataType;
    }
    return dataType;
}

// "L", "M", "Q", "H" in the decoder's numbering (0 M, 1 L, 2 H, 3 Q) and in
// libqrencode's (0 L .. 3 H); false for anything else.
bool ParseLevel(const std::string& name, int32_t& decoderLevel, int32_t& encoderLevel) {
    // One table serves both numberings, so the two results cannot disagree: "Q" gives 3 for the
    // decoder and 2 for the encoder.
    static constexpr struct {
        char name;
        int32_t decoder, encoder;
    } levels[] = {{'L', 1, 0}, {'M', 0, 1}, {'Q', 3, 2}, {'H', 2, 3}};
    if (name.size() != 1) return false;
    for (const auto& l : levels)
        if (l.name == name[0]) {
            decoderLevel = l.decoder;
            encoderLevel = l.encoder;
            return true;
        }
    return false;
}

}  // namespace

// Used in a fixed order: resize when the frame size changes, begin for the buffer, width * height
// grey bytes written into it, end to search, then decode by index. resize and begin drop the
// earlier symbols, so an index cannot reach results of a previous frame.
class QRDecoder {
public:
    void resize(int32_t width, int32_t height) {
        width_ = width;
        height_ = height;
        grey_.assign(size_t(width) * size_t(height), 0);
        symbols_.clear();
    }
    // The pointer stays valid until the next resize; the old grey values are still in the buffer,
    // so the caller must write every pixel.
    uint8_t* begin() {
        symbols_.clear();
        return grey_.data();
    }
    // Finds the symbols in the frame; gives how many, in reading order of
    // their upper-left corner.
    int32_t end() {
        symbols_.clear();
        if (grey_.empty()) return 0;
        try {
            ZXing::DecodeHints hints;
            hints.setFormats(ZXing::BarcodeFormat::QRCode);
            // The view refers to grey_ without copying it.
            symbols_ = ZXing::ReadBarcodes(ZXing::ImageView(grey_.data(), width_, height_, ZXing::ImageFormat::Lum),
                                           hints);
        } catch (const std::exception&) {
            // A library exception counts as a frame without symbols.
            symbols_.clear();
        }
        // Sorted by the topmost y, then the leftmost x: a symbol at top 10, left 200 comes before
        // one at top 12, left 5. The minimum over four corners is needed because the first corner
        // of a rotated symbol need not be the upper-left one. Ties keep the library's order.
        std::stable_sort(symbols_.begin(), symbols_.end(), [](const ZXing::Result& a, const ZXing::Result& b) {
            const auto key = [](const ZXing::Result& r) {
                const auto& p = r.position();
                int top = p[0].y, left = p[0].x;
                for (int i = 1; i < 4; ++i) {
                    top = std::min(top, p[i].y);
                    left = std::min(left, p[i].x);
                }
                return std::pair(top, left);
            };
            return key(a) < key(b);
        });
        return int32_t(symbols_.size());
    }
    // All checks come before the first write to `out`, so a false result leaves it unchanged.
    bool decode(int32_t index, QRDecodedData& out) const {
        if (index < 0 || size_t(index) >= symbols_.size()) return false;
        const ZXing::Result& r = symbols_[size_t(index)];
        if (!r.isValid() || r.format() != ZXing::BarcodeFormat::QRCode) return false;
        int32_t decoderLevel = 0, encoderLevel = 0;
        if (!ParseLevel(r.ecLevel(), decoderLevel, encoderLevel)) return false;
        // The library hands back the corrected data codewords; their number
        // fixes the version at a known level.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const ZXing::ByteArray& codewords = r.rawBytes();
#pragma GCC diagnostic pop
        const int32_t version = VersionFromDataCodewords(encoderLevel, codewords.size());
        // A codeword count that fits no version at this level rejects the symbol, since the
        // segment walk depends on the version.
        if (version == 0) return false;
        const auto& p = r.position();
        for (int i = 0; i < 4; ++i) out.corners[size_t(i)] = Vec2{double(p[i].x), double(p[i].y)};
        out.version = version;
        out.eccLevel = decoderLevel;
        out.dataType = DataTypeOfSegments(Array<uint8_t>(codewords.begin(), codewords.end()), version);
        const ZXing::ByteArray& bytes = r.bytes();
        out.payload.assign(bytes.begin(), bytes.end());
        return true;
    }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    Array<uint8_t> grey_;
    ZXing::Results symbols_;
};

// ---------------------------------------------------------------------------

CQR::CQR() = default;

// The entry points lead into the library, so they are dropped before it is closed.
CQR::~CQR() {
    decoder_.reset();
    entries_.reset();
    library_.close();
}

bool CQR::loadLibrary() {
    // The first outcome is final for this object, failure included: a missing library is neither
    // searched for nor logged again.
    if (libraryLoaded_) return *libraryLoaded_;
    if (!library_.open(g_libraryName.load())) {
        Logger::WriteLiteral(LogLevel::error, u"Engine/dll(x86)/libqrencode/libqrencode.dll のロードに失敗しました。");
        libraryLoaded_ = false;
        return false;
    }
    auto e = std::make_unique<QRencodeEntryPoints>();
    e->encodeString = reinterpret_cast<QRencodeEntryPoints::EncodeString>(library_.symbol("QRcode_encodeString"));
    e->inputNew2 = reinterpret_cast<QRencodeEntryPoints::InputNew2>(library_.symbol("QRinput_new2"));
    e->inputAppend = reinterpret_cast<QRencodeEntryPoints::InputAppend>(library_.symbol("QRinput_append"));
    e->encodeInput = reinterpret_cast<QRencodeEntryPoints::EncodeInput>(library_.symbol("QRcode_encodeInput"));
    e->inputFree = reinterpret_cast<QRencodeEntryPoints::InputFree>(library_.symbol("QRinput_free"));
    e->encodeData = reinterpret_cast<QRencodeEntryPoints::EncodeData>(library_.symbol("QRcode_encodeData"));
    e->codeFree = reinterpret_cast<QRencodeEntryPoints::CodeFree>(library_.symbol("QRcode_free"));
    const bool all = e->encodeString && e->inputNew2 && e->inputAppend && e->encodeInput && e->inputFree &&
                     e->encodeData && e->codeFree;
    // An incomplete table is thrown away, so entries_ is either null or fully usable.
    if (all) entries_ = std::move(e);
    libraryLoaded_ = all;
    return all;
}

Optional<int32_t> CQR::minimumVersion(const String& text, QRMode mode, int32_t ecLevel) {
    if (text.empty() || mode == QRMode::Other || !ValidRequest(ecLevel, 0)) return none;
    if (!loadLibrary()) return none;
    // Version 0 makes the library choose, and the version it chose is the answer. Null covers text
    // that does not fit the mode or any symbol.
    QRcode* code = EncodeTextCode(*entries_, text, mode, ecLevel, 0);
    if (!code) return none;
    const int32_t version = code->version;
    // The record was allocated by the library, so the library's own function must free it; the
    // version is read before that.
    entries_->codeFree(code);
    return version;
}

Optional<int32_t> CQR::minimumVersion(const uint8_t* data, int32_t size, int32_t ecLevel) {
    if (!data || size <= 0 || !ValidRequest(ecLevel, 0)) return none;
    if (!loadLibrary()) return none;
    // Bytes need no mode or conversion, and zero bytes are kept because the size is passed along.
    QRcode* code = entries_->encodeData(size, data, 0, QRecLevel(ecLevel));
    if (!code) return none;
    const int32_t version = code->version;
    entries_->codeFree(code);
    return version;
}

namespace {

// The image of a code record (one pixel per module, no quiet zone); frees the record.
Image ImageFromCode(const QRencodeEntryPoints& e, QRcode* code) {
    if (!code) return {};
    Image image;
    // A record that fails the check gives an empty image but is still freed below.
    if (ValidCode(code)) {
        const auto width = uint32_t(code->width);
        image = Image(width, width, Color(255, 255, 255, 255));
        Color* pixels = image.data();
        // Bit 0 of each byte is the module's colour, 1 for dark; the other bits describe the
        // module's role and are ignored. The image starts white, so only dark modules are painted.
        for (size_t i = 0; i < size_t(width) * width; ++i)
            if (code->data[i] & 1) pixels[i] = Color(0, 0, 0, 255);
    }
    e.codeFree(code);
    return image;
}

}  // namespace

Image CQR::encodeText(const String& text, QRMode mode, int32_t ecLevel, Optional<int32_t> version) {
    if (text.empty() || mode == QRMode::Other) return {};
    // No version given becomes 0, the automatic choice.
    const int32_t v = version.value_or(0);
    if (!ValidRequest(ecLevel, v)) return {};
    if (!loadLibrary()) return {};
    // ImageFromCode takes over the record and accepts null, so a failed encoding simply ends as an
    // empty image.
    return ImageFromCode(*entries_, EncodeTextCode(*entries_, text, mode, ecLevel, v));
}

Image CQR::encodeBinary(const uint8_t* data, int32_t size, int32_t ecLevel, Optional<int32_t> version) {
    const int32_t v = version.value_or(0);
    if (!data || size <= 0 || !ValidRequest(ecLevel, v)) return {};
    if (!loadLibrary()) return {};
    return ImageFromCode(*entries_, entries_->encodeData(size, data, v, QRecLevel(ecLevel)));
}

bool CQR::decode(const Image& image, QRDecodeResult& result) {
    if (!decoderCreated_) {
        decoder_ = std::make_unique<QRDecoder>();
        decoderCreated_ = true;
    }
    if (!*decoderCreated_) return false;
    if (image.isEmpty()) return false;

    const auto width = int32_t(image.width()), height = int32_t(image.height());
    // Frames of the same size reuse the buffer; the loop below overwrites every pixel of it.
    if (width != decoderWidth_ || height != decoderHeight_) {
        decoder_->resize(width, height);
        decoderWidth_ = width;
        decoderHeight_ = height;
    }
    uint8_t* grey = decoder_->begin();
    const Color* pixels = image.data();
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        const Color& c = pixels[i];
        // Weighted brightness, cut down to a whole number: pure red gives 0.299 * 255 = 76.245,
        // stored as 76. Alpha plays no part.
        grey[i] = uint8_t(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
    }
    if (decoder_->end() == 0) return false;

    QRDecodedData data;
    // Only the first symbol is tried; if it cannot be read, the others are not looked at. `result`
    // is still untouched at this point.
    if (!decoder_->decode(0, data)) return false;

    const QRMode mode = QRModeFromDataType(data.dataType);
    const std::string bytes(data.payload.begin(), data.payload.end());
    result.corners = data.corners;
    result.mode = mode;
    result.version = data.version;
    result.ecLevel = data.eccLevel;
    // The highest mode found picks the conversion for the whole payload, so digits mixed with a
    // byte segment are read as UTF-8. Other falls under the same default.
    switch (mode) {
        case QRMode::Numeric:
        case QRMode::Alphanumeric: result.text = CharacterSet::WidenASCII(bytes); break;
        case QRMode::Kanji: result.text = CharacterSet::Widen(bytes); break;
        default: result.text = CharacterSet::FromUTF8(bytes); break;
    }
    // The bytes are handed over as well, so data that is not text can be read without the
    // conversion.
    result.payload = ByteArray(data.payload.data(), int64_t(data.payload.size()));
    return true;
}

// Returns a plain owning pointer: the caller must see to its deletion.
IPexilQR* IPexilQR::Create() { return new CQR(); }

}  // namespace pex
