/*
 * Starts the engine's components in order, runs one frame per update and closes the splash and
 * window at shut-down. After init succeeds, the first update shows the window, and each later one
 * finishes the frame drawn since the previous call, then prepares the next. Exit events gather as
 * bits in one atomic word, which reportEvent fills and checkExit tests once per frame. A false
 * result from init or update means that the engine should not go on.
 */
#include "core/System.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "audio/FFT.hpp"
#include "audio/MP3.hpp"
#include "audio/MediaPlayer.hpp"
#include "audio/Sound.hpp"
#include "core/Addon.hpp"
#include "core/Asset.hpp"
#include "core/Clipboard.hpp"
#include "core/Config.hpp"
#include "core/DateTime.hpp"
#include "core/Dialog.hpp"
#include "core/Dragdrop.hpp"
#include "core/Effect.hpp"
#include "core/FileMonitor.hpp"
#include "core/Handle.hpp"
#include "core/IME.hpp"
#include "core/Input.hpp"
#include "core/Logger.hpp"
#include "core/Mouse.hpp"
#include "core/Profiler.hpp"
#include "core/SIMD.hpp"
#include "core/Splash.hpp"
#include "core/Window.hpp"
#include "graphics/Cursor.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/DebugText.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Font.hpp"
#include "graphics/Graphics.hpp"
#include "image/GDIPlus.hpp"
#include "sensors/KinectV1.hpp"
#include "sensors/KinectV2.hpp"
#include "sensors/TobiiEyeX.hpp"
#include "sensors/Webcam.hpp"

namespace pex {

// Bits of exit events reported but not yet cleared. It is atomic because events can be merged
// while checkExit is at work.
std::atomic<int32_t> g_exitEventWord{0};

namespace {

// A plain function object, unlike the atomic hook below: set it only while no update is running.
std::function<void(uint32_t)> g_beforeInputSample;
std::atomic<void (*)()> g_duringExitCheck{nullptr};

String NowText() { return DateTime::Now().format(u"yyyy/M/d HH:mm:ss"); }

// `missing` is the answer when the INI data yields no boolean for the key.
bool IniBool(const String& key, bool missing) {
    const Optional<bool> v = PexilEngine::GetConfig()->getINI().getBool(key);
    return v ? *v : missing;
}

// Log texts of the exit check, in the order the bits are tested.
struct ExitText {
    int32_t bit;
    const char16_t* text;
};
// The order matters: checkExit logs the first match only. With CloseButton and EscapeKey both set,
// the log names CloseButton.
constexpr ExitText kExitTexts[] = {
    {CloseButton, u"System::Update() : ExitEvent CloseButton"},
    {EscapeKey, u"System::Update() : ExitEvent EscapeKey"},
    {LeftClick, u"System::Update() : ExitEvent LeftClick"},
    {RightClick, u"System::Update() : ExitEvent RightClick"},
    {Unfocus, u"System::Update() : ExitEvent Unfocus"},
    {AnyKey, u"System::Update() : ExitEvent AnyKey"},
    {ExitRequested, u"System::Update() : ExitEvent System::Exit() called"},
};

}  // namespace

IPexilSystem* IPexilSystem::Create() { return new CSystem(); }

CSystem::~CSystem() {
    Logger::WriteLiteral(LogLevel::info, u"エンジンを終了しました。");
    Logger::Write(LogLevel::info, NowText());
}

// Runs the start-up steps in order and returns false at the first required one that fails, without
// undoing the earlier ones. The state changes only at the end, so a failed start leaves it
// untouched.
bool CSystem::init() {
    Logger::WriteLiteral(LogLevel::info, u"アプリケーションを開始します。");
    Logger::Write(LogLevel::info, NowText());
    Logger::WriteLiteral(LogLevel::info, u"エンジンを初期化します。");
    Logger::WriteLiteral(LogLevel::info, u"Pexil Engine version March 2016 (x86)");

    if (!PexilEngine::GetFileMonitor()->init()) return false;
    // Must come before the first IniBool and before the SIMD component, which registers its
    // settings with the configuration.
    PexilEngine::GetConfig()->load();
    // Started this early so that the picture can show, on its own thread, while the slower steps
    // below run. A missing setting means yes.
    if (IniBool(u"Window.bDisplaySplash", true)) PexilEngine::GetSplash()->start();
    PexilEngine::GetSIMD()->init();
    if (!PexilEngine::GetGDIPlus()->init()) return false;
    if (!PexilEngine::GetMF()->init()) {
        Logger::WriteLiteral(LogLevel::warning,
                             u"Media Foundation に対応していないため AAC / WMA オーディオファイルを読み込めません。");
        return false;
    }
    PexilEngine::GetMP3()->init();
    PexilEngine::GetFFT()->init();
    if (!PexilEngine::GetWindow()->init()) {
        Logger::WriteLiteral(LogLevel::error, u"ウィンドウの初期化でエラーが発生しました。");
        return false;
    }
    PexilEngine::GetClipboard()->init();
    PexilEngine::GetDialog()->init();
    PexilEngine::GetIME()->init();
    PexilEngine::GetDragdrop()->init();
    PexilEngine::GetCursor()->init();
    PexilEngine::GetProfiler()->init();
    PexilEngine::GetInput()->init();
    PexilEngine::GetKinectV1()->init();
    PexilEngine::GetKinectV2()->init();

    const bool ignoreSoundError = IniBool(u"Sound.bIgnoreError", false);
    // A sound failure ends start-up unless Sound.bIgnoreError is true; then it is logged and the
    // engine goes on.
    if (!PexilEngine::GetSound()->init()) {
        if (!ignoreSoundError) return false;
        Logger::WriteLiteral(LogLevel::warning, u"サウンドデバイスは使用できません。");
    }
    if (!PexilEngine::GetMediaPlayer()->init()) return false;
    if (!PexilEngine::GetGraphics()->init()) return false;
    if (!PexilEngine::GetFont()->init()) return false;
    if (!PexilEngine::GetGUI()->init()) return false;
    if (!PexilEngine::GetEffect()->init()) return false;

    // The frames run on the main thread: the window thread lets the rendering
    // context go, and the main thread's first frame takes it over.
    if (D3D11Device* device = PexilEngine::GetGraphics()->getDevice(); device && device->device()) {
        device->device()->ReleaseCurrentThread();
    }
    // Likewise the components: until the main thread claims them, handle
    // releases on every thread wait in the queue.
    HandleRelease::LeaveOwnerThread();

    // State 1 means initialised with no frame run yet; the first update moves it to 2.
    state_ = 1;
    Logger::WriteLiteral(LogLevel::info, u"エンジンの初期化が完了しました。");
    return true;
}

void CSystem::exit() { reportEvent(ExitRequested); }

void CSystem::reportEvent(int32_t events) {
    // Once an exit has been requested, later events add nothing: checkExit returns before its
    // clearing step, so the request stays set and each later check reports it again.
    if (g_exitEventWord.load() & ExitRequested) return;
    g_exitEventWord.fetch_or(events);
}

// Tells whether the frames should end. Events outside the exit mask are dropped; a tested one
// stays in the word. For example, with only EscapeKey in the mask, a word holding LeftClick alone
// is cleared and the frames go on, while LeftClick and EscapeKey together end them.
bool CSystem::checkExit() {
    int32_t word = g_exitEventWord.load();
    // Keeps the whole word, including bits that the mask ignores.
    lastExitEvent_ = word;
    // ExitRequested is added to the mask, so no mask can switch off an exit requested by code.
    const int32_t tested = word & (exitMask_ | ExitRequested);
    if (tested == 0) {
        // The hook runs between the load and the clear, where a test can report an event and see
        // that it survives.
        if (void (*hook)() = g_duringExitCheck.load()) hook();
        // Clear only what was seen: an event merged since the load stays for
        // the next check.
        g_exitEventWord.fetch_and(~word);
        return false;
    }
    for (const ExitText& e : kExitTexts) {
        if (tested & e.bit) {
            Logger::WriteLiteral(LogLevel::info, e.text);
            break;
        }
    }
    return true;
}

// Runs one frame boundary: finishes the frame drawn since the last call, checks for exit, then
// updates the components for the next. The argument is unused. Every false return skips the
// remaining steps, so their order decides what still happens in the last frame.
bool CSystem::update(bool) {
    // The thread that runs the frames owns the components: the handles other
    // threads dropped since the last frame are released here.
    HandleRelease::ClaimOwnerThread();
    HandleRelease::RunQueued();

    // Nothing has been drawn before the first call, so there is no frame to finish. Closing the
    // splash waits until its window is gone.
    if (state_ == 1) {
        PexilEngine::GetWindow()->show();
        PexilEngine::GetSplash()->close();
        state_ = 2;
    } else {
        // Overlay: the GUI windows, the cursor, then the debug text on top,
        // drawn with the 2D defaults into the 2D scene with the engine's own
        // shaders; the application's 2D state and cursor transform come back
        // afterwards.
        const RenderState2D saved2D = CaptureRenderState2D();
        const Mat3x2 savedCursorTransform = Mouse::GetTransform();
        ApplyRenderState2D(GetRenderState2DPreset(0));
        PexilEngine::GetRenderer2D()->beginOverlay();
        Mouse::SetTransform(Mat3x2::Identity());
        PexilEngine::GetGUI()->update();
        PexilEngine::GetGUI()->draw();
        PexilEngine::GetCursor()->draw();
        PexilEngine::GetApplicationUtility()->draw();
        ApplyRenderState2D(saved2D);
        Mouse::SetTransform(savedCursorTransform);

        // Comes after the overlay has been drawn and the application's state restored, and before
        // the picture is shown below.
        if (!PexilEngine::GetGraphics()->render()) return false;
        PexilEngine::GetProfiler()->resetFrameStatistics();
        if (PexilEngine::GetMediaPlayer()->isActive()) {
            // The player draws its newest picture over the frame and shows
            // it; the rest of the 13 ms is slept.
            const auto begin = std::chrono::steady_clock::now();
            PexilEngine::GetMediaPlayer()->presentLatest();
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin);
            // If showing the picture took 5 ms, this sleeps 8; if it took 20, the argument is -7,
            // which Sleep treats as 0.
            System::Sleep(13 - int32_t(spent.count()));
        } else if (!PexilEngine::GetGraphics()->present()) {
            return false;
        }
    }

    // Counted before the exit check, so the frame that ends the run is counted too.
    PexilEngine::GetProfiler()->countFrame();
    ++frameCount_;
    if (checkExit()) return false;

    PexilEngine::GetWebcam()->update();
    PexilEngine::GetFileMonitor()->update();
    PexilEngine::GetAsset()->update();
    if (!PexilEngine::GetWindow()->update()) return false;
    if (!PexilEngine::GetProfiler()->checkAssetChurn()) return false;
    // Clears for the drawing that the application does after this call returns.
    PexilEngine::GetGraphics()->clear();
    if (!PexilEngine::GetMediaPlayer()->update()) return false;
    PexilEngine::GetKinectV1()->update();
    PexilEngine::GetKinectV2()->update();
    PexilEngine::GetTobiiEyeX()->update();
    // The frame number already includes this frame. Running just before the sample lets the hook
    // prepare input for this very frame.
    if (g_beforeInputSample) g_beforeInputSample(frameCount_);
    PexilEngine::GetInput()->update();
    // The add-ons run last, after the input has been sampled, and their result decides whether the
    // frames go on.
    return PexilEngine::GetAddon()->update();
}

void CSystem::shutdown() {
    // Needed here as well because a run that ends before its first update has not closed the
    // splash; otherwise the call returns at once.
    PexilEngine::GetSplash()->close();
    PexilEngine::GetWindow()->destroy();
}

namespace SystemSeam {
void SetBeforeInputSample(std::function<void(uint32_t frame)> hook) { g_beforeInputSample = std::move(hook); }
void SetDuringExitCheck(void (*hook)()) { g_duringExitCheck.store(hook); }
}  // namespace SystemSeam

namespace System {
bool Update() { return PexilEngine::GetSystem()->update(false); }
void Sleep(int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
}
void Exit() { PexilEngine::GetSystem()->exit(); }
}  // namespace System

}  // namespace pex
