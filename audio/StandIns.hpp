#pragma once
// PLACEHOLDERS: minimal stand-ins for the audio and media components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "audio/FFT.hpp"
#include "audio/MF.hpp"
#include "audio/MP3.hpp"
#include "audio/Sound.hpp"
#include "audio/SoundTouch.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilMediaPlayer : public IPexilComponent {
public:
    static IPexilMediaPlayer* Create();
    virtual bool init() = 0;
    virtual bool isActive() = 0;
    virtual bool update() = 0;
    // Window thread: a player event arrived (its code).
    virtual void onPlayerEvent(uint64_t event) = 0;
};

}  // namespace pex
