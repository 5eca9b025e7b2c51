/*
 * Finds the bytes of embedded resources, by number or by path. A path lookup checks and parses the
 * digits, then hands the number to the lookup by id, which asks the override table first and the
 * linked table second. The overrides are one process-wide object, and its fields are read and
 * written under its mutex.
 */
#include "core/Resource.hpp"

#include <map>
#include <mutex>

namespace pex {

// Filled by the generated table of embedded files (build/.../resources_table.cpp).
struct EmbeddedResourceEntry {
    uint32_t id;
    const uint8_t* begin;
    // One past the last byte: the size is end - begin, so equal pointers give an empty span, which
    // still counts as found.
    const uint8_t* end;
};
extern const EmbeddedResourceEntry g_embeddedResources[];
extern const size_t g_embeddedResourceCount;

namespace {

struct Overrides {
    std::mutex mutex;
    std::map<uint32_t, std::optional<std::span<const uint8_t>>> entries;  // nullopt: hidden
    // False while no override is set, so that a lookup can skip the map search.
    bool any = false;
};

Overrides& GetOverrides() {
    static Overrides o;
    return o;
}

}  // namespace

bool IsResourcePath(StringView path) noexcept {
    if (path.size() < 2 || path[0] != u'/') return false;
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] < u'0' || path[i] > u'9') return false;
    return true;
}

std::optional<uint32_t> ResourceIdFromPath(StringView path) noexcept {
    if (!IsResourcePath(path)) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        v = v * 10 + uint64_t(path[i] - u'0');
        // Tested after every digit, so v * 10 cannot overflow 64 bits however long the path is.
        // "/4294967295" still fits and "/4294967296" gives none; leading zeros are harmless,
        // "/007" is 7.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return uint32_t(v);
}

std::optional<std::span<const uint8_t>> FindEmbeddedResource(uint32_t id) noexcept {
    Overrides& o = GetOverrides();
    {
        std::lock_guard lock(o.mutex);
        if (o.any) {
            auto it = o.entries.find(id);
            // A hidden entry returns nullopt from here, so the linked table is not asked.
            if (it != o.entries.end()) return it->second;
        }
    }
    for (size_t i = 0; i < g_embeddedResourceCount; ++i) {
        const auto& e = g_embeddedResources[i];
        if (e.id == id) return std::span<const uint8_t>(e.begin, size_t(e.end - e.begin));
    }
    return std::nullopt;
}

std::optional<std::span<const uint8_t>> FindEmbeddedResource(StringView path) noexcept {
    const auto id = ResourceIdFromPath(path);
    if (!id) return std::nullopt;
    return FindEmbeddedResource(*id);
}

namespace ResourceSeam {

void Override(uint32_t id, std::span<const uint8_t> bytes) {
    Overrides& o = GetOverrides();
    std::lock_guard lock(o.mutex);
    o.entries[id] = bytes;
    o.any = true;
}

void Hide(uint32_t id) {
    Overrides& o = GetOverrides();
    std::lock_guard lock(o.mutex);
    o.entries[id] = std::nullopt;
    o.any = true;
}

void Reset() {
    Overrides& o = GetOverrides();
    std::lock_guard lock(o.mutex);
    o.entries.clear();
    o.any = false;
}

}  // namespace ResourceSeam

}  // namespace pex
