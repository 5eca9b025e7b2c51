#include "core/CharacterSet.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace pex::CharacterSet {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kAnsiDefaultWide = 0x30FB;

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
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

iconv_t ToCP932() {
    thread_local Converter c("CP932", "UTF-16LE");
    return c.ok() ? c.get() : nullptr;
}

iconv_t FromCP932() {
    thread_local Converter c("UTF-16LE", "CP932");
    return c.ok() ? c.get() : nullptr;
}

}  // namespace

std::string ToUTF8(const char16_t* text, size_t length) {
    std::string out;
    if (!text || length == 0) return out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUTF8(out, c);
    }
    return out;
}

String FromUTF8(std::string_view s) {
    String out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0, min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        if (len == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        int k = 1;
        for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // An invalid or cut-off sequence: one replacement for what was consumed.
            out.push_back(kReplacement);
            i += size_t(k);
            continue;
        }
        AppendUTF16(out, cp);
        i += size_t(len);
    }
    return out;
}

String FromUTF8(const std::string& text) { return FromUTF8(std::string_view(text)); }

std::string Narrow(const char16_t* text, size_t length) {
    std::string out;
    if (!text || length == 0) return out;
    iconv_t cd = ToCP932();
    if (!cd) return NarrowASCII(text, length);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(length * 2);
    char buf[256];
    size_t i = 0;
    while (i < length) {
        // Convert one code point at a time so an unmappable one becomes a single '?'.
        size_t units = 1;
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            units = 2;
        if (text[i] < 0x80) {
            out.push_back(char(text[i]));
            ++i;
            continue;
        }
        char in[4];
        std::memcpy(in, text + i, units * 2);
        char* inp = in;
        size_t inLeft = units * 2;
        char* outp = buf;
        size_t outLeft = sizeof buf;
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.push_back('?');
        } else {
            out.append(buf, size_t(outp - buf));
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
        out.append(buf, size_t(reinterpret_cast<char16_t*>(outp) - buf));
        if (r == size_t(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (cut off at the end): one default character per bad byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.push_back(kAnsiDefaultWide);
            ++inp;
            --inLeft;
        }
    }
    return out;
}

std::string NarrowASCII(const char16_t* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.resize(length);
    for (size_t i = 0; i < length; ++i) out[i] = char(text[i] & 0xFF);
    return out;
}

String WidenASCII(const std::string& text) {
    String out;
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) out[i] = char16_t(int16_t(static_cast<signed char>(text[i])));
    return out;
}

}  // namespace pex::CharacterSet
