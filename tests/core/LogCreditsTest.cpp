#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/CharacterSet.hpp"
#include "core/LogCredits.hpp"
#include "image/OpenCVModule.hpp"
#include "platform/media/FFmpeg.hpp"
#include "platform/midi/FluidSynth.hpp"
#include "platform/midi/FluidSynthOutput.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

// The shared libraries an ELF executable names as needed (its DT_NEEDED
// entries), read from its dynamic section; empty when the file is not a
// well-formed 64-bit little-endian ELF file with one.
std::optional<std::vector<std::string>> NeededLibraries(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header)) return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    if (!fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) return std::nullopt;
    auto section = [&](size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        if (dynamic.sh_link >= header.e_shnum || !fits(dynamic.sh_offset, dynamic.sh_size)) return std::nullopt;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        if (!fits(strings.sh_offset, strings.sh_size)) return std::nullopt;
        std::vector<std::string> needed;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_NEEDED) continue;
            if (entry.d_un.d_val >= strings.sh_size) return std::nullopt;
            const char* name = bytes.data() + strings.sh_offset + entry.d_un.d_val;
            needed.emplace_back(name, strnlen(name, strings.sh_size - entry.d_un.d_val));
        }
        return needed;
    }
    return std::nullopt;
}

// Which credit covers a needed library, by its file name up to ".so"; the C
// and C++ runtimes and the sanitizers' come with the compiler and the system
// and need none.
struct Owner {
    const char* library;  // the file name up to ".so"
    const char* credit;   // the start of the credit's name and version
};
constexpr Owner kOwners[] = {
    {"libfmt", "fmt "},
    {"libpng16", "libpng "},
    {"libz", "zlib "},
    {"libturbojpeg", "libjpeg-turbo "},
    {"libjpeg", "libjpeg-turbo "},
    {"libopenjp2", "OpenJPEG "},
    {"libwebp", "libwebp "},
    {"libtiff", "LibTIFF "},
    {"libgif", "giflib "},
    {"libopencv_core", "OpenCV "},
    {"libopencv_imgproc", "OpenCV "},
    {"libopencv_objdetect", "OpenCV "},
    {"libZXing", "zxing-cpp "},
    {"libqrencode", "libqrencode "},
    {"libzip", "libzip "},
    {"libavformat", "FFmpeg "},
    {"libavcodec", "FFmpeg "},
    {"libavutil", "FFmpeg "},
    {"libswresample", "FFmpeg "},
    {"libswscale", "FFmpeg "},
    {"libmpg123", "mpg123 "},
    {"libogg", "libogg "},
    {"libvorbis", "libvorbis "},
    {"libvorbisenc", "libvorbis "},
    {"libopus", "Opus "},
    {"libSDL2-2.0", "SDL "},
    {"libX11", "libX11 "},
    {"libepoxy", "libepoxy "},
    {"libEGL", "libglvnd "},
    {"libGL", "libglvnd "},
    {"libOpenGL", "libglvnd "},
    {"libfreetype", "FreeType "},
    {"libSoundTouch", "SoundTouch "},
    {"libkissfft-float", "KissFFT "},
    {"libtinyobjloader", "tinyobjloader "},
    {"libfluidsynth", "FluidSynth "},
};
constexpr const char* kRuntime[] = {"libc.so",       "libm.so",    "libstdc++.so", "libgcc_s.so", "ld-linux",
                                    "libdl.so",      "libpthread.so", "libasan.so", "libubsan.so", "libtsan.so"};

// Which credit covers a data file the engine reads from a package.
struct FileOwner {
    const char* path;
    const char* credit;  // the start of the credit's name and version
};
constexpr FileOwner kFileOwners[] = {
    {platform::midi::kGeneralMidiSoundFont, "TimGM6mb "},
};

std::string Stem(const std::string& file) { return file.substr(0, file.find(".so")); }

// Fails the test when no credit names the library.
void ExpectCredited(const std::string& library, const std::string& credits, const char* how) {
    const Owner* owner = nullptr;
    for (const Owner& o : kOwners)
        if (Stem(library) == o.library) owner = &o;
    if (!owner) {
        ADD_FAILURE() << library << " is " << how << " but has no credit: add it to the credits and to kOwners";
        return;
    }
    EXPECT_NE(credits.find("<p class=\"c0\">" + std::string(owner->credit)), std::string::npos)
        << library << " is " << how << " but the credits do not name " << owner->credit;
}

// Fails the test when a library the ELF file needs, other than the runtimes,
// has no credit.
void ExpectNeededCredited(const fs::path& file, const std::string& credits, const char* how) {
    const auto needed = NeededLibraries(file);
    ASSERT_TRUE(needed.has_value()) << "no dynamic section read from " << file;
    ASSERT_FALSE(needed->empty());
    for (const std::string& library : *needed) {
        bool runtime = false;
        for (const char* r : kRuntime) runtime = runtime || library.rfind(r, 0) == 0;
        if (!runtime) ExpectCredited(library, credits, how);
    }
}

TEST(LogCredits, NameEveryLibraryTheDemoNeeds) {
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string credits = CharacterSet::ToUTF8(LogCreditsBlock());
    ExpectNeededCredited(folder / "Mosaro", credits, "linked");
    // Loaded when first used rather than linked: FFmpeg, FluidSynth, and
    // OpenCV through the engine's module beside the program.
    for (const char* library : platform::media::ffmpeg::kLibraries) ExpectCredited(library, credits, "loaded");
    ExpectNeededCredited(folder / PEXIL_OPENCV_MODULE, credits, "loaded with the OpenCV module");
    ExpectCredited(platform::midi::fluidsynth::kLibrary, credits, "loaded");
}

TEST(LogCredits, NameEveryDataFileTheEngineReads) {
    const std::string credits = CharacterSet::ToUTF8(LogCreditsBlock());
    for (const FileOwner& f : kFileOwners)
        EXPECT_NE(credits.find("<p class=\"c0\">" + std::string(f.credit)), std::string::npos)
            << f.path << " is read but the credits do not name " << f.credit;
}

}  // namespace
}  // namespace pex
