/*
 * Answers the player calls with fixed values and keeps no state, so they may come in any order.
 * init() and update() succeed while open(), play() and getFrame() fail, which leads a caller down
 * its path without video.
 */
#pragma once
// A media player that has nothing to play, for tests that stand in for the
// engine's components.

#include "audio/MediaPlayer.hpp"

namespace pex::test {

struct NullMediaPlayer : IPexilMediaPlayer {
    bool init() override { return true; }
    bool open(const String&) override { return false; }
    bool play(const Rect&) override { return false; }
    bool playAtVideoSize() override { return false; }
    void pause() override {}
    void stop() override {}
    void setVolume(double) override {}
    double volume() override { return 1.0; }
    bool hasVideo() override { return false; }
    bool hasAudio() override { return false; }
    double duration() override { return 0.0; }
    double position() override { return 0.0; }
    Size videoSize() override { return {}; }
    bool getFrame(Image&) override { return false; }
    bool update() override { return true; }
    void repaint() override {}
    void onPlayerEvent(uint64_t) override {}
    // False to match the failing play(): a frame loop that asks this first has no video to
    // present.
    bool isActive() override { return false; }
    void presentLatest() override {}
};

}  // namespace pex::test
