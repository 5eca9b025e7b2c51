#pragma once
// Embedded resources: data linked into the executable at build time and named
// by paths of the form "/" followed by decimal digits (such as "/64000").
// IsResourcePath is the one place that decides whether a path names one.

#include <cstdint>
#include <optional>
#include <span>

#include "core/String.hpp"

namespace pex {

// True for "/" followed by one or more decimal digits and nothing else.
bool IsResourcePath(StringView path) noexcept;
// The resource number of a resource path; none for other paths or numbers
// beyond 32 bits.
std::optional<uint32_t> ResourceIdFromPath(StringView path) noexcept;

// The bytes of embedded resource `id`; they live as long as the process.
std::optional<std::span<const uint8_t>> FindEmbeddedResource(uint32_t id) noexcept;
std::optional<std::span<const uint8_t>> FindEmbeddedResource(StringView path) noexcept;

// Test seam: replace or hide resources for the rest of the process (or until
// Reset). The bytes handed to Override must outlive their use.
namespace ResourceSeam {
void Override(uint32_t id, std::span<const uint8_t> bytes);
void Hide(uint32_t id);
void Reset();
}  // namespace ResourceSeam

}  // namespace pex
