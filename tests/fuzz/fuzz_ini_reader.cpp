// Feeds arbitrary bytes to the INI reader and looks up a few names.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/CharacterSet.hpp"
#include "core/INIReader.hpp"
#include "core/Logger.hpp"
#include "FuzzCommon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;

    const fuzz::ScratchFile file(data, size);
    if (!file.ok()) return 0;

    const INIReader ini(CharacterSet::FromUTF8(file.path()));
    const auto& entries = ini.entries();
    if (!ini.isOpened() && !entries.empty()) std::abort();  // a failed read keeps no entries
    if (!std::is_sorted(entries.begin(), entries.end(),
                        [](const INIEntry& a, const INIEntry& b) { return a.name < b.name; }))
        std::abort();
    for (const auto& e : entries)
        if (!ini.getValue(e.name)) std::abort();  // every entry is found by its name
    for (const char16_t* name : {u"Window.bDisplaySplash", u"Sound.bIgnoreError", u"D3D11.uAdapterIndex", u"a"}) {
        ini.getValue(name);
        ini.getBool(name);
        ini.getUint32(name);
    }
    return 0;
}
