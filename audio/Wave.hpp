#pragma once
// The engine's in-memory sound: stereo 16-bit samples at a sampling rate.

#include <cstdint>
#include <functional>

#include "core/String.hpp"

namespace pex {

enum class AudioFormat : int32_t;

struct WaveSample {
    int16_t left = 0;
    int16_t right = 0;
};
static_assert(sizeof(WaveSample) == 4);

class Wave {
public:
    static constexpr uint32_t kDefaultSamplingRate = 44100;
    static constexpr uint32_t kMinSamplingRate = 4000;
    static constexpr uint32_t kMaxSamplingRate = 192000;

    using Generator = std::function<double(double)>;

    Wave() = default;
    explicit Wave(uint32_t length);
    Wave(Wave&& other) noexcept;
    Wave& operator=(Wave&& other) noexcept;
    Wave(const Wave&) = default;
    Wave& operator=(const Wave&) = default;
    // length := uint32(samplingRate × seconds) with the rate as given; the
    // samples are spaced by the clamped rate.
    Wave(double seconds, const Generator& generator, uint32_t samplingRate = kDefaultSamplingRate);
    // Each sample is generator(t) × 32767 truncated, its low 16 bits in both
    // channels (no clamping). Throws std::bad_function_call when length > 0
    // and the generator is empty.
    Wave(uint32_t length, const Generator& generator, uint32_t samplingRate = kDefaultSamplingRate);

    // Drops every sample (the capacity stays) and sets the rate to 44100.
    void clear();
    void resize(uint32_t length);
    void resize(uint32_t length, const WaveSample& value);
    void reserve(uint32_t length) { samples_.reserve(length); }
    // Stores the rate clamped to 4000 .. 192000 and returns it.
    uint32_t setSamplingRate(uint32_t samplingRate);
    // In place: each element becomes the float (l + r) × 2^-16. Only the 3D
    // sounds use such a wave.
    void convertToMonoFloat();

    uint32_t samplingRate() const { return samplingRate_; }
    uint32_t length() const { return uint32_t(samples_.size()); }
    size_t size() const { return samples_.size(); }
    bool isEmpty() const { return samples_.empty(); }
    size_t capacity() const { return samples_.capacity(); }
    WaveSample* data() { return samples_.data(); }
    const WaveSample* data() const { return samples_.data(); }
    WaveSample& operator[](size_t i) { return samples_[i]; }
    const WaveSample& operator[](size_t i) const { return samples_[i]; }
    // The element read as the float a mono-float conversion stored there.
    float monoFloat(size_t i) const;
    // Writes the samples as a file; AudioFormat::Unknown takes the format
    // from the path's extension. False for a wave without samples, an empty
    // path, or a format that cannot be written.
    bool save(const FilePath& path, AudioFormat format) const;
    void push_back(const WaveSample& s) { samples_.push_back(s); }
    Array<WaveSample>::iterator begin() { return samples_.begin(); }
    Array<WaveSample>::iterator end() { return samples_.end(); }
    Array<WaveSample>::const_iterator begin() const { return samples_.begin(); }
    Array<WaveSample>::const_iterator end() const { return samples_.end(); }
    Array<WaveSample>& samples() { return samples_; }

private:
    Array<WaveSample> samples_;
    uint32_t samplingRate_ = kDefaultSamplingRate;
};

}  // namespace pex
