/*
 * Converts UTF-16 to and from UTF-8 with its own encoder and decoder, and to and from code page
 * 932 through iconv. The plain and the escaped UTF-8 functions share their code and differ by one
 * flag, which decides whether invalid bytes are replaced or kept as lone surrogates. The iconv
 * descriptors live as long as their thread, so each conversion first resets the state left by the
 * one before. When no descriptor can be opened, the code page functions fall back to the byte-wise
 * ASCII ones.
 */
#include "core/CharacterSet.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pex::CharacterSet {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// What code page 932 turns a byte into when it starts no valid character.
constexpr char16_t kAnsiDefaultWide = 0x30FB;

// Single bytes that code page 932 maps although iconv's CP932 table leaves
// them out.
struct ExtraByte {
    unsigned char byte;
    char16_t unit;
};
// Searched by unit in Narrow and by byte in Widen. The units must stay distinct, because Narrow
// appends a byte for each match and does not stop at the first.
constexpr ExtraByte kAnsiExtras[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Does not check for surrogates; EncodeUTF8 replaces lone ones before calling. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

void AppendUTF16(String& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        // U+1F600 leaves 0xF600: the upper bits, 0x3D, give D83D and the lower ten, 0x200, give
        // DE00.
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 | (cp >> 10)));
        out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
    }
}

// One iconv descriptor per direction and thread (descriptors are not thread-safe).
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        // A failed iconv_open returns -1, which is no descriptor and must not be closed.
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

iconv_t ToCP932() {
    // Opened on a thread's first call and closed when the thread ends. A failed open is remembered
    // too, and is not tried again on that thread.
    thread_local Converter c("CP932", "UTF-16LE");
    return c.ok() ? c.get() : nullptr;
}

iconv_t FromCP932() {
    // The LE in the name means no byte order mark is written. The output is used directly as
    // char16_t, which relies on a little-endian machine.
    thread_local Converter c("UTF-16LE", "CP932");
    return c.ok() ? c.get() : nullptr;
}

}  // namespace

namespace {

// Escaped bytes of a native name: U+DC80 + byte, for bytes 0x80 to 0xFF.
constexpr char16_t kEscapeBase = 0xDC00;
// The byte is added to 0xDC00, so 0xE9 becomes U+DCE9; the range starts at U+DC80 because bytes
// below 0x80 are never escaped.
bool IsEscapedByte(uint32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

std::string EncodeUTF8(const char16_t* text, size_t length, bool unescape) {
    std::string out;
    if (!text || length == 0) return out;
    // The upper bound: a single unit needs at most three bytes, and a surrogate pair needs four
    // for its two units.
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // Pairs are tested before escapes, since the second half of a pair may lie in the escape
        // range: D83D DC80 is the character U+1F480, not a stray unit followed by byte 0x80.
        if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (unescape && IsEscapedByte(c)) {
            out.push_back(char(c - kEscapeBase));
            continue;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        AppendUTF8(out, c);
    }
    return out;
}

// Each invalid sequence becomes one U+FFFD, or, with `escape`, each of its
// bytes its own escape.
String DecodeUTF8(std::string_view s, bool escape) {
    String out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // The bytes passed here are all 0x80 or above, as ASCII is handled earlier, so each escape
    // falls within U+DC80 to U+DCFF.
    auto invalid = [&](size_t from, size_t count) {
        if (!escape) {
            out.push_back(kReplacement);
            return;
        }
        for (size_t k = 0; k < count; ++k) out.push_back(char16_t(kEscapeBase + p[from + k]));
    };
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        // Allowed range of the second byte, which rules out overlong forms,
        // surrogates and values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        // Bytes 80 to C1 and F5 to FF match no branch and keep len at 0: they are continuation
        // bytes, leads of overlong forms, or leads of values that are too large.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F;
            // E0 9F BF would spell U+07FF in three bytes although two are enough; the raised lower
            // limit refuses it.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            invalid(i, 1);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char t = p[i + k];
            const bool ok = k == 1 ? (t >= lo && t <= hi) : (t & 0xC0) == 0x80;
            if (!ok) break;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (k < len) {
            // A broken or cut-off sequence: the bytes that still looked valid
            // are invalid together; the offending byte starts afresh.
            invalid(i, k);
            // k is at least 1, so the loop moves on. E2 82 41 gives one U+FFFD, or DCE2 DC82 when
            // escaping, and then 'A'.
            i += k;
            continue;
        }
        AppendUTF16(out, cp);
        i += len;
    }
    return out;
}

}  // namespace

std::string ToUTF8(const char16_t* text, size_t length) { return EncodeUTF8(text, length, false); }

String FromUTF8(std::string_view s) { return DecodeUTF8(s, false); }

std::string ToUTF8Escaped(StringView text) { return EncodeUTF8(text.data(), text.size(), true); }

// The round trip holds because the decoder emits high surrogates only in complete pairs, so the
// encoder cannot mistake an escape for the second half of one.
String FromUTF8Escaped(std::string_view bytes) { return DecodeUTF8(bytes, true); }

String FromUTF8(const std::string& text) { return FromUTF8(std::string_view(text)); }

String FromUTF8(const char* text) { return text ? FromUTF8(std::string_view(text)) : String(); }

std::string Narrow(const char16_t* text, size_t length) {
    std::string out;
    if (!text || length == 0) return out;
    iconv_t cd = ToCP932();
    if (!cd) return NarrowASCII(text, length);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(length * 2);
    size_t i = 0;
    while (i < length) {
        // ASCII, U+0000 included, bypasses iconv and is copied unchanged.
        if (text[i] < 0x80) {
            out.push_back(char(text[i]));
            ++i;
            continue;
        }
        // One code point at a time, so that an unmappable one becomes a single '?'.
        const size_t units = IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1]) ? 2 : 1;
        bool extra = false;
        for (const ExtraByte& e : kAnsiExtras) {
            if (units == 1 && text[i] == e.unit) {
                out.push_back(char(e.byte));
                extra = true;
            }
        }
        if (!extra) {
            char in[4];
            std::memcpy(in, text + i, units * 2);
            char* inp = in;
            size_t inLeft = units * 2;
            char buf[16];
            char* outp = buf;
            size_t outLeft = sizeof buf;
            // Input left over counts as a failure as well. A failed surrogate pair still advances
            // by two units and gives one '?'.
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || inLeft != 0) {
                // Keeps the failed character's state from affecting the next one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                out.push_back('?');
            } else {
                out.append(buf, size_t(outp - buf));
            }
        }
        i += units;
    }
    return out;
}

String Widen(const std::string& text) {
    String out;
    if (text.empty()) return out;
    iconv_t cd = FromCP932();
    if (!cd) return WidenASCII(text);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(text.size());
    char16_t buf[256];
    char* inp = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // Saved at once, since the append may change errno.
        const int err = errno;
        out.append(buf, size_t(reinterpret_cast<char16_t*>(outp) - buf));
        // E2BIG only means that the 256 units are full; iconv has moved inp and inLeft on, so the
        // next round continues from there.
        if (r != size_t(-1) || err == E2BIG) continue;
        // EILSEQ, or EINVAL for a lead byte cut off at the end: the byte is
        // either one the code page maps on its own, or the default character.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char16_t unit = kAnsiDefaultWide;
        // Only one byte is used up, so the next can start a character of its own. 0xFD gives
        // U+F8F1; a lead byte 0x81 at the very end gives U+30FB.
        for (const ExtraByte& e : kAnsiExtras)
            if (static_cast<unsigned char>(*inp) == e.byte) unit = e.unit;
        out.push_back(unit);
        ++inp;
        --inLeft;
    }
    return out;
}

std::string NarrowASCII(const char16_t* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.resize(length);
    // Different characters can fall together: U+0141 and 'A' both give 0x41.
    for (size_t i = 0; i < length; ++i) out[i] = char(text[i] & 0xFF);
    return out;
}

String WidenASCII(const std::string& text) {
    String out;
    out.resize(text.size());
    // 0xE9 is read as -23 and becomes U+FFE9; NarrowASCII, keeping the low 8 bits, turns it back
    // into 0xE9.
    for (size_t i = 0; i < text.size(); ++i) out[i] = char16_t(int16_t(static_cast<signed char>(text[i])));
    return out;
}

}  // namespace pex::CharacterSet
