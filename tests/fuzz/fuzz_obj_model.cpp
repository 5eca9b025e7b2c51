// Feeds arbitrary bytes to the OBJ reader, both as the OBJ file and as the
// MTL file it names, and checks the meshes it gives.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/CharacterSet.hpp"
#include "render3d/Model.hpp"
#include "FuzzCommon.hpp"

namespace {

bool WriteAllTo(const std::string& path, const std::string& prefix, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << prefix;
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // Closing flushes the buffer and records a failure in the stream state, so the result below
    // also covers bytes that could not be written at the end.
    out.close();
    return bool(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;

    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexil-fuzz-obj-XXXXXX";
    // mkdtemp replaces the X's in place, so folder holds the real name from here on.
    if (!mkdtemp(folder.data())) return 0;
    const std::string obj = folder + "/m.obj";
    // The prefix line names the second file, so the same input is parsed under both grammars.
    if (WriteAllTo(obj, "mtllib m.mtl\n", data, size) && WriteAllTo(folder + "/m.mtl", "", data, size)) {
        OBJContents contents;
        const bool ok = ParseOBJ(CharacterSet::FromUTF8(obj), contents);
        if (!ok && (!contents.shapes.empty() || !contents.materials.empty())) std::abort();
        for (const OBJShape& shape : contents.shapes) {
            if (shape.data.indices.size() % 3 != 0) std::abort();
            for (uint32_t i : shape.data.indices)
                if (i >= shape.data.vertices.size()) std::abort();
            // A negative id is let through, and is tested before the cast would turn it into a
            // huge number. With two materials, ids 0 and 1 pass and 2 aborts.
            if (shape.hasMaterialId && shape.materialId >= 0 && size_t(shape.materialId) >= contents.materials.size())
                std::abort();
        }
    }
    std::error_code ec;
    // Reached after a failed write too; the error_code overload reports failure without throwing.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
