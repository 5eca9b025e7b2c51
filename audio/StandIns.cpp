// PLACEHOLDERS: see StandIns.hpp.
#include "audio/StandIns.hpp"

namespace pex {

namespace {

class CMF final : public IPexilMF {
public:
    bool init() override { return true; }
};

class CMP3 final : public IPexilMP3 {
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

IPexilMF* IPexilMF::Create() { return new CMF(); }
IPexilMP3* IPexilMP3::Create() { return new CMP3(); }
IPexilMediaPlayer* IPexilMediaPlayer::Create() { return new CMediaPlayer(); }

bool VideoWriter::open(const String&, const Size&, int32_t, const VideoFrameRate&) { return false; }

}  // namespace pex
