#pragma once
// Builds Standard MIDI Files in memory for the MIDI tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pex::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Vlq(uint32_t v) {
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void PutBigEndian(Bytes& out, uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// A track chunk of `body`, closed by End of Track unless `close` is false.
inline Bytes Track(const Bytes& body, bool close = true) {
    Bytes events = body;
    if (close) events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out{'M', 'T', 'r', 'k'};
    PutBigEndian(out, uint32_t(events.size()), 4);
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

inline Bytes Smf(uint16_t format, uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    PutBigEndian(out, format, 2);
    PutBigEndian(out, uint16_t(tracks.size()), 2);
    PutBigEndian(out, division, 2);
    for (const auto& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// A tempo meta event after `delta` ticks.
inline Bytes Tempo(uint32_t delta, uint32_t tempo) {
    Bytes out = Vlq(delta);
    out.insert(out.end(), {0xFF, 0x51, 0x03});
    PutBigEndian(out, tempo, 3);
    return out;
}

// A three-byte channel message after `delta` ticks.
inline Bytes Msg(uint32_t delta, uint8_t status, uint8_t d1, uint8_t d2) {
    Bytes out = Vlq(delta);
    out.insert(out.end(), {status, d1, d2});
    return out;
}

}  // namespace pex::test
