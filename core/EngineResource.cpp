/*
 * Provides engine resources as real files, unpacking them into a cache folder when they are
 * missing. A request goes from the table entry to a path below that folder; if nothing exists
 * there, the resource is opened by its number and either unzipped or saved under a temporary name
 * and renamed. The table and the folder path are built on first use and then shared by later
 * calls, the path under its own mutex.
 */
#include "core/EngineResource.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "core/BinaryReader.hpp"
#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/ZIPReader.hpp"

namespace pex {

namespace {

// The last folder of the cache path names the processor family of the build.
#if defined(__x86_64__)
constexpr const char16_t* ProcessorFamily = u"x64";
#elif defined(__i386__)
constexpr const char16_t* ProcessorFamily = u"x86";
#elif defined(__aarch64__)
constexpr const char16_t* ProcessorFamily = u"arm64";
#elif defined(__arm__)
constexpr const char16_t* ProcessorFamily = u"arm";
#else
constexpr const char16_t* ProcessorFamily = u"other";
#endif

using Table = std::array<EngineResourceEntry, EngineResourceCount>;

// Entries 0 to 39 keep the defaults, no ZIP and an empty path, and ExtractEngineResource() refuses
// an empty path when it has a plain file to write.
Table InitEngineResourceTable() {
    Table table{};
    table[40] = {true, u"facePhoto.xml"};
    table[41] = {true, u"faceAnime.xml"};
    return table;
}

const Table& GetTable() {
    static const Table table = InitEngineResourceTable();
    return table;
}

// An empty path means not computed yet. ComputeDirectory() never returns an empty path, so the
// environment is read once and not again until ResetDirectory() clears it.
struct DirectoryState {
    std::mutex mutex;
    FilePath path;
};

DirectoryState& GetDirectoryState() {
    static DirectoryState state;
    return state;
}

String Decimal(uint32_t value) { return CharacterSet::FromUTF8(std::to_string(value)); }

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void StripTrailingSlashes(std::string& s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
}

FilePath ComputeDirectory() {
    // A relative XDG_CACHE_HOME is invalid and ignored, as the base directory rules ask.
    std::string base = Environment("XDG_CACHE_HOME");
    if (base.empty() || base[0] != '/') {
        std::string home = Environment("HOME");
        if (home.empty()) return u"_TEMP/";
        // Stripping first avoids a double slash: "/home/u/" becomes "/home/u" and then
        // "/home/u/.cache", and a HOME of "/" gives "/.cache".
        StripTrailingSlashes(home);
        base = home + "/.cache";
    }
    StripTrailingSlashes(base);
    return FileSystem::FromNative(base) + u"/Pexil/" + Decimal(EngineResourceRelease) + u"/" + ProcessorFamily + u"/";
}

// Saves `bytes` as `target` by way of a temporary file in the same folder, so
// that the target never exists half-written.
bool SaveAtomically(const ByteArray& bytes, const FilePath& target) {
    static std::atomic<uint32_t> counter{0};
    const FilePath folder = FileSystem::ParentPath(target);
    if (folder.empty()) return false;
    // The process id tells processes apart and the counter tells calls within one apart, so two
    // writers do not share a temporary file. It lies in the target's folder because rename()
    // cannot cross file systems.
    const FilePath temporary =
        folder + u".pexil-" + Decimal(uint32_t(::getpid())) + u"-" + Decimal(counter.fetch_add(1)) + u".tmp";
    const std::string nativeTemporary = FileSystem::ToNative(temporary);
    // rename() runs only after a successful save and replaces an existing target in one step; if
    // either fails, the temporary file is removed below.
    if (bytes.save(temporary) && std::rename(nativeTemporary.c_str(), FileSystem::ToNative(target).c_str()) == 0)
        return true;
    ::unlink(nativeTemporary.c_str());
    return false;
}

}  // namespace

std::span<const EngineResourceEntry> EngineResourceTable() { return GetTable(); }

FilePath GetEngineResourceDirectory() {
    DirectoryState& state = GetDirectoryState();
    std::lock_guard lock(state.mutex);
    if (state.path.empty()) state.path = ComputeDirectory();
    return state.path;
}

FilePath GetEngineResourcePath(uint32_t n) {
    if (n >= EngineResourceCount) return FilePath();
    const EngineResourceEntry& entry = GetTable()[n];
    const FilePath path = GetEngineResourceDirectory() + entry.path;
    if (FileSystem::Exists(path)) return path;
    // The extraction must also have produced the file asked for.
    if (ExtractEngineResource(n, entry.isZip) && FileSystem::Exists(path)) return path;
    return FilePath();
}

bool ExtractEngineResource(uint32_t n, bool isZip) {
    if (n >= EngineResourceCount) return false;
    try {
        // The resource number is 64000 + n, so entry 40 opens "/64040".
        auto reader = std::make_shared<BinaryReader>(u"/" + Decimal(EngineResourceFirstId + n));
        if (!reader->isOpened()) return false;
        const FilePath folder = GetEngineResourceDirectory();
        // The argument decides here, not the table's flag. An archive brings its own file names,
        // so the entry's path is not used for it.
        if (isZip) {
            ZIPReader zip;
            return zip.open(reader) && zip.extractAll(folder);
        }
        const FilePath& name = GetTable()[n].path;
        if (name.empty()) return false;  // nothing names the file to write
        const ByteArray bytes = reader->readAll();
        reader.reset();
        return SaveAtomically(bytes, folder + name);
    } catch (...) {
        return false;
    }
}

namespace EngineResourceSeam {

void ResetDirectory() {
    DirectoryState& state = GetDirectoryState();
    std::lock_guard lock(state.mutex);
    state.path.clear();
}

}  // namespace EngineResourceSeam

}  // namespace pex
