#pragma once
// The media layer's playback session, in the shape the engine's media player
// expects: a session over one local file that plays its first video stream and
// its first audio stream, reports what happens as events, and offers a video
// display control and an audio volume once its topology is ready.
//
// Inside, a demux thread reads packets and a decode thread decodes them: audio
// goes as a push voice into the process's mixer (platform/audio) and the
// audio clock paces the video; without audio (or without an output device)
// the monotonic clock does. Decoded pictures are kept as the newest frame for
// the presenter, which draws it on the thread that owns the GPU context.
//
// The file is opened like the source reader's (Media.hpp): local regular files
// only, so "http://host/x.mp4" is refused as a file that does not exist.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/Media.hpp"

namespace pex::platform::media {

inline constexpr HRESULT MF_E_INVALIDREQUEST = HRESULT(0xC00D36B2u);
inline constexpr HRESULT MF_E_SHUTDOWN = HRESULT(0xC00D3E85u);
inline constexpr HRESULT MF_E_NOT_FOUND = HRESULT(0xC00D36D5u);

enum class SessionEventType : int32_t {
    TopologyReady,      // the services below can be asked for
    EndOfPresentation,  // every stream played to its end
    SessionClosed,      // Close finished
};

struct SessionEvent {
    SessionEventType type = SessionEventType::TopologyReady;
    HRESULT status = S_OK;
    // EndOfPresentation: the run that ended (see GetRun); an event of a run
    // stopped meanwhile may still be on its way when the next one starts.
    uint64_t run = 0;
};

// Called on the session's threads, or on the caller's during Close. Must not
// call back into the session.
using SessionEventSink = std::function<void(const SessionEvent&)>;

struct VideoRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class VideoDisplayControl {
public:
    virtual ~VideoDisplayControl() = default;
    virtual HRESULT GetNativeVideoSize(int32_t* width, int32_t* height) const = 0;
    // Where the picture is drawn on the window's client area.
    virtual HRESULT SetVideoPosition(const VideoRect* destination) = 0;
    virtual HRESULT GetVideoPosition(VideoRect* destination) const = 0;
    // Asks the presenter to draw the current picture again.
    virtual HRESULT RepaintVideo() = 0;
    // The picture shown now: BGRA, rows bottom-up with a positive height
    // (top-down with a negative one), 4 bytes a pixel without padding.
    // MF_E_NOT_FOUND before the first picture.
    virtual HRESULT GetCurrentImage(std::vector<uint8_t>* bgra, int32_t* width, int32_t* height) = 0;

    // For the presenter: copies the newest picture (RGBA, top row first) when
    // it differs from `*serial` or a repaint was asked for, and updates
    // `*serial`; false when there is nothing new to draw.
    virtual bool TakeLatestFrame(uint64_t* serial, std::vector<uint8_t>* rgba, int32_t* width,
                                 int32_t* height) = 0;
};

class SimpleAudioVolume {
public:
    virtual ~SimpleAudioVolume() = default;
    virtual HRESULT SetMasterVolume(float level) = 0;  // 0 .. 1
    virtual HRESULT GetMasterVolume(float* level) const = 0;
    virtual HRESULT SetMute(bool mute) = 0;
    virtual HRESULT GetMute(bool* mute) const = 0;
};

class MediaSession {
public:
    virtual ~MediaSession() = default;
    // 100-ns units; 0 when unknown.
    virtual int64_t GetDuration() const = 0;
    // After TopologyReady: null when the file has no such stream.
    virtual VideoDisplayControl* GetVideoDisplay() = 0;
    virtual SimpleAudioVolume* GetAudioVolume() = 0;
    // Plays from the current position (from the start after Stop or the end).
    virtual HRESULT Start() = 0;
    virtual HRESULT Pause() = 0;
    // Back to the start.
    virtual HRESULT Stop() = 0;
    // The run played now or last: counted up by each Start from the start of
    // the file (the first, and those after Stop or the end).
    virtual uint64_t GetRun() const = 0;
    // Ends playback, joins the threads and reports SessionClosed; every call
    // afterwards fails with MF_E_SHUTDOWN.
    virtual HRESULT Close() = 0;
    virtual HRESULT Shutdown() = 0;
    // The presentation clock, 100-ns units.
    virtual HRESULT GetTime(int64_t* time) const = 0;
};

// Opens `path` (UTF-8) and builds the session: its first video stream and its
// first audio stream (other streams are left out). TopologyReady follows
// through the sink. E_FILE_NOT_FOUND, E_ACCESSDENIED and
// MF_E_UNSUPPORTED_BYTESTREAM_TYPE as for the source reader,
// MF_E_INVALIDMEDIATYPE when no stream can be decoded, MF_E_NOT_INITIALIZED
// before MFStartup.
HRESULT MFCreatePlayerSession(const std::string& path, SessionEventSink sink, std::unique_ptr<MediaSession>* session);

// Test switches: Close fails with E_FAIL; GetCurrentImage gives top-down rows.
void SetSessionCloseFailsForTesting(bool fails);
void SetCurrentImageTopDownForTesting(bool topDown);
// Test seam: the clock, in nanoseconds, that the sessions read in place of the
// monotonic one (it paces the pictures wherever no audio does). Called on the
// sessions' threads; null restores the monotonic clock.
void SetPlayerClockForTesting(std::function<int64_t()> nanoseconds);

}  // namespace pex::platform::media
