// Build-time tool: packs an annotated GLSL file into the engine's shader
// container (platform/gpu/ShaderContainer.hpp).
//
//   pexil_shaderc <input.glsl> <output>
//
// The output is written under a temporary name and renamed into place, so a
// failed run leaves no half-written file.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/gpu/ShaderContainer.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pexil_shaderc <input.glsl> <output>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto container = pex::gpu::ShaderFromAnnotatedSource(source, &error);
    if (!container) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    auto bytes = pex::gpu::WriteShaderContainer(*container, &error);
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write\n", tmp.c_str());
            std::remove(tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "%s: cannot rename into place\n", argv[2]);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
