#pragma once
// Writers that store a Wave as a file: RIFF/WAVE, Ogg Vorbis and Ogg Opus.

#include <cstdint>

#include "audio/MF.hpp"
#include "audio/Wave.hpp"
#include "core/IWriter.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilSoundTouch;

enum class WaveSampleFormat : int32_t { U8 = 0, S16 = 1, Float = 2 };

struct AudioLoop {
    uint32_t loopStart = 0;   // frames
    uint32_t loopLength = 0;  // frames
};

// wav, opus, ogg, mp3, m4a and wma (any case); anything else Unknown.
AudioFormat GetAudioFormatFromExtension(const FilePath& path);

// Writes the wave to `path` in `format`. A failure leaves no file behind and
// whatever was at the path before untouched.
bool SaveWaveAs(const Wave& wave, AudioFormat format, const FilePath& path);

// Each returns false for a writer that is not open or that did not take every
// byte; SaveWAVE also for a wave without samples.
bool SaveWAVE(const Wave& wave, IWriter& writer, WaveSampleFormat format);
// quality 0 .. 100 (0 is the lowest, -0.1 in the encoder's terms). A loop that
// does not lie inside the wave fails before anything is written.
bool SaveOggVorbis(const Wave& wave, IWriter& writer, int32_t quality, const Optional<AudioLoop>& loop = none);
// kilobitsPerSecond is clamped to 6 .. 256. A wave whose rate is not one of the
// coding rates is converted through SoundTouch (`soundTouch` null means the
// engine's component); without it the save fails.
bool SaveOpus(const Wave& wave, IWriter& writer, int32_t kilobitsPerSecond, IPexilSoundTouch* soundTouch = nullptr);

// The rate an Opus file of a wave at `samplingRate` is coded at.
uint32_t OpusCodingRate(uint32_t samplingRate);

}  // namespace pex
