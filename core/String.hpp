#pragma once
// The engine's text type: UTF-16 in a standard u16string, with the handful of
// operations the rest of the engine relies on. Source files are UTF-8 and
// literals are written u"...".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pex {

using StringView = std::u16string_view;

class String : public std::u16string {
public:
    using std::u16string::basic_string;
    String() = default;
    String(const std::u16string& s) : std::u16string(s) {}
    String(std::u16string&& s) noexcept : std::u16string(std::move(s)) {}
    String(StringView v) : std::u16string(v) {}

    const std::u16string& str() const noexcept { return *this; }
    std::u16string& str() noexcept { return *this; }
    StringView view() const noexcept { return StringView(data(), size()); }

    bool startsWith(StringView s) const noexcept;
    bool endsWith(StringView s) const noexcept;
    // Only ASCII letters change.
    String lowercased() const;
    String uppercased() const;
    // Strips leading and trailing codes <= U+0020 and U+007F..U+009F.
    String trimmed() const;
    String replaced(char16_t from, char16_t to) const;
    // An empty predicate throws std::bad_function_call.
    String removedIf(const std::function<bool(char16_t)>& pred) const;
    bool anyOf(const std::function<bool(char16_t)>& pred) const;
    String paddedLeft(uint32_t length, char16_t fill) const;
    // CharacterSet::Narrow of the whole text (ANSI code page).
    std::string narrow() const;
};

String operator+(const char16_t* a, const String& b);
String operator+(const String& a, const String& b);
String operator+(const String& a, const char16_t* b);
String operator+(const String& a, char16_t b);

// A FilePath is a String with '/' separators.
using FilePath = String;

// The engine's growable array.
template <class T>
using Array = std::vector<T>;

}  // namespace pex

template <>
struct std::hash<pex::String> {
    size_t operator()(const pex::String& s) const noexcept { return std::hash<std::u16string_view>()(s.view()); }
};
