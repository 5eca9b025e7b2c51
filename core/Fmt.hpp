#pragma once
// "{}" placeholder formatting of UTF-16 texts. Never throws: a pattern that
// asks for more arguments than it is given (or is malformed) comes back as it
// stands.

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstdint>

#include "core/String.hpp"

template <>
struct fmt::formatter<pex::String, char16_t> : fmt::formatter<std::u16string_view, char16_t> {
    template <class Ctx>
    auto format(const pex::String& s, Ctx& ctx) const {
        return fmt::formatter<std::u16string_view, char16_t>::format(s.view(), ctx);
    }
};

namespace pex {

template <class... Args>
String FormatPlaceholders(StringView pattern, const Args&... args) noexcept {
    try {
        using Ctx = fmt::buffer_context<char16_t>;
        auto stored = fmt::make_format_args<Ctx>(args...);
        return String(fmt::vformat(fmt::basic_string_view<char16_t>(pattern.data(), pattern.size()),
                                   fmt::basic_format_args<Ctx>(stored)));
    } catch (...) {
        try {
            return String(pattern);
        } catch (...) {
            return String();
        }
    }
}

}  // namespace pex
