#include "core/ProgramEntry.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/CommandLine.hpp"
#include "core/FileSystem.hpp"
#include "core/Handle.hpp"
#include "core/Logger.hpp"
#include "core/LoggerComponent.hpp"
#include "core/MessageBox.hpp"
#include "core/Notifier.hpp"
#include "core/Splash.hpp"
#include "core/System.hpp"
#include "platform/process/Signals.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/MessageBox.hpp"
#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {

namespace {

constexpr char16_t kSeparator[] = u"<hr width=\"76%\">";
constexpr char16_t kInitErrorTitle[] = u"Pexil 初期化エラー";
// The longest the idle window thread sleeps between turns: what comes without
// waking it (a game pad plugged in, an input method's answer) waits no longer.
constexpr int32_t kIdleWaitMs = 100;

void SleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Test switch PEXIL_TEST_EXIT="close:N" or "escape:N": after N turns of the
// window loop the window thread feeds itself the close button, or a press of
// Esc, as a user would.
class ScriptedExit {
public:
    ScriptedExit() {
        const char* v = std::getenv("PEXIL_TEST_EXIT");
        if (!v) return;
        const char* colon = std::strchr(v, ':');
        if (!colon) return;
        const std::string what(v, colon);
        char* end = nullptr;
        const long turns = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end != '\0' || turns < 0 || turns > 1000000) return;
        if (what == "close") kind_ = 1;
        if (what == "escape") kind_ = 2;
        turns_ = turns;
    }
    bool active() const { return kind_ != 0; }
    void turn() {
        if (kind_ == 0) return;
        if (count_ == turns_) {
            if (kind_ == 1) {
                platform::Event e;
                e.kind = platform::EventKind::Close;
                platform::InjectEvent(e);
            } else {
                platform::InjectEvent(platform::KeyEvent(platform::EventKind::KeyDown, "Escape"));
            }
        } else if (kind_ == 2 && count_ == turns_ + 3) {
            platform::InjectEvent(platform::KeyEvent(platform::EventKind::KeyUp, "Escape"));
        }
        ++count_;
    }

private:
    int kind_ = 0;
    long turns_ = 0;
    long count_ = 0;
};

// Test switch PEXIL_TEST_KEYS="Z:100-101,X:200-210,PrintScreen:300-301": each
// entry presses a key (by its SDL name) for the input of the first frame and
// lets it go for the input of the second, as a user holding it would. The
// frames wait for the window thread to have handled the events of their
// number before they sample the input, so a slow machine sees the same keys
// in the same frames. Malformed entries and unknown names are ignored.
class ScriptedKeys {
public:
    ScriptedKeys() {
        const char* v = std::getenv("PEXIL_TEST_KEYS");
        if (!v) return;
        std::string_view rest(v);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            parse(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    bool active() const { return !presses_.empty(); }

    // Main thread, before frame `frame` samples its input: waits until the
    // window thread has handled every event up to that frame, or has left
    // its loop.
    void awaitFrame(uint32_t frame) {
        std::unique_lock lock(mutex_);
        if (closed_ || frame > lastUp_ || frame <= served_) return;
        wanted_ = frame;
        platform::WakeWindowThread();
        handled_.wait(lock, [&] { return closed_ || served_ >= frame; });
    }
    // Window thread, before it takes its messages: hands the window the
    // events of the frames asked for since the last turn. Their messages
    // are taken in the same turn, and `served` releases the frame after it.
    void inject() {
        long from = 0, to = 0;
        {
            std::lock_guard lock(mutex_);
            if (wanted_ <= served_ || injectedUpTo_ >= wanted_) return;
            from = injectedUpTo_ + 1;
            to = wanted_;
            injectedUpTo_ = wanted_;
        }
        using platform::EventKind;
        for (long frame = from; frame <= to; ++frame) {
            bool focusing = false;
            for (const Press& p : presses_) {
                if (frame == p.down && !focusing && !platform::InputState::Get().focused()) {
                    // Keys reach only the window with the focus: click into it first.
                    platform::Event focus;
                    focus.kind = EventKind::FocusGained;
                    platform::InjectEvent(focus);
                    focusing = true;
                }
                if (frame == p.down) platform::InjectEvent(platform::KeyEvent(EventKind::KeyDown, p.name.c_str()));
                if (frame == p.up) platform::InjectEvent(platform::KeyEvent(EventKind::KeyUp, p.name.c_str()));
            }
        }
    }
    void served() {
        {
            std::lock_guard lock(mutex_);
            if (served_ >= injectedUpTo_) return;
            served_ = injectedUpTo_;
        }
        handled_.notify_all();
    }
    // The window thread leaves its loop: no frame waits for it any more.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        handled_.notify_all();
    }

private:
    struct Press {
        std::string name;
        long down = 0, up = 0;
    };
    void parse(std::string_view entry) {
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos || colon == 0) return;
        const std::string name(entry.substr(0, colon));
        const std::string span(entry.substr(colon + 1));
        char* end = nullptr;
        const long down = std::strtol(span.c_str(), &end, 10);
        if (end == span.c_str() || *end != '-') return;
        const char* second = end + 1;
        const long up = std::strtol(second, &end, 10);
        if (end == second || *end != '\0') return;
        if (down < 1 || up <= down || up > 1000000) return;
        if (platform::ScancodeFromName(name.c_str()) == 0) return;
        presses_.push_back({name, down, up});
        lastUp_ = std::max(lastUp_, up);
    }

    std::vector<Press> presses_;
    long lastUp_ = -1;  // the last frame any key is let go; -1 without keys
    std::mutex mutex_;
    std::condition_variable handled_;
    long wanted_ = 0;        // the frame waiting for its events
    long injectedUpTo_ = 0;  // the events of frames up to this one are injected
    long served_ = 0;        // ... and handled
    bool closed_ = false;
};

// SIGTERM, SIGINT and SIGHUP end the run the orderly way whatever exit mask
// the application set: their handler (installed first thing in the process)
// only records the signal, and the window thread turns it into an exit
// request at its next turn. The handlers are ours for the run: installed
// before the window system, which then keeps its own out.
void LogStopSignal(int signal) {
    Logger::WriteLiteral(LogLevel::info, signal == SIGTERM  ? u"SIGTERM を受け取りました。アプリケーションを終了します。"
                                         : signal == SIGHUP ? u"SIGHUP を受け取りました。アプリケーションを終了します。"
                                                            : u"SIGINT を受け取りました。アプリケーションを終了します。");
}

// Once a signal has come: one log line and an exit request.
void StopSignalToExitRequest() {
    const int signal = platform::TakeStopSignal();
    if (signal == 0) return;
    LogStopSignal(signal);
    PexilEngine::GetSystem()->reportEvent(ExitRequested);
}

// Test switch PEXIL_TEST_RAISE_AT_START=TERM, INT or HUP: the program sends
// itself that signal as the very first thing of its run, before anything of
// the engine starts.
void RaiseScriptedSignal() {
    const char* v = std::getenv("PEXIL_TEST_RAISE_AT_START");
    if (!v) return;
    const std::string_view name(v);
    if (name == "TERM") raise(SIGTERM);
    if (name == "INT") raise(SIGINT);
    if (name == "HUP") raise(SIGHUP);
}

// A start-up failure's box. The text also goes to the log and, with it, to
// standard error: the user reads it there whether or not a box can show it.
// A stop signal closes the box; the run then ends as the failure does.
void ShowInitError(const char16_t* text) {
    Logger::Write(LogLevel::error, String(kInitErrorTitle) + u": " + text);
    ShowMessageBoxDirect(text, kInitErrorTitle, platform::MB_OK);
    if (const int signal = platform::TakeStopSignal()) LogStopSignal(signal);
}

void MainThreadProc(ApplicationEntry applicationMain, std::atomic<bool>* finished) {
    // The components are the main thread's from now on (handle releases).
    HandleRelease::ClaimOwnerThread();
    Logger::WriteMessage(LogLevel::info, 2);
    Logger::WriteRaw(kSeparator);
    applicationMain();
    finished->store(true);
    platform::WakeWindowThread();
}

// Takes up to 100 messages; false once the quit message is taken.
bool PumpMessages() {
    for (int i = 0; i < 100; ++i) {
        platform::WindowMessage m;
        if (!platform::PeekWindowMessage(m)) break;
        if (m.message == platform::WM_QUIT) return false;
        platform::TranslateWindowMessage(m);
        platform::DispatchWindowMessage(m);
    }
    return true;
}

}  // namespace

void ApplyWorkingDirectoryRule(const Array<String>& arguments) {
    if (arguments.size() != 2 || !FileSystem::Exists(arguments[1])) return;
    const FilePath folder = FileSystem::ParentPath(FileSystem::ModulePath());
    if (folder.empty()) return;
    [[maybe_unused]] const int ignored = chdir(FileSystem::ToNative(folder).c_str());
}

void DrainWindowMessages() {
    PexilEngine::GetSystem()->shutdown();
    Logger::WriteLiteral(LogLevel::info, u"ウィンドウメッセージの終了を待機中です。");
    for (int turn = 0; turn < 16; ++turn) {
        platform::WindowMessage m;
        if (platform::PeekWindowMessage(m)) {
            if (m.message == platform::WM_QUIT) break;
            platform::TranslateWindowMessage(m);
            platform::DispatchWindowMessage(m);
        }
        Logger::WriteLiteral(LogLevel::info, u".");
    }
    Logger::WriteLiteral(LogLevel::info, u"ウィンドウ表示を終了しました。");
}

void PrepareProcess() { platform::PrepareProcess(); }

int RunEngine(int argc, char** argv, ApplicationEntry applicationMain) {
    RaiseScriptedSignal();
    PrepareProcess();
    // Text conversion does not depend on the locale; numbers keep the "C" rules.
    // Set first: the window system's input method follows it.
    std::setlocale(LC_ALL, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
    platform::PrepareWindowSystem();
    platform::SetWindowThread();
    CommandLine::SetProcessArguments(argc, argv);

    std::optional<PexilEngine> engine;
    engine.emplace();
    ApplyWorkingDirectoryRule(PexilEngine::GetCommandLine()->getArguments());

    if (!PexilEngine::GetLogger()->init()) {
        engine.reset();
        platform::ShutdownWindowSystem();
        return -1;
    }

    if (!PexilEngine::GetSystem()->init()) {
        // Above the window, so the box is not hidden behind it.
        platform::SetMainWindowTopmost();
        PexilEngine::GetSplash()->close();
        Logger::WriteLiteral(LogLevel::error, u"エンジンの初期化に失敗したため、アプリケーションを終了します。");
        SleepMs(50);
        ShowInitError(u"エンジンの初期化に失敗しました。詳細は生成されたログファイルを確認してください。");
        engine.reset();
        platform::ShutdownWindowSystem();
        return -1;
    }

    ScriptedKeys scriptedKeys;
    if (scriptedKeys.active())
        SystemSeam::SetBeforeInputSample([&scriptedKeys](uint32_t frame) { scriptedKeys.awaitFrame(frame); });
    std::atomic<bool> finished{false};
    std::thread mainThread;
    try {
        mainThread = std::thread(MainThreadProc, applicationMain, &finished);
    } catch (const std::system_error&) {
        constexpr char16_t text[] = u"メインスレッドの作成に失敗したため、アプリケーションを終了します。";
        PexilEngine::GetSplash()->close();
        Logger::WriteLiteral(LogLevel::error, text);
        ShowInitError(text);
        SystemSeam::SetBeforeInputSample(nullptr);
        engine.reset();
        platform::ShutdownWindowSystem();
        return -1;
    }

    ScriptedExit scriptedExit;
    for (;;) {
        ServiceWindowRequest();
        platform::RunQueuedWindowWork();
        if (finished.load()) break;
        StopSignalToExitRequest();
        scriptedKeys.inject();
        const bool quit = !PumpMessages();
        platform::RefreshWindowSnapshot();
        scriptedKeys.served();
        if (quit) break;
        scriptedExit.turn();
        // The scripted exit counts turns, which keep their 1 ms then.
        if (scriptedExit.active())
            SleepMs(1);
        else
            platform::WaitForWindowMessages(kIdleWaitMs);
    }
    scriptedKeys.close();
    // A quit message may end the loop while the application still runs: keep
    // serving its requests until it ends, so the engine never goes from under it.
    while (!finished.load()) {
        ServiceWindowRequest();
        platform::RunQueuedWindowWork();
        SleepMs(1);
    }
    mainThread.join();
    SystemSeam::SetBeforeInputSample(nullptr);

    Logger::WriteRaw(kSeparator);
    Logger::WriteMessage(LogLevel::info, 3);
    DrainWindowMessages();
    engine.reset();
    platform::ShutdownWindowSystem();
    return 0;
}

}  // namespace pex
