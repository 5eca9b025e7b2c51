#pragma once
// Text helpers: Base64, numbers as text, byte counts, and Format, the
// engine's concatenating formatter (Format(u"x = ", 3, u", y = ", 1.5)).
// "{}" placeholders are filled by FormatPlaceholders (core/Fmt.hpp) instead.

#include <cstdint>
#include <string>
#include <utility>

#include "core/ByteArray.hpp"
#include "core/String.hpp"

namespace pex {

namespace Base64 {

// Standard alphabet with "=" padding, no line breaks. A null pointer gives
// an empty text.
String Encode(const uint8_t* data, uint32_t size);
// Same, for counts beyond 32 bits.
String EncodeLarge(const uint8_t* data, uint64_t size);
// Every byte of the array.
inline String Encode(const ByteArray& bytes) {
    const int64_t size = bytes.size();
    return size > 0 ? EncodeLarge(bytes.data(), uint64_t(size)) : String();
}

}  // namespace Base64

// `value` in fixed-point with at most `decimals` digits after the point
// (rounded to nearest, exact ties to even), trailing zeros and a trailing
// point dropped: (3.14159, 2) -> "3.14", (100.0, 0) -> "100". Never "-0";
// "inf", "-inf" and "nan" for values that are not finite.
String DoubleToString(double value, int32_t decimals);

// A byte count with a binary unit and no space: 512 -> "512B",
// 1536 -> "1.5KiB".
String FormatDataSize(int64_t bytes);

// The builder behind Format: each appended value goes to the end of `text`.
struct FormatData {
    String text;
    int32_t decimalPlaces = 5;  // digits after the point for doubles

    void append(const char16_t* value);  // up to the terminator; null adds nothing
    void append(const String& value);
    void append(const std::u16string& value);
    void append(StringView value);
    void append(char16_t value);  // the character itself, not its code
    void append(int32_t value);
    void append(uint32_t value);
    void append(int64_t value);
    void append(uint64_t value);
    void append(double value);
};

template <class... Args>
String Format(const Args&... values) {
    FormatData data;
    (data.append(values), ...);
    return std::move(data.text);
}

}  // namespace pex
