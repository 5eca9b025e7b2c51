#pragma once
// MP3 decoding with libmpg123 (engine slot 12).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/DecodedSamples.hpp"
#include "audio/Wave.hpp"
#include "core/Engine.hpp"
#include "core/IReader.hpp"

namespace pex {

class IPexilMP3 : public IPexilComponent {
public:
    static IPexilMP3* Create();
    // Starts the library; logs which decoder is used. Without it decoding is
    // unavailable and nothing is reported.
    virtual void init() = 0;
    virtual bool isAvailable() const = 0;
    // Decodes the whole reader (from its start). Mono is written to both
    // channels. Any failure gives an empty result at 44100 Hz.
    virtual DecodedSamples decodeSamples(IReader& reader) = 0;
    // The same as a Wave; empty on failure.
    Wave decode(IReader& reader);
};

// Reader callbacks the library reads through while it scans a stream: `reader`
// is the caller's IReader.
int64_t MP3ReadCallback(void* reader, void* buffer, size_t count);
int64_t MP3SeekCallback(void* reader, int64_t offset, int whence);

// Test switch: while set, a new component finds no MP3 library.
void SetMP3LibraryUnavailableForTesting(bool unavailable);

}  // namespace pex
