// Decodes arbitrary bytes through the media layer: from memory through the
// engine's reader stream, and the properties of the same bytes as a file;
// and through the MP3 component (libmpg123) from memory.
// FFmpeg carries no coverage instrumentation, so inputs that start with 'W'
// are first wrapped in a 16-bit PCM WAV header whose channel count, rate and
// data size come from the input.
// Every path must end: a failure, or an end of stream within a bounded number
// of samples.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/MP3.hpp"
#include "audio/ReaderStream.hpp"
#include "core/ByteArray.hpp"
#include "platform/media/Media.hpp"
#include "FuzzCommon.hpp"

namespace media = pex::platform::media;

namespace {


std::vector<uint8_t> WavAround(const uint8_t* data, size_t size) {
    const uint16_t channels = uint16_t(1 + data[1] % 8);
    const uint32_t rate = 4000u + uint32_t(data[2] | data[3] << 8) * 3;
    const uint32_t dataSize = uint32_t(data[4] | data[5] << 8 | data[6] << 16);
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF"), put(uint32_t(36 + size), 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2), put(channels, 2);
    put(rate, 4), put(rate * channels * 2, 4), put(channels * 2u, 2), put(16, 2), tag("data"), put(dataSize, 4);
    b.insert(b.end(), data + 7, data + size);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = media::Succeeded(media::MFStartup(media::MF_VERSION, 0));
    if (!started) std::abort();

    std::vector<uint8_t> bytes =
        size > 8 && data[0] == 'W' ? WavAround(data, size) : std::vector<uint8_t>(data, data + size);

    const pex::fuzz::ScratchFile file(bytes.data(), bytes.size());
    if (file.ok()) {
        std::vector<media::Property> store;
        media::GetMediaProperties(file.path(), &store);
    }

    static pex::IPexilMP3* const mp3 = [] {
        pex::IPexilMP3* component = pex::IPexilMP3::Create();
        component->init();
        return component;
    }();
    {
        pex::ByteArray input(bytes.data(), int64_t(bytes.size()));
        const pex::DecodedSamples out = mp3->decodeSamples(input);
        if (out.frames.size() % 2 != 0) std::abort();
    }

    pex::ByteArray memory(pex::Array<uint8_t>(std::move(bytes)));
    std::unique_ptr<media::SourceReader> reader;
    if (media::Failed(media::MFCreateSourceReaderFromByteStream(std::make_shared<pex::ReaderStream>(memory), &reader)))
        return 0;
    if (media::Failed(reader->SetPcm16Output())) return 0;
    media::AudioMediaType type;
    if (media::Failed(reader->GetCurrentMediaType(&type)) || type.bitsPerSample != 16 || type.channels < 1 ||
        type.channels > 2)
        std::abort();
    std::vector<uint8_t> pcm;
    for (;;) {
        uint32_t flags = 0;
        bool has = false;
        if (media::Failed(reader->ReadSample(&flags, &pcm, &has))) break;
        if (flags & media::MF_SOURCE_READERF_ENDOFSTREAM) break;
        if (has && pcm.size() % 2 != 0) std::abort();
    }
    return 0;
}
