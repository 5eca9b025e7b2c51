// Build-time tool: packs an annotated GLSL file into the engine's shader
// container (platform/gpu/ShaderContainer.hpp).
//
//   pexil_shaderc <input.glsl> <output> [<depfile>]
//
// A line "//@include name.glsl" is replaced by the named file, read from the
// folder of the file that includes it; included files may include others.
// The engine's own annotations (//@stage, //@input, ...) belong in the
// top-level file. With a depfile, the tool also writes which files the output
// was made from, so that the build remakes it when an included file changes.
//
// The output is written under a temporary name and renamed into place, so a
// failed run leaves no half-written file.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gpu/ShaderContainer.hpp"

namespace {

namespace fs = std::filesystem;

// Nesting deeper than this is taken for a file that includes itself.
constexpr int kMaxIncludeDepth = 16;

bool ReadFile(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// True for an include line ("//@include name", leading blanks allowed), with
// the name it gives (empty when there is none).
bool IsInclude(const std::string& line, std::string* name) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 10, "//@include") != 0) return false;
    if (at + 10 < line.size() && line[at + 10] != ' ' && line[at + 10] != '\t' && line[at + 10] != '\r') return false;
    std::istringstream words(line.substr(at + 10));
    name->clear();
    words >> *name;
    return true;
}

// The text of `path` with its include lines replaced; false (after a message)
// when a file cannot be read or includes nest too deeply. Every file read is
// added to `sources`.
bool Expand(const fs::path& path, int depth, std::string* out, std::vector<fs::path>* sources) {
    std::string text;
    if (!ReadFile(path, &text)) {
        std::fprintf(stderr, "%s: cannot read\n", path.c_str());
        return false;
    }
    sources->push_back(path);
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        std::string name;
        if (!IsInclude(line, &name)) {
            *out += line;
            if (!lines.eof()) *out += '\n';
            continue;
        }
        if (name.empty()) {
            std::fprintf(stderr, "%s:%d: include: no file name\n", path.c_str(), lineNo);
            return false;
        }
        if (depth >= kMaxIncludeDepth) {
            std::fprintf(stderr, "%s:%d: includes nest too deeply\n", path.c_str(), lineNo);
            return false;
        }
        const size_t before = out->size();
        if (!Expand(path.parent_path() / name, depth + 1, out, sources)) {
            std::fprintf(stderr, "%s:%d: included from here\n", path.c_str(), lineNo);
            return false;
        }
        if (out->size() > before && out->back() != '\n') *out += '\n';
    }
    return true;
}

// A path as make-style dependency files want it: spaces escaped.
std::string DepfilePath(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == ' ' || c == '#') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool WriteDepfile(const char* depfile, const char* output, const std::vector<fs::path>& sources) {
    std::string text = DepfilePath(output) + ":";
    for (const auto& s : sources) text += " \\\n  " + DepfilePath(s.string());
    text += "\n";
    std::ofstream out(depfile, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", depfile);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: pexil_shaderc <input.glsl> <output> [<depfile>]\n");
        return 2;
    }
    std::string source;
    std::vector<fs::path> sources;
    if (!Expand(argv[1], 0, &source, &sources)) return 1;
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
    if (argc == 4 && !WriteDepfile(argv[3], argv[2], sources)) return 1;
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
