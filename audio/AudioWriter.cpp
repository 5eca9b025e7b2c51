/*
 * Encodes a stereo Wave to a file or writer. SaveWaveAs() picks the coder: WAVE, Ogg Vorbis and
 * Opus are produced here through an IWriter, while MP3, AAC and WMA go to the engine's encoder.
 * The two Ogg coders share one path, from samples to packets, from packets to an Ogg stream, and
 * from there to pages that WritePage() sends out. A failed write ends the encoding and is reported
 * as false.
 */
#include "audio/AudioWriter.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <ogg/ogg.h>
#include <opus_multistream.h>
#include <vorbis/vorbisenc.h>

#include "audio/SoundTouch.hpp"
#include "core/Engine.hpp"
#include "core/FileSystem.hpp"
#include "core/FileSystemSave.hpp"

namespace pex {

namespace {

// A short write counts as a failure. The size is checked before the cast, since the writer takes
// 32-bit lengths and a larger one would be cut.
bool WriteAll(IWriter& writer, const void* data, size_t size) {
    return size == 0 || (size <= UINT32_MAX && writer.write(data, uint32_t(size)) == size);
}

bool WritePage(IWriter& writer, const ogg_page& page) {
    return WriteAll(writer, page.header, size_t(page.header_len)) && WriteAll(writer, page.body, size_t(page.body_len));
}

// Stores the low 16 bits, lowest byte first, whatever the byte order of the host. Put32 builds on
// it: 0x12345678 becomes 78 56 34 12.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

AudioFormat GetAudioFormatFromExtension(const FilePath& path) {
    const String ext = FileSystem::Extension(path);
    if (ext == u"wav") return AudioFormat::WAVE;
    if (ext == u"opus") return AudioFormat::Opus;
    if (ext == u"ogg") return AudioFormat::OggVorbis;
    if (ext == u"mp3") return AudioFormat::MP3;
    if (ext == u"m4a") return AudioFormat::AAC;
    if (ext == u"wma") return AudioFormat::WMA;
    return AudioFormat::Unknown;
}

bool SaveWaveAs(const Wave& wave, AudioFormat format, const FilePath& path) {
    switch (format) {
        case AudioFormat::WAVE:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return SaveWAVE(wave, w, WaveSampleFormat::S16); });
        case AudioFormat::OggVorbis:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return SaveOggVorbis(wave, w, 60); });
        case AudioFormat::Opus:
            return FileSystem::SaveFile(path, [&](IWriter& w) { return SaveOpus(wave, w, 96); });
        case AudioFormat::MP3:
        case AudioFormat::AAC:
        case AudioFormat::WMA: {
            // The engine pointer is tested before GetMF() is called; with no engine or no instance
            // the save just fails. This encoder receives the path itself, not a writer.
            IPexilMF* mf = g_engine ? PexilEngine::GetMF() : nullptr;
            return mf && mf->encode(path, wave, format, 2, 10);
        }
        default:
            return false;
    }
}

bool SaveWAVE(const Wave& wave, IWriter& writer, WaveSampleFormat format) {
    if (wave.isEmpty() || !writer.isOpened()) return false;
    // Bytes per sample of one channel; a stereo frame takes twice as many.
    const uint32_t b = format == WaveSampleFormat::U8 ? 1 : format == WaveSampleFormat::S16 ? 2 : 4;
    // Computed in 64 bits, because a long wave's product could wrap in 32 bits and slip past the
    // size check.
    const uint64_t dataSize64 = uint64_t(wave.length()) * 2 * b;
    if (dataSize64 + 36 > UINT32_MAX) return false;  // no RIFF size can describe it
    const uint32_t dataSize = uint32_t(dataSize64);
    const uint32_t rate = wave.samplingRate();

    uint8_t riff[12], fmtHead[8], fmtBody[16], dataHead[8];
    std::memcpy(riff, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes of WAVE, 24 of the fmt chunk and 8
    // of the data header make the 36.
    Put32(riff + 4, dataSize + 36);
    std::memcpy(riff + 8, "WAVE", 4);
    std::memcpy(fmtHead, "fmt ", 4);
    Put32(fmtHead + 4, 16);
    // Format tag 3 means IEEE float and 1 means integer PCM.
    Put16(fmtBody, format == WaveSampleFormat::Float ? 3 : 1);
    Put16(fmtBody + 2, 2);
    Put32(fmtBody + 4, rate);
    // Bytes per second, then bytes per frame: 44100 Hz in S16 gives 176400 and 4.
    Put32(fmtBody + 8, rate * b * 2);
    Put16(fmtBody + 12, b * 2);
    Put16(fmtBody + 14, b * 8);
    std::memcpy(dataHead, "data", 4);
    Put32(dataHead + 4, dataSize);
    if (!WriteAll(writer, riff, 12) || !WriteAll(writer, fmtHead, 8) || !WriteAll(writer, fmtBody, 16) ||
        !WriteAll(writer, dataHead, 8))
        return false;

    const uint32_t frames = wave.length();
    // The samples go out as they lie in memory, so WaveSample must be a left/right pair of 16-bit
    // integers without padding, on a little-endian host.
    if (format == WaveSampleFormat::S16) return WriteAll(writer, wave.data(), size_t(dataSize));

    constexpr uint32_t kBlock = 16384;
    // The other formats are converted block by block, which bounds the extra memory whatever the
    // length of the wave.
    std::vector<uint8_t> buffer(size_t(kBlock) * 2 * b);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kBlock);
        const WaveSample* s = wave.data() + done;
        if (format == WaveSampleFormat::U8) {
            for (uint32_t i = 0; i < n; ++i) {
                // Eight-bit WAVE samples are unsigned with silence at 128: -32768 becomes 0, 0
                // becomes 128 and 32767 becomes 255.
                buffer[2 * i] = uint8_t((s[i].left + 32768) >> 8);
                buffer[2 * i + 1] = uint8_t((s[i].right + 32768) >> 8);
            }
        } else {
            float* f = reinterpret_cast<float*>(buffer.data());
            for (uint32_t i = 0; i < n; ++i) {
                // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0.
                f[2 * i] = float(s[i].left / 32768.0);
                f[2 * i + 1] = float(s[i].right / 32768.0);
            }
        }
        if (!WriteAll(writer, buffer.data(), size_t(n) * 2 * b)) return false;
        done += n;
    }
    return true;
}

bool SaveOggVorbis(const Wave& wave, IWriter& writer, int32_t quality, const Optional<AudioLoop>& loop) {
    if (!writer.isOpened()) return false;
    const uint32_t frames = wave.length();
    // The loop has to lie within the wave. The sum is taken in 64 bits so that a huge start and
    // length cannot wrap to a small end.
    if (loop && (loop->loopStart > frames || uint64_t(loop->loopStart) + loop->loopLength > frames)) return false;

    vorbis_info info;
    vorbis_info_init(&info);
    // Quality is in hundredths, so 60 gives 0.6; 0 selects -0.1, the lowest setting of libvorbis.
    const float base = quality == 0 ? -0.1f : float(quality) * 0.01f;
    if (vorbis_encode_init_vbr(&info, 2, long(wave.samplingRate()), base) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "Pexil");
    if (loop) {
        // A 32-bit number has at most 10 digits, so the text and its terminator fit.
        char text[16];
        std::snprintf(text, sizeof text, "%u", loop->loopStart);
        vorbis_comment_add_tag(&comment, "LOOPSTART", text);
        std::snprintf(text, sizeof text, "%u", loop->loopLength);
        vorbis_comment_add_tag(&comment, "LOOPLENGTH", text);
    }
    // From here on failures are carried in ok instead of returning early, so that the clean-up at
    // the end is reached on each path.
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, std::rand());

    bool ok = true;
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    // The order of the three headers is fixed by Vorbis. The flush after them closes their last
    // page, so audio data begins on a fresh one.
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    ogg_page page;
    while (ok && ogg_stream_flush(&stream, &page) != 0) ok = WritePage(writer, page);

    constexpr uint32_t kBlock = 4096;
    bool ended = false;
    // Moves whatever the encoder has ready through three stages: analysis blocks, packets, pages.
    // It runs after each submission of samples, and a failed write stops all three loops through
    // ok.
    auto drain = [&] {
        ogg_packet packet;
        while (ok && vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is requested here, because the bitrate manager hands the packets out in
            // the loop below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (ok && vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ok && !ended && ogg_stream_pageout(&stream, &page) != 0) {
                    ok = WritePage(writer, page);
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
    };
    for (uint32_t done = 0; ok && done < frames;) {
        const uint32_t n = std::min(frames - done, kBlock);
        // The library lends one array per channel; the samples count as submitted once
        // vorbis_analysis_wrote() is told how many were filled in.
        float** buffer = vorbis_analysis_buffer(&dsp, int(n));
        const WaveSample* s = wave.data() + done;
        for (uint32_t i = 0; i < n; ++i) {
            buffer[0][i] = float(s[i].left / 32768.0);
            buffer[1][i] = float(s[i].right / 32768.0);
        }
        vorbis_analysis_wrote(&dsp, int(n));
        drain();
        done += n;
    }
    if (ok) {
        // A count of zero declares the end of the input. The encoder then marks its final packet,
        // and the page carrying that mark sets ended.
        vorbis_analysis_wrote(&dsp, 0);
        drain();
    }
    // Without a written end-of-stream page the file is incomplete, even if no write failed.
    ok = ok && ended;

    // The block depends on the dsp state and that on the info, so they are cleared in this order,
    // with the info last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return ok;
}

// Opus encoders take just these five rates. The result is the lowest one not below r, or 48000 for
// anything higher: 11025 gives 12000, 44100 and 96000 give 48000.
uint32_t OpusCodingRate(uint32_t r) {
    if (r > 24000) return 48000;
    if (r > 16000) return 24000;
    if (r > 12000) return 16000;
    if (r > 8000) return 12000;
    return 8000;
}

namespace {

// The wave as interleaved floats at the coding rate; false when a conversion
// is needed and SoundTouch is not there.
bool OpusInput(const Wave& wave, uint32_t codingRate, IPexilSoundTouch* soundTouch, std::vector<float>& out) {
    if (wave.samplingRate() == codingRate) {
        out.resize(size_t(wave.length()) * 2);
        for (uint32_t i = 0; i < wave.length(); ++i) {
            out[2 * size_t(i)] = float(wave[i].left / 32768.0);
            out[2 * size_t(i) + 1] = float(wave[i].right / 32768.0);
        }
        return true;
    }
    WaveStretcher stretcher(wave.samplingRate(), soundTouch);
    if (!stretcher.hasInstance()) return false;
    stretcher.setParameters(1.0, 0.0, codingRate);
    if (!stretcher.putSamples(wave.data(), wave.length(), true)) return false;
    constexpr uint32_t kBlock = 4096;
    for (;;) {
        const size_t at = out.size();
        // Makes room for a full block, then trims to the k frames received. The final call, with k
        // of 0, thus removes its whole block again.
        out.resize(at + size_t(kBlock) * 2);
        const uint32_t k = stretcher.receiveSamplesFloat(out.data() + at, kBlock);
        out.resize(at + size_t(k) * 2);
        if (k == 0) return true;
    }
}

struct OpusEncoderDeleter {
    void operator()(OpusMSEncoder* e) const { opus_multistream_encoder_destroy(e); }
};

}  // namespace

bool SaveOpus(const Wave& wave, IWriter& writer, int32_t kilobitsPerSecond, IPexilSoundTouch* soundTouch) {
    if (!writer.isOpened()) return false;
    // Requests outside 6 to 256 are pulled to the nearest end, so 500 encodes at 256000 bits per
    // second.
    const int32_t bitrate = std::clamp(kilobitsPerSecond, 6, 256) * 1000;
    const uint32_t codingRate = OpusCodingRate(wave.samplingRate());

    std::vector<float> input;
    if (!OpusInput(wave, codingRate, soundTouch, input)) return false;
    const uint64_t inputFrames = input.size() / 2;

    // OpusTags: the library's version as vendor and one comment.
    const char* vendor = opus_get_version_string();
    const uint32_t vendorLength = uint32_t(std::strlen(vendor));
    static constexpr char kComment[] = "ENCODER=Pexil January 2016";
    const uint32_t commentLength = uint32_t(sizeof kComment - 1);
    // Laid out as magic, vendor length, vendor, comment count, comment length, comment. The
    // offsets 12, 16 and 20 below follow from these sizes and must change with them.
    std::vector<uint8_t> tags(8 + 4 + vendorLength + 4 + 4 + commentLength);
    std::memcpy(tags.data(), "OpusTags", 8);
    Put32(tags.data() + 8, vendorLength);
    std::memcpy(tags.data() + 12, vendor, vendorLength);
    Put32(tags.data() + 12 + vendorLength, 1);
    Put32(tags.data() + 16 + vendorLength, commentLength);
    std::memcpy(tags.data() + 20 + vendorLength, kComment, commentLength);

    int error = 0, streams = 0, coupled = 0;
    unsigned char mapping[2];
    std::unique_ptr<OpusMSEncoder, OpusEncoderDeleter> encoder(opus_multistream_surround_encoder_create(
        opus_int32(codingRate), 2, 0, &streams, &coupled, mapping, OPUS_APPLICATION_AUDIO, &error));
    if (!encoder || error != OPUS_OK) return false;
    OpusMSEncoder* enc = encoder.get();
    opus_int32 lookahead = 0;
    // A rejected setting fails the save before anything has been written. The depth of 16 matches
    // the wave's samples, and the lookahead comes back in frames at the coding rate.
    if (opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate)) != OPUS_OK ||
        opus_multistream_encoder_ctl(enc, OPUS_SET_VBR(1)) != OPUS_OK ||
        opus_multistream_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(0)) != OPUS_OK ||
        opus_multistream_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10)) != OPUS_OK ||
        opus_multistream_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0)) != OPUS_OK ||
        opus_multistream_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(16)) != OPUS_OK ||
        opus_multistream_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK)
        return false;
    const int32_t maxPacket = 3832 * std::max(streams, 1);
    std::vector<unsigned char> packetData(static_cast<size_t>(maxPacket));

    // Ogg Opus counts time at 48 kHz whatever the coding rate. At 24000 a lookahead of 156 gives a
    // preSkip of 312, and extraFrames converts that back to 156.
    const uint32_t preSkip = uint32_t(48000.0 / codingRate * lookahead);
    const uint64_t extraFrames = uint64_t(codingRate / 48000.0 * preSkip);

    uint8_t head[19];
    std::memcpy(head, "OpusHead", 8);
    head[8] = 1;
    head[9] = 2;
    Put16(head + 10, preSkip);
    Put32(head + 12, codingRate);
    Put16(head + 16, 0);
    // Mapping family 0, as requested from the encoder above, needs no channel table, so the header
    // ends here at 19 bytes.
    head[18] = 0;

    ogg_stream_state stream;
    ogg_stream_init(&stream, std::rand());
    // Clears the stream on every return below, including the early ones after a failed write.
    struct StreamClear {
        ogg_stream_state* s;
        ~StreamClear() { ogg_stream_clear(s); }
    } clearStream{&stream};

    ogg_page page;
    // Called after each header packet, so that the identification header and the tags get separate
    // pages and audio starts on a new one, as Ogg Opus demands.
    auto flushAll = [&] {
        while (ogg_stream_flush(&stream, &page) != 0)
            if (!WritePage(writer, page)) return false;
        return true;
    };
    ogg_packet op{};
    op.packet = head;
    op.bytes = sizeof head;
    op.b_o_s = 1;
    op.granulepos = 0;
    op.packetno = 0;
    ogg_stream_packetin(&stream, &op);
    if (!flushAll()) return false;
    op = ogg_packet{};
    op.packet = tags.data();
    op.bytes = long(tags.size());
    op.granulepos = 0;
    op.packetno = 1;
    ogg_stream_packetin(&stream, &op);
    if (!flushAll()) return false;

    // Reads up to 960 frames: the input, then the extra frames that fill the
    // encoder's lookahead (silence). Unused room is silence too.
    constexpr uint32_t kFrame = 960;
    uint64_t position = 0;
    const uint64_t available = inputFrames + extraFrames;
    uint64_t inputRead = 0;
    // Returns how many frames it supplied, 0 once everything is used up. inputRead leaves out the
    // silence, because the final granule position is computed from it.
    auto read = [&](std::vector<float>& buffer) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        const uint32_t n = uint32_t(std::min<uint64_t>(kFrame, available - position));
        const uint64_t real = position < inputFrames ? std::min<uint64_t>(n, inputFrames - position) : 0;
        // The input is interleaved, hence the factor 2. Past its end nothing is copied and the
        // zeros from the fill remain.
        if (real > 0) std::memcpy(buffer.data(), input.data() + 2 * position, sizeof(float) * 2 * real);
        inputRead += real;
        position += n;
        return n;
    };

    // The length of one 960-frame packet in 48 kHz units: 960 at a coding rate of 48000, 1920 at
    // 24000 and 5760 at 8000.
    const int64_t granuleStep = 46080000 / int64_t(codingRate);
    int64_t granule = 0;
    int64_t lastPageGranule = 0;
    int64_t lastSegments = 0;
    int64_t packetNumber = 2;
    std::vector<float> current(size_t(kFrame) * 2), next(size_t(kFrame) * 2);
    uint32_t count = read(current);
    bool finished = count < kFrame;
    // Writes the page just taken from the stream and notes what it held.
    auto emit = [&] {
        if (!WritePage(writer, page)) return false;
        // A page on which no packet ends has no granule position of its own, so the previous one
        // is kept.
        if (ogg_page_packets(&page) > 0) lastPageGranule = ogg_page_granulepos(&page);
        // Byte 26 of an Ogg page header is its segment count; those segments are no longer
        // waiting.
        lastSegments = std::max<int64_t>(0, lastSegments - page.header[26]);
        return true;
    };
    // Writes pages: whole pages only, unless the stream ends or the next
    // packet would stretch the page too far, in which case everything goes.
    auto writeOut = [&](bool last) {
        for (;;) {
            // Pages are held to one second, 48000 units, and to the 255 segments a page can list.
            // 65025 is 255 times 255, the largest page body.
            const bool flush = last || granule + granuleStep - lastPageGranule > 48000 || lastSegments >= 255;
            if ((flush ? ogg_stream_flush_fill(&stream, &page, 65025) : ogg_stream_pageout_fill(&stream, &page, 65025)) == 0)
                return true;
            if (!emit()) return false;
        }
    };
    // Reads one block ahead of the packet being submitted, since the end mark must go on the last
    // packet and that is known only when no data follows.
    for (;;) {
        const opus_int32 bytes =
            opus_multistream_encode_float(enc, current.data(), int(kFrame), packetData.data(), maxPacket);
        if (bytes < 0) return false;
        granule += granuleStep;
        // Ogg ends a packet with a segment shorter than 255 bytes, so 254 bytes take one segment
        // but 255 take two.
        const int64_t segments = (int64_t(bytes) + 255) / 255;
        // Sends waiting packets off first if this one would overfill their page or second. The
        // break matters: with nothing left to flush, the time condition could stay true forever.
        while ((segments <= 255 && lastSegments + segments > 255) || granule - lastPageGranule > 48000) {
            if (ogg_stream_flush_fill(&stream, &page, 65025) == 0) break;
            if (!emit()) return false;
        }
        uint32_t nextCount = 0;
        if (!finished) nextCount = read(next);
        // A short block ends the stream directly. If the data ends exactly on a block boundary,
        // the empty read reveals it.
        const bool last = finished || nextCount == 0;

        op = ogg_packet{};
        op.packet = packetData.data();
        op.bytes = bytes;
        op.e_o_s = last ? 1 : 0;
        // The last position counts real input plus preSkip, not the padding, so a decoder can trim
        // the tail: 1000 frames at 24000 with a preSkip of 312 give 2312.
        op.granulepos = last ? int64_t((inputRead * 48000 + codingRate - 1) / codingRate) + preSkip : granule;
        op.packetno = packetNumber++;
        ogg_stream_packetin(&stream, &op);
        lastSegments += segments;

        if (!writeOut(last)) return false;
        if (last) break;
        // Swapping reuses both buffers; read() clears the old contents before filling one again.
        std::swap(current, next);
        count = nextCount;
        finished = count < kFrame;
    }
    return true;
}

}  // namespace pex
