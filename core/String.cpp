/*
 * Implements the text operations of String on UTF-16 code units, one unit at a time. The const
 * operations leave the text alone and return a new String or an answer. The concatenations reserve
 * the full length first, so that the appends need no further growth.
 */
#include "core/String.hpp"

#include "core/CharacterSet.hpp"

namespace pex {

namespace {
// The no-break space U+00A0 and the ideographic space U+3000 lie outside both ranges and are kept.
bool IsTrimmed(char16_t c) noexcept { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); }
}  // namespace

bool String::startsWith(StringView s) const noexcept { return size() >= s.size() && view().substr(0, s.size()) == s; }

// The size test must come first: with a longer s the subtraction would wrap and substr would
// throw. An empty s matches every text.
bool String::endsWith(StringView s) const noexcept { return size() >= s.size() && view().substr(size() - s.size()) == s; }

String String::lowercased() const {
    String r(*this);
    for (char16_t& c : r)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return r;
}

String String::uppercased() const {
    String r(*this);
    for (char16_t& c : r)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return r;
}

String String::trimmed() const {
    // The kept range is [b, e). If everything is trimmed, b meets e and the result is empty.
    size_t b = 0, e = size();
    while (b < e && IsTrimmed((*this)[b])) ++b;
    while (e > b && IsTrimmed((*this)[e - 1])) --e;
    return String(view().substr(b, e - b));
}

String String::replaced(char16_t from, char16_t to) const {
    String r(*this);
    for (char16_t& c : r)
        if (c == from) c = to;
    return r;
}

String String::removedIf(const std::function<bool(char16_t)>& pred) const {
    // Checked up front so that an empty text throws as well.
    if (!pred) throw std::bad_function_call();
    String r;
    r.reserve(size());
    for (char16_t c : *this)
        if (!pred(c)) r.push_back(c);
    return r;
}

// False for an empty text, whose predicate is not called.
bool String::anyOf(const std::function<bool(char16_t)>& pred) const {
    for (char16_t c : *this)
        if (pred(c)) return true;
    return false;
}

String String::paddedLeft(uint32_t length, char16_t fill) const {
    // A longer text comes back whole, not cut, and the subtraction below cannot wrap. "7" padded
    // to 3 with '0' becomes "007".
    if (size() >= length) return *this;
    String r(length - size(), fill);
    r += *this;
    return r;
}

std::string String::narrow() const { return CharacterSet::Narrow(data(), size()); }

String operator+(const char16_t* a, const String& b) {
    // A null pointer counts as empty text; a view must not be built from one.
    StringView av = a ? StringView(a) : StringView();
    String r;
    r.reserve(av.size() + b.size());
    r.append(av).append(b);
    return r;
}

String operator+(const String& a, const String& b) {
    String r;
    r.reserve(a.size() + b.size());
    r.append(a).append(b);
    return r;
}

String operator+(const String& a, const char16_t* b) {
    StringView bv = b ? StringView(b) : StringView();
    String r;
    r.reserve(a.size() + bv.size());
    r.append(a).append(bv);
    return r;
}

String operator+(const String& a, char16_t b) {
    String r;
    r.reserve(a.size() + 1);
    r.append(a).push_back(b);
    return r;
}

}  // namespace pex
