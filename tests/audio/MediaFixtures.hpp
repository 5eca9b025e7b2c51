/*
 * Builds WAV files in memory byte by byte, fills them with sine tones, writes them to disk and
 * keeps the media layer running for a scope. MakeWav() assembles the chunks from the small Put
 * helpers, which append to the end of a buffer, so the order of calls is the layout of the file.
 * Sine() yields samples in the interleaved order that MakeWav() expects.
 */
#pragma once
// Small audio fixtures made at test time: PCM WAV files written by hand, and
// the media layer started for the length of a test.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/Media.hpp"

namespace pex::test::media_fixtures {

using Bytes = std::vector<uint8_t>;

// Low byte first, as WAV requires: 0x1234 becomes 34 12. Bits above the lower 16 are dropped.
inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void PutTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A 16-bit PCM WAV of interleaved samples, with an optional LIST/INFO chunk of
// (id, text) pairs.
inline Bytes MakeWav(uint32_t channels, uint32_t rate, const std::vector<int16_t>& samples,
              const std::vector<std::pair<const char*, std::string>>& info = {}) {
    Bytes list;
    if (!info.empty()) {
        PutTag(list, "INFO");
        for (const auto& [id, text] : info) {
            PutTag(list, id);
            // The size counts the closing zero but not the pad byte that keeps chunks on even
            // offsets: "3/12" has size 5 and takes 6 bytes.
            const uint32_t size = uint32_t(text.size() + 1);
            Put32(list, size);
            list.insert(list.end(), text.begin(), text.end());
            list.push_back(0);
            if (size & 1) list.push_back(0);
        }
    }
    Bytes b;
    PutTag(b, "RIFF");
    // Placeholder, overwritten once the full length is known.
    Put32(b, 0);
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * channels * 2);
    Put16(b, channels * 2);
    Put16(b, 16);
    if (!list.empty()) {
        PutTag(b, "LIST");
        Put32(b, uint32_t(list.size()));
        b.insert(b.end(), list.begin(), list.end());
    }
    PutTag(b, "data");
    Put32(b, uint32_t(samples.size() * 2));
    for (int16_t s : samples) Put16(b, uint16_t(s));
    // The RIFF size leaves out its own tag and size field, 8 bytes together.
    const uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

// Each channel has its own pitch, 440 Hz times its number counted from 1, so swapped or merged
// channels show up in a comparison.
inline std::vector<int16_t> Sine(uint32_t channels, uint32_t frames, uint32_t rate) {
    std::vector<int16_t> out;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out.push_back(int16_t(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * (c + 1) * i / rate))));
    return out;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Declared first in a test, it is destroyed last, after the readers made later, and also when an
// ASSERT leaves the test early.
class Started {
public:
    Started() { EXPECT_EQ(platform::media::MFStartup(platform::media::MF_VERSION, 0), platform::media::S_OK); }
    ~Started() { platform::media::MFShutdown(); }
};


}  // namespace pex::test::media_fixtures
