/*
 * Plays one video file at a time through a session of the media layer. CMediaPlayer keeps the
 * current CPlayer and takes a counted reference for the length of a call, while CPlayer owns the
 * session, its display and audio controls and the state. Session events come in on layer threads,
 * wait in a queue and are announced by a window message; they take effect when the window thread
 * calls onPlayerEvent, which leads to handleEvents. The topology event brings the controls, so
 * play() fails until it has been handled. Where both locks of CPlayer are held, mutex_ is taken
 * before eventMutex_.
 */
#include "audio/MediaPlayer.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"
#include "image/Image.hpp"
#include "platform/window/MessagePump.hpp"

namespace pex {

namespace media = platform::media;
using media::Failed;
using media::HRESULT;
using media::Succeeded;

namespace {

// The player's event tag travels as the first parameter and comes back through
// CMediaPlayer::onPlayerEvent.
constexpr uint32_t kPlayerEventMessage = platform::WM_APP + 1;
// With the pause between tries, open() waits for a display control for about 50 * 50 ms = 2.5 s at
// the most.
constexpr int32_t kDisplayWaitTries = 50;
constexpr int32_t kDisplayWaitMs = 50;
// Upper limit on how long closeSession() blocks for the session's close event; after it the
// session is shut down anyway.
constexpr int32_t kCloseWaitMs = 5000;
// Session times count units of 100 ns: 25,000,000 of them are 2.5 seconds.
constexpr double kUnitsPerSecond = 10'000'000.0;
constexpr int32_t kMFSlot = 11;

constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT MF_E_ALREADY_INITIALIZED = HRESULT(0xC00D36B7u);

// Every player gets its own tag, so that a message of a player that is gone
// finds no one.
std::atomic<uint64_t> nextEventTag{1};

}  // namespace

// ---- CPlayer ----

CPlayer::CPlayer(uint64_t eventTag, const MFFunctionTable& table) : eventTag_(eventTag), table_(table) {}

// Harmless after an explicit shutdown(): closeSession() finds no session and started_ is already
// false.
CPlayer::~CPlayer() { shutdown(); }

// On success the caller owns the one reference the player starts with. On failure *player stays
// null and the half-made player is deleted by the Release() of that same reference.
HRESULT CPlayer::Create(uint64_t eventTag, const MFFunctionTable& table, CPlayer** player) {
    if (!player) return media::E_POINTER;
    *player = nullptr;
    auto* made = new CPlayer(eventTag, table);
    if (const HRESULT hr = made->initialize(); Failed(hr)) {
        made->Release();
        return hr;
    }
    *player = made;
    return media::S_OK;
}

// Relaxed order is enough here, because whoever adds a reference already holds one or the lock
// that protects one.
uint32_t CPlayer::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t CPlayer::Release() {
    // The acquire-release order makes what other threads wrote before dropping their references
    // visible to the thread that deletes the player.
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    // The local copy is returned because the object may be gone by now.
    return left;
}

HRESULT CPlayer::initialize() {
    if (started_) return MF_E_ALREADY_INITIALIZED;
    if (!table_.MFStartup) return media::E_POINTER;
    // started_ is set after this has succeeded, so shutdown() pairs MFShutdown with a start-up
    // that really happened.
    if (const HRESULT hr = table_.MFStartup(media::MF_VERSION, 0); Failed(hr)) return hr;
    started_ = true;
    return media::S_OK;
}

HRESULT CPlayer::shutdown() {
    // The session goes first, while the media layer it runs on is still started.
    closeSession();
    // Each start-up is released once, however often the player is shut down.
    if (started_ && table_.MFShutdown) table_.MFShutdown();
    started_ = false;
    return media::S_OK;
}

void CPlayer::onSessionEvent(const media::SessionEvent& event) {
    // Takes eventMutex_ and not mutex_: closeSession() holds mutex_ while it waits for
    // SessionClosed, so asking for it here would hold the close up until the wait times out.
    std::unique_lock lock(eventMutex_);
    if (event.type == media::SessionEventType::SessionClosed) {
        closeSignalled_ = true;
        lock.unlock();
        closed_.notify_all();
        return;
    }
    // Once closing has begun, remaining events no longer matter; closeSession() empties the queue
    // as well.
    if (m_state == PlayerState::Closing) return;
    events_.push_back(event);
    lock.unlock();
    // Posted after the event is queued, so the window thread finds it. One message can drain
    // several events, and the messages after it then find an empty queue.
    platform::PostWindowMessage(kPlayerEventMessage, eventTag_, 0);
}

HRESULT CPlayer::openURL(const String& path) {
    // Held until the session is stored. The first event may be queued while the session is still
    // being made, and handleEvents() then waits here instead of finding m_pSession null.
    std::lock_guard lock(mutex_);
    closeSession();
    m_state = PlayerState::Ready;
    std::unique_ptr<media::MediaSession> session;
    // Only local files are played: a resource path is not one, and the layer
    // itself opens nothing but regular files.
    const HRESULT hr = IsResourcePath(path)
                           ? media::E_FILE_NOT_FOUND
                           : media::MFCreatePlayerSession(FileSystem::ToNative(path),
                                                          [this](const media::SessionEvent& e) { onSessionEvent(e); },
                                                          &session);
    // closeSession() has already removed the old session, so a failed open leaves the player
    // closed and empty.
    if (Failed(hr)) {
        m_state = PlayerState::Closed;
        return hr;
    }
    m_pSession = std::move(session);
    m_duration = m_pSession->GetDuration();
    m_state = PlayerState::OpenPending;
    return media::S_OK;
}

// Drains the queue one event at a time. SessionClosed does not come through here, since
// onSessionEvent() turns it into closeSignalled_.
void CPlayer::handleEvents() {
    for (;;) {
        media::SessionEvent event;
        {
            // Released before mutex_ is taken. closeSession() takes the two locks nested in the
            // other order, so holding both here could deadlock.
            std::lock_guard lock(eventMutex_);
            if (events_.empty()) return;
            event = events_.front();
            events_.pop_front();
        }
        std::lock_guard lock(mutex_);
        switch (event.type) {
            case media::SessionEventType::TopologyReady:
                // After a failed topology the controls stay null, so hasVideo() is false and
                // play() refuses to start.
                if (Succeeded(event.status)) onTopologyReady();
                break;
            case media::SessionEventType::EndOfPresentation:
                // Only the end of the run playing now: one stopped and
                // started again may have ended just before.
                if (m_pSession && event.run == m_pSession->GetRun()) m_state = PlayerState::Stopped;
                break;
            default:
                break;
        }
    }
}

// Runs with mutex_ held by handleEvents(). The controls belong to the session; they are cleared
// first so that none is left if the session has been closed since the event was queued.
void CPlayer::onTopologyReady() {
    m_pVideoDisplay = nullptr;
    m_pAudioVolume = nullptr;
    if (!m_pSession) return;
    m_pVideoDisplay = m_pSession->GetVideoDisplay();
    m_pAudioVolume = m_pSession->GetAudioVolume();
    if (media::VideoDisplayControl* display = m_pVideoDisplay) {
        int32_t w = 0, h = 0;
        // If the size cannot be read, the earlier value is kept, which is an empty Size for a new
        // player.
        if (Succeeded(display->GetNativeVideoSize(&w, &h))) m_nativeSize = {w, h};
    }
}

HRESULT CPlayer::play(const Rect& region) {
    std::lock_guard lock(mutex_);
    const PlayerState state = m_state;
    // A player already running is left as it is, and the new region is not applied.
    if (state == PlayerState::Started) return media::S_OK;
    if (state != PlayerState::OpenPending && state != PlayerState::Paused && state != PlayerState::Stopped) {
        Logger::WriteLiteral(LogLevel::fail,
                             u"CPlayer::play(): _state != OpenPending && m_state != Paused && m_state != Stopped");
        return media::MF_E_INVALIDREQUEST;
    }
    if (!m_pSession) {
        Logger::WriteLiteral(LogLevel::fail, u"CPlayer::play(): m_pSession == NULL || m_pSource == NULL");
        return E_UNEXPECTED;
    }
    // The picture is placed before the session starts. Without a display control this fails, so a
    // file without video does not start.
    if (!setRegion(region)) {
        Logger::WriteLiteral(LogLevel::fail, u"CPlayer::play(): failed: setRegion()");
        return media::E_FAIL;
    }
    if (const HRESULT hr = m_pSession->Start(); Failed(hr)) return hr;
    m_state = PlayerState::Started;
    return media::S_OK;
}

HRESULT CPlayer::pause() {
    std::lock_guard lock(mutex_);
    if (m_state != PlayerState::Started || !m_pSession) return media::MF_E_INVALIDREQUEST;
    const HRESULT hr = m_pSession->Pause();
    // The state follows the session: if the call fails, the player still counts as started.
    if (Succeeded(hr)) m_state = PlayerState::Paused;
    return hr;
}

HRESULT CPlayer::stop() {
    std::lock_guard lock(mutex_);
    // Stopping a player that is merely open, or stopped already, is refused. A stopped one keeps
    // its session and can be played again.
    if ((m_state != PlayerState::Started && m_state != PlayerState::Paused) || !m_pSession)
        return media::MF_E_INVALIDREQUEST;
    const HRESULT hr = m_pSession->Stop();
    if (Succeeded(hr)) m_state = PlayerState::Stopped;
    return hr;
}

bool CPlayer::setRegion(const Rect& region) {
    media::VideoDisplayControl* display = m_pVideoDisplay;
    if (!display) {
        Logger::WriteLiteral(LogLevel::fail, u"CPlayer::setRegion() : !m_pVideoDisplay");
        return false;
    }
    // Turns position and size into edges: a region at 10, 20 of 320 by 240 becomes 10, 20, 330,
    // 260.
    const media::VideoRect destination{region.x, region.y, region.x + region.w, region.y + region.h};
    return Succeeded(display->SetVideoPosition(&destination));
}

void CPlayer::setVolume(double volume) {
    std::lock_guard lock(mutex_);
    media::SimpleAudioVolume* audio = m_pAudioVolume;
    // Without an audio control the volume is not remembered either, so volume() keeps its old
    // value.
    if (!audio) return;
    const double v = std::clamp(volume, 0.0, 1.0);
    // Mute changes when the volume reaches or leaves zero: 0.5 to 0 mutes, 0 to 0.3 unmutes, 0.5
    // to 0.3 does neither. The old value is needed for this, so m_volume is updated afterwards.
    if (m_volume != 0.0 && v == 0.0) audio->SetMute(true);
    if (m_volume == 0.0 && v != 0.0) audio->SetMute(false);
    m_volume = v;
    audio->SetMasterVolume(float(v));
}

double CPlayer::position() const {
    std::lock_guard lock(mutex_);
    int64_t time = 0;
    if (!m_pSession || Failed(m_pSession->GetTime(&time))) return 0.0;
    return double(time) / kUnitsPerSecond;
}

Size CPlayer::nativeSize() const {
    std::lock_guard lock(mutex_);
    return m_nativeSize;
}

void CPlayer::repaint() {
    if (media::VideoDisplayControl* display = m_pVideoDisplay) display->RepaintVideo();
}

// Copies the current picture into `image`, which stays untouched when there is no display, the
// picture cannot be read or its buffer is too short.
bool CPlayer::captureFrame(Image& image) {
    std::lock_guard lock(mutex_);
    media::VideoDisplayControl* display = m_pVideoDisplay;
    if (!display) return false;
    std::vector<uint8_t> bgra;
    int32_t width = 0, height = 0;
    if (Failed(display->GetCurrentImage(&bgra, &width, &height)) || width <= 0 || height == 0) return false;
    // A positive height means rows bottom-up; a negative one, top-down.
    const bool bottomUp = height > 0;
    // Negated in 64 bits, because the lowest 32-bit value has no positive counterpart.
    const uint32_t rows = uint32_t(bottomUp ? height : -int64_t(height));
    if (bgra.size() < size_t(width) * rows * 4) return false;
    image.resize(uint32_t(width), rows);
    for (uint32_t y = 0; y < rows; ++y) {
        // For a bottom-up picture of 480 rows, row 0 of the image is read from row 479 of the
        // buffer.
        const uint8_t* src = bgra.data() + size_t(bottomUp ? rows - 1 - y : y) * size_t(width) * 4;
        // The source bytes are blue, green, red and a fourth that is ignored; alpha is set to
        // opaque.
        for (uint32_t x = 0; x < uint32_t(width); ++x, src += 4) image(x, y) = Color(src[2], src[1], src[0], 255);
    }
    return true;
}

// Needs the recursive mutex, because openURL() calls it with mutex_ already held. The result is
// that of Close(), but the session is gone afterwards either way.
HRESULT CPlayer::closeSession() {
    std::lock_guard lock(mutex_);
    m_pVideoDisplay = nullptr;
    m_pAudioVolume = nullptr;
    if (!m_pSession) return media::S_OK;
    {
        // Done before Close(), so a close event that arrives at once is not wiped out by the
        // reset, and later events of other kinds are dropped.
        std::lock_guard events(eventMutex_);
        closeSignalled_ = false;
        m_state = PlayerState::Closing;
    }
    HRESULT result = m_pSession->Close();
    if (Succeeded(result)) {
        std::unique_lock events(eventMutex_);
        // The predicate makes this return at once if the close event came before the wait began.
        closed_.wait_for(events, std::chrono::milliseconds(kCloseWaitMs), [&] { return closeSignalled_; });
    }
    // A session that could not close is shut down all the same: the player
    // counts as closed, so the frame loop presents again.
    m_pSession->Shutdown();
    m_pSession.reset();
    {
        std::lock_guard events(eventMutex_);
        // Events still queued belong to the session just destroyed and must not act on the next
        // one.
        events_.clear();
    }
    m_state = PlayerState::Closed;
    return result;
}

// ---- CMediaPlayer ----

IPexilMediaPlayer* IPexilMediaPlayer::Create() { return new CMediaPlayer(std::make_unique<GpuVideoPresenter>()); }

CMediaPlayer::CMediaPlayer(std::unique_ptr<VideoPresenter> presenter) : presenter_(std::move(presenter)) {}

CMediaPlayer::~CMediaPlayer() { releasePlayer(); }

bool CMediaPlayer::init() {
    // The slot is checked first, so GetMF() is not used unless the media component is alive.
    return PexilEngine::IsAlive(kMFSlot) && PexilEngine::GetMF()->getFunctionTable(&table_);
}

// The reference is added under the lock, so releasePlayer() on another thread cannot delete the
// player in between. The caller must Release() what it gets.
CPlayer* CMediaPlayer::current() {
    std::lock_guard lock(mutex_);
    if (player_) player_->AddRef();
    return player_;
}

void CMediaPlayer::releasePlayer() {
    CPlayer* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The player is taken out under the lock but shut down outside it. The shutdown may block
        // for seconds, and meanwhile current() simply returns null to the window thread.
        std::swap(old, player_);
    }
    if (!old) return;
    old->shutdown();
    old->Release();
}

bool CMediaPlayer::open(const String& path) {
    // The previous video is closed even if the new path turns out to be refused.
    releasePlayer();
    const String extension = FileSystem::Extension(path).lowercased();
    // The comparison is made in lower case, so "MP4" passes like "mp4".
    if (extension != u"avi" && extension != u"mp4" && extension != u"wmv" && extension != u"mov") {
        Logger::WriteLiteral(LogLevel::fail, u"failed: CMediaPlayer::open() 対応していない拡張子のファイルです。");
        return false;
    }
    CPlayer* player = nullptr;
    if (Failed(CPlayer::Create(nextEventTag++, table_, &player))) return false;
    // Current before its session exists: the window thread may take the
    // session's first event at once.
    {
        std::lock_guard lock(mutex_);
        // The reference from Create() passes to player_, and releasePlayer() gives it back.
        player_ = player;
    }
    if (Failed(player->openURL(path))) {
        // The failed player goes at once, and with it its start-up.
        releasePlayer();
        return false;
    }
    // The display control comes with the topology, which the window thread
    // handles meanwhile; a file without video waits the whole time.
    for (int32_t i = 0; i < kDisplayWaitTries && !player->hasVideo(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(kDisplayWaitMs));
    // Also reached when the wait ran out; hasVideo() tells whether a picture can be shown.
    return true;
}

bool CMediaPlayer::play(const Rect& region) {
    CPlayer* p = current();
    if (!p) return false;
    const bool ok = Succeeded(p->play(region));
    p->Release();
    return ok;
}

bool CMediaPlayer::playAtVideoSize() {
    CPlayer* p = current();
    if (!p) return false;
    const Size size = p->nativeSize();
    // Let go before play(), which fetches its own reference. The size is empty until the topology
    // has been handled.
    p->Release();
    return play({0, 0, size.x, size.y});
}

void CMediaPlayer::pause() {
    if (CPlayer* p = current()) {
        p->pause();
        p->Release();
    }
}

void CMediaPlayer::stop() {
    if (CPlayer* p = current()) {
        p->stop();
        p->Release();
    }
}

void CMediaPlayer::setVolume(double volume) {
    if (CPlayer* p = current()) {
        p->setVolume(volume);
        p->Release();
    }
}

double CMediaPlayer::volume() {
    CPlayer* p = current();
    // Without a player the answer is full volume, the value a new player starts with.
    if (!p) return 1.0;
    const double v = p->volume();
    p->Release();
    return v;
}

bool CMediaPlayer::hasVideo() {
    CPlayer* p = current();
    const bool has = p && p->hasVideo();
    if (p) p->Release();
    return has;
}

bool CMediaPlayer::hasAudio() {
    CPlayer* p = current();
    const bool has = p && p->hasAudio();
    if (p) p->Release();
    return has;
}

double CMediaPlayer::duration() {
    CPlayer* p = current();
    if (!p) return 0.0;
    // The player counts in 100 ns units: 600,000,000 become 60 seconds.
    const double d = double(p->duration()) / kUnitsPerSecond;
    p->Release();
    return d;
}

double CMediaPlayer::position() {
    CPlayer* p = current();
    if (!p) return 0.0;
    const double t = p->position();
    p->Release();
    return t;
}

Size CMediaPlayer::videoSize() {
    CPlayer* p = current();
    if (!p) return {};
    const Size size = p->nativeSize();
    p->Release();
    return size;
}

bool CMediaPlayer::getFrame(Image& image) {
    CPlayer* p = current();
    if (!p) return false;
    const bool ok = p->captureFrame(image);
    p->Release();
    return ok;
}

void CMediaPlayer::repaint() {
    if (CPlayer* p = current()) {
        p->repaint();
        p->Release();
    }
}

void CMediaPlayer::onPlayerEvent(uint64_t event) {
    CPlayer* p = current();
    if (!p) return;
    // A late message of a replaced player carries another tag and is ignored.
    if (p->eventTag() == event) p->handleEvents();
    p->Release();
}

bool CMediaPlayer::isActive() {
    // The state is read once, so the comparisons cannot see different values when another thread
    // changes it. A stopped or ended video is not active.
    const PlayerState s = state();
    return s == PlayerState::Started || s == PlayerState::Paused || s == PlayerState::Closing;
}

PlayerState CMediaPlayer::state() {
    std::lock_guard lock(mutex_);
    // No reference is needed, since player_ cannot be swapped out while the lock is held.
    return player_ ? player_->state() : PlayerState::Closed;
}

void CMediaPlayer::presentLatest() {
    CPlayer* p = current();
    // The presenter is called without a player too, with a null display. The reference keeps the
    // player itself from being deleted meanwhile.
    presenter_->presentLatest(p ? p->videoDisplay() : nullptr);
    if (p) p->Release();
}

}  // namespace pex
