// PLACEHOLDERS: see StandIns.hpp.
#include "audio/StandIns.hpp"

namespace pex {

namespace {

// init and update report success while isActive stays false, so the engine sees a working but idle
// player; events are dropped.
class CMediaPlayer final : public IPexilMediaPlayer {
public:
    bool init() override { return true; }
    bool isActive() override { return false; }
    bool update() override { return true; }
    void onPlayerEvent(uint64_t) override {}
};

}  // namespace

IPexilMediaPlayer* IPexilMediaPlayer::Create() { return new CMediaPlayer(); }

}  // namespace pex
