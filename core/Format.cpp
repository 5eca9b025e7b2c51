/*
 * Turns bytes and numbers into UTF-16 text. Integers go through AppendDecimal, while doubles and
 * byte counts go through DoubleToString, so both follow the same rounding and trimming. The
 * FormatData overloads add each piece to one growing text, and nothing here depends on the locale.
 */
#include "core/Format.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace pex {

namespace {

constexpr char16_t kBase64Alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Appends the decimal digits of v, built two at a time from the back.
void AppendDecimal(String& out, uint64_t v, bool negative) {
    // Room for the 20 digits of the largest uint64_t and a sign.
    char16_t buf[21];
    size_t pos = sizeof buf / sizeof buf[0];
    // 12345 stores "45", then "23", and leaves 1 for the single-digit branch below. That branch
    // also writes the "0" for a value of zero.
    while (v >= 100) {
        const size_t pair = size_t(v % 100) * 2;
        v /= 100;
        buf[--pos] = char16_t(kDigitPairs[pair + 1]);
        buf[--pos] = char16_t(kDigitPairs[pair]);
    }
    if (v >= 10) {
        buf[--pos] = char16_t(kDigitPairs[v * 2 + 1]);
        buf[--pos] = char16_t(kDigitPairs[v * 2]);
    } else {
        buf[--pos] = char16_t(u'0' + v);
    }
    if (negative) buf[--pos] = u'-';
    out.append(buf + pos, sizeof buf / sizeof buf[0] - pos);
}

// Digits after the point beyond which a double has only zeros (2^-1074 is the
// smallest one).
constexpr int32_t kMaxDecimals = 1074;

}  // namespace

namespace Base64 {

String EncodeLarge(const uint8_t* data, uint64_t size) {
    if (!data || size == 0) return String();
    // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Filling with "=" up front means the tail code only writes the characters that carry data.
    String out(size_t((size + 2) / 3 * 4), u'=');
    size_t o = 0;
    uint64_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        // Three bytes split into four 6-bit indexes: 77, 97, 110 become 19, 22, 5, 46, which is
        // "TWFu".
        out[o++] = kBase64Alphabet[b0 >> 2];
        out[o++] = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out[o++] = kBase64Alphabet[b2 & 63];
    }
    // One byte fills two characters, the second padded with zero bits: 255 gives indexes 63 and
    // 48, so "/w==".
    if (size - i == 1) {
        const uint8_t b0 = data[i];
        out[o++] = kBase64Alphabet[b0 >> 2];
        out[o++] = kBase64Alphabet[(b0 & 3) << 4];
    } else if (size - i == 2) {
        const uint8_t b0 = data[i], b1 = data[i + 1];
        out[o++] = kBase64Alphabet[b0 >> 2];
        out[o++] = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = kBase64Alphabet[(b1 & 15) << 2];
    }
    return out;
}

String Encode(const uint8_t* data, uint32_t size) { return EncodeLarge(data, size); }

}  // namespace Base64

String DoubleToString(double value, int32_t decimals) {
    if (std::isnan(value)) return String(u"nan");
    if (std::isinf(value)) return String(value < 0 ? u"-inf" : u"inf");
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxDecimals) decimals = kMaxDecimals;
    // Largest result: 309 integer digits, the point and 1074 decimals.
    std::array<char, 309 + 1 + kMaxDecimals + 16> buf;
    // The sign is left out here because rounding may remove it: -0.001 with 2 decimals gives
    // "0.00", is trimmed to "0" and must not get a minus.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value), std::chars_format::fixed,
                                 int(decimals));
    if (r.ec != std::errc()) return String();
    size_t len = size_t(r.ptr - buf.data());
    // Trimming is limited to texts with a point; otherwise "100" would shrink to "1".
    if (decimals > 0) {
        while (len > 0 && buf[len - 1] == '0') --len;
        if (len > 0 && buf[len - 1] == '.') --len;
    }
    const bool zero = len == 1 && buf[0] == '0';
    String out;
    out.reserve(len + 1);
    if (value < 0 && !zero) out.push_back(u'-');
    for (size_t i = 0; i < len; ++i) out.push_back(char16_t(buf[i]));
    return out;
}

String FormatDataSize(int64_t bytes) {
    static const char16_t* const kUnits[9] = {u"B", u"KiB", u"MiB", u"GiB", u"TiB", u"PiB", u"EiB", u"ZiB", u"YiB"};
    double x = double(bytes);
    for (int i = 0; i < 9; ++i) {
        int32_t decimals = -1;
        // Keeps about three digits: 1536 fails all three tests, becomes 1.5 and prints as
        // "1.5KiB". The tests see the unrounded value, so 1048575 prints as "1024KiB". A negative
        // count passes the first test at once and stays in bytes.
        if (x < 10)
            decimals = 2;
        else if (x < 100)
            decimals = 1;
        else if (x < 1024)
            decimals = 0;
        if (decimals >= 0) {
            String out = DoubleToString(x, decimals);
            out.append(kUnits[i]);
            return out;
        }
        // 1/1024 is a power of two, so scaling adds no rounding error.
        x *= 0.0009765625;
    }
    return String();
}

void FormatData::append(const char16_t* value) {
    if (value) text.append(value);
}

void FormatData::append(const String& value) { text.append(value); }

void FormatData::append(const std::u16string& value) { text.append(value); }

void FormatData::append(StringView value) { text.append(value); }

void FormatData::append(char16_t value) { text.push_back(value); }

void FormatData::append(int32_t value) {
    // Negating in unsigned arithmetic also works for the smallest value, whose magnitude
    // 2147483648 does not fit int32_t.
    AppendDecimal(text, value < 0 ? 0u - uint32_t(value) : uint32_t(value), value < 0);
}

void FormatData::append(uint32_t value) { AppendDecimal(text, value, false); }

void FormatData::append(int64_t value) {
    AppendDecimal(text, value < 0 ? 0u - uint64_t(value) : uint64_t(value), value < 0);
}

void FormatData::append(uint64_t value) { AppendDecimal(text, value, false); }

// decimalPlaces is read at each call, so changing it affects only doubles appended later.
void FormatData::append(double value) { text.append(DoubleToString(value, decimalPlaces)); }

}  // namespace pex
