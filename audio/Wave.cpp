#include "audio/Wave.hpp"

#include "audio/AudioWriter.hpp"

#include <algorithm>
#include <cstring>

namespace pex {

Wave::Wave(uint32_t length) : samples_(length) {}

Wave::Wave(Wave&& other) noexcept
    : samples_(std::move(other.samples_)), samplingRate_(other.samplingRate_) {
    other.samples_.clear();
}

Wave& Wave::operator=(Wave&& other) noexcept {
    if (this != &other) {
        samples_ = std::move(other.samples_);
        other.samples_.clear();
        samplingRate_ = other.samplingRate_;
    }
    return *this;
}

namespace {
// The sample count of a duration; a length no wave can have (a negative or
// not-a-number duration, or more samples than a count holds) gives the
// empty wave instead of an undefined conversion.
uint32_t LengthOf(double seconds, uint32_t samplingRate) {
    const double length = samplingRate * seconds;
    return length >= 0.0 && length < 4294967296.0 ? uint32_t(length) : 0;
}
}  // namespace

Wave::Wave(double seconds, const Generator& generator, uint32_t samplingRate)
    : Wave(LengthOf(seconds, samplingRate), generator, samplingRate) {}

Wave::Wave(uint32_t length, const Generator& generator, uint32_t samplingRate) : samples_(length) {
    setSamplingRate(samplingRate);
    const double step = 1.0 / samplingRate_;
    for (uint32_t i = 0; i < length; ++i) {
        const double v = generator(i * step) * 32767.0;
        // Truncated toward zero to 32 bits, then the low 16 bits: values
        // beyond full scale wrap. Out-of-range doubles are saturated first so
        // the conversion stays defined.
        const int32_t whole = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : v != v ? 0 : int32_t(v);
        const auto s = int16_t(uint16_t(uint32_t(whole)));
        samples_[i] = {s, s};
    }
}

void Wave::clear() {
    samples_.clear();
    samplingRate_ = kDefaultSamplingRate;
}

void Wave::resize(uint32_t length) { samples_.resize(length); }

void Wave::resize(uint32_t length, const WaveSample& value) { samples_.resize(length, value); }

uint32_t Wave::setSamplingRate(uint32_t samplingRate) {
    samplingRate_ = std::clamp(samplingRate, kMinSamplingRate, kMaxSamplingRate);
    return samplingRate_;
}

void Wave::convertToMonoFloat() {
    for (auto& s : samples_) {
        const float f = float(int32_t(s.left) + int32_t(s.right)) * (1.0f / 65536.0f);
        std::memcpy(static_cast<void*>(&s), &f, sizeof f);
    }
}

float Wave::monoFloat(size_t i) const {
    float f;
    std::memcpy(&f, &samples_[i], sizeof f);
    return f;
}

bool Wave::save(const FilePath& path, AudioFormat format) const {
    if (isEmpty() || path.empty()) return false;
    if (format == AudioFormat::Unknown) format = GetAudioFormatFromExtension(path);
    return SaveWaveAs(*this, format, path);
}

}  // namespace pex
