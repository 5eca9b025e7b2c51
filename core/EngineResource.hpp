#pragma once
// The engine's own resources that libraries can only take from real files
// (detection cascades, fonts) are unpacked once into a per-user cache folder
// and found there on later runs.
//
// The engine resource table has one entry per resource number 64000 + n
// (n = 0..41); an entry names the file the resource becomes in the cache
// folder and whether the resource is a ZIP archive to unpack there.

#include <cstdint>
#include <span>

#include "core/String.hpp"

namespace pex {

struct EngineResourceEntry {
    bool isZip = false;
    String path;  // relative to the cache folder
};

inline constexpr uint32_t EngineResourceFirstId = 64000;
inline constexpr uint32_t EngineResourceCount = 42;
// The engine release whose cache folder this build uses.
inline constexpr uint32_t EngineResourceRelease = 20160310;

// The table, built once on first use.
std::span<const EngineResourceEntry> EngineResourceTable();

// The cache folder, ending in "/": $XDG_CACHE_HOME (else $HOME/.cache) +
// "/Pexil/20160310/" + the processor family of the build + "/", or "_TEMP/"
// below the working directory when neither variable is set. Computed on the
// first call and kept; the folder itself is created by extraction.
FilePath GetEngineResourceDirectory();

// The path of entry n's file in the cache folder, extracted first when it is
// missing; empty when it cannot be provided (or n lies outside the table).
FilePath GetEngineResourcePath(uint32_t n);

// Writes entry n's resource into the cache folder (every file under a
// temporary name, renamed into place when complete).
bool ExtractEngineResource(uint32_t n, bool isZip);

namespace EngineResourceSeam {
// Forgets the kept cache folder so that the next call reads the environment again.
void ResetDirectory();
}  // namespace EngineResourceSeam

}  // namespace pex
