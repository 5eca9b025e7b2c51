#include "core/NumberParse.hpp"

namespace pex {

namespace {

// White space as the C runtime's classification sees it in the "C" locale.
bool IsSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

// The value of c as a digit of any base up to 36, or 99.
uint32_t DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return uint32_t(c - u'0');
    if (c >= u'a' && c <= u'z') return uint32_t(c - u'a') + 10;
    if (c >= u'A' && c <= u'Z') return uint32_t(c - u'A') + 10;
    return 99;
}

struct Scan {
    bool digits = false;  // at least one digit consumed
    bool negative = false;
    bool overflow = false;  // beyond 32 unsigned bits
    uint32_t magnitude = 0;
    size_t end = 0;
};

Scan ScanNumber(StringView text) {
    Scan s;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) s.negative = text[i++] == u'-';
    uint32_t base = 10;
    if (i < n && text[i] == u'0') {
        if (i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            base = 16;
            i += 2;
        } else {
            base = 8;  // the leading 0 is read as an octal digit
        }
    }
    const uint32_t maxBeforeDigit = UINT32_MAX / base;
    const uint32_t maxLastDigit = UINT32_MAX % base;
    for (; i < n; ++i) {
        const uint32_t d = DigitValue(text[i]);
        if (d >= base) break;
        s.digits = true;
        if (s.magnitude < maxBeforeDigit || (s.magnitude == maxBeforeDigit && d <= maxLastDigit))
            s.magnitude = s.magnitude * base + d;
        else
            s.overflow = true;  // keep consuming digits
    }
    s.end = s.digits ? i : 0;
    return s;
}

}  // namespace

Optional<int32_t> ParseLong32(StringView text, size_t* end) {
    const Scan s = ScanNumber(text);
    if (end) *end = s.end;
    if (!s.digits) return none;
    const uint32_t limit = s.negative ? 0x80000000u : 0x7FFFFFFFu;
    if (s.overflow || s.magnitude > limit) return s.negative ? INT32_MIN : INT32_MAX;
    return s.negative ? int32_t(0u - s.magnitude) : int32_t(s.magnitude);
}

Optional<uint32_t> ParseULong32(StringView text, size_t* end) {
    const Scan s = ScanNumber(text);
    if (end) *end = s.end;
    if (!s.digits) return none;
    if (s.overflow) return UINT32_MAX;
    return s.negative ? 0u - s.magnitude : s.magnitude;
}

Optional<bool> ParseBool(StringView text) {
    const String t = String(text).trimmed().lowercased();
    if (t == u"true") return true;
    if (t == u"false") return false;
    return none;
}

}  // namespace pex
