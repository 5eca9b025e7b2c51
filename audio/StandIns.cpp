// PLACEHOLDERS: see StandIns.hpp.
#include "audio/StandIns.hpp"

namespace pex {

namespace {

class CSoundTouch final : public IPexilSoundTouch {
};

class CFFT final : public IPexilFFT {
public:
    bool init() override { return true; }
};

class CMidi final : public IPexilMidi {
};

class CXAudio28 final : public IPexilSound {
public:
    bool init() override { return true; }
};

class CMediaPlayer final : public IPexilMediaPlayer {
public:
    bool init() override { return true; }
    bool isActive() override { return false; }
    bool update() override { return true; }
    void onPlayerEvent(uint64_t) override {}
};

}  // namespace

IPexilSoundTouch* IPexilSoundTouch::Create() { return new CSoundTouch(); }
IPexilFFT* IPexilFFT::Create() { return new CFFT(); }
IPexilMidi* IPexilMidi::Create() { return new CMidi(); }
IPexilSound* IPexilSound::Create() { return new CXAudio28(); }
IPexilMediaPlayer* IPexilMediaPlayer::Create() { return new CMediaPlayer(); }

bool VideoWriter::open(const String&, const Size&, int32_t, const VideoFrameRate&) { return false; }

}  // namespace pex
