#pragma once
// The media player (engine slot 30): plays one video file (AVI, MP4, WMV or
// MOV) through a playback session of the media layer. The session's events
// reach the window thread as WM_APP + 1 and come back through onPlayerEvent;
// while a video is active the frame loop hands each frame to presentLatest,
// which draws the newest picture into the player's region of the back buffer
// and shows the frame.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio/MF.hpp"
#include "audio/VideoPresenter.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "platform/media/Player.hpp"

namespace pex {

class Image;

class IPexilMediaPlayer : public IPexilComponent {
public:
    static IPexilMediaPlayer* Create();
    virtual bool init() = 0;
    virtual bool open(const String& path) = 0;
    // Plays into `region` (client pixels).
    virtual bool play(const Rect& region) = 0;
    virtual bool playAtVideoSize() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
    virtual double volume() = 0;
    virtual bool hasVideo() = 0;
    virtual bool hasAudio() = 0;
    // Seconds.
    virtual double duration() = 0;
    virtual double position() = 0;
    virtual Size videoSize() = 0;
    // The picture shown now, top row first, alpha 255.
    virtual bool getFrame(Image& image) = 0;
    virtual bool update() = 0;
    virtual void repaint() = 0;
    // Window thread: a player event arrived (the message's wParam).
    virtual void onPlayerEvent(uint64_t event) = 0;
    // Playing, paused or closing: the frame loop shows frames through
    // presentLatest instead of presenting itself.
    virtual bool isActive() = 0;
    // Frame loop, while active.
    virtual void presentLatest() = 0;
};

enum class PlayerState : int32_t { Closed = 0, Ready = 1, OpenPending = 2, Started = 3, Paused = 4, Stopped = 5, Closing = 6 };

// One playback session with its events; reference counted (it starts at 1).
class CPlayer {
public:
    using HRESULT = platform::media::HRESULT;

    // A player whose events are posted to the window thread as WM_APP + 1 with
    // `eventTag` as wParam. Starts the media layer through the table.
    static HRESULT Create(uint64_t eventTag, const MFFunctionTable& table, CPlayer** player);

    uint32_t AddRef();
    uint32_t Release();

    HRESULT openURL(const String& path);
    HRESULT play(const Rect& region);
    HRESULT pause();
    HRESULT stop();
    void setVolume(double volume);
    double volume() const { return m_volume; }
    bool captureFrame(Image& image);
    // Window thread: the events posted so far.
    void handleEvents();
    // Closes the session and releases the media layer's start-up; once.
    HRESULT shutdown();

    PlayerState state() const { return m_state; }
    uint64_t eventTag() const { return eventTag_; }
    bool hasVideo() const { return m_pVideoDisplay.load() != nullptr; }
    bool hasAudio() const { return m_pAudioVolume.load() != nullptr; }
    int64_t duration() const { return m_duration; }
    // Seconds; 0 without a clock or when it cannot be read.
    double position() const;
    Size nativeSize() const;
    void repaint();
    // The display control, for the presenter (main thread).
    platform::media::VideoDisplayControl* videoDisplay() const { return m_pVideoDisplay; }

private:
    CPlayer(uint64_t eventTag, const MFFunctionTable& table);
    ~CPlayer();
    HRESULT initialize();
    HRESULT closeSession();
    bool setRegion(const Rect& region);
    void onTopologyReady();
    // Layer threads.
    void onSessionEvent(const platform::media::SessionEvent& event);

    std::atomic<uint32_t> refs_{1};
    const uint64_t eventTag_;
    const MFFunctionTable table_;
    bool started_ = false;  // holds a start-up of the media layer

    // The session and what hangs off it: used on the main thread and, for
    // events, on the window thread.
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<platform::media::MediaSession> m_pSession;
    std::atomic<platform::media::VideoDisplayControl*> m_pVideoDisplay{nullptr};
    std::atomic<platform::media::SimpleAudioVolume*> m_pAudioVolume{nullptr};
    Size m_nativeSize;
    double m_volume = 1.0;
    int64_t m_duration = 0;
    std::atomic<PlayerState> m_state{PlayerState::Closed};

    // The close event and the events waiting for the window thread.
    std::mutex eventMutex_;
    std::condition_variable closed_;
    bool closeSignalled_ = false;
    std::deque<platform::media::SessionEvent> events_;
};

class CMediaPlayer final : public IPexilMediaPlayer {
public:
    explicit CMediaPlayer(std::unique_ptr<VideoPresenter> presenter);
    ~CMediaPlayer() override;

    bool init() override;
    // The media layer's entry points, as the media component hands them out.
    void init(const MFFunctionTable& table) { table_ = table; }
    bool open(const String& path) override;
    bool play(const Rect& region) override;
    bool playAtVideoSize() override;
    void pause() override;
    void stop() override;
    void setVolume(double volume) override;
    double volume() override;
    bool hasVideo() override;
    bool hasAudio() override;
    double duration() override;
    double position() override;
    Size videoSize() override;
    bool getFrame(Image& image) override;
    bool update() override { return true; }
    void repaint() override;
    void onPlayerEvent(uint64_t event) override;
    bool isActive() override;
    void presentLatest() override;

    // The current player's state (Closed without one).
    PlayerState state();

private:
    // The current player with a reference added, or null.
    CPlayer* current();
    void releasePlayer();

    std::unique_ptr<VideoPresenter> presenter_;
    MFFunctionTable table_;
    std::mutex mutex_;  // guards player_ (the window thread reads it)
    CPlayer* player_ = nullptr;
    uint64_t nextTag_ = 1;
};

}  // namespace pex
