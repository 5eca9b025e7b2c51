#pragma once
// Audio as the decoders deliver it: interleaved 16-bit stereo frames.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pex {

struct DecodedSamples {
    uint32_t samplingRate = 44100;
    std::vector<int16_t> frames;  // 2 values per frame: left, right
    size_t frameCount() const { return frames.size() / 2; }
};

}  // namespace pex
