#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "graphics/NullGraphics.hpp"
#include "audio/StandIns.hpp"
#include "core/Addon.hpp"
#include "core/Asset.hpp"
#include "core/Config.hpp"
#include "core/Splash.hpp"
#include "core/FileMonitor.hpp"
#include "core/Input.hpp"
#include "core/Window.hpp"
#include "core/System.hpp"
#include "graphics/Cursor.hpp"
#include "graphics/DebugText.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Graphics.hpp"
#include "image/GDIPlus.hpp"
#include "sensors/StandIns.hpp"
#include "audio/StubSound.hpp"

namespace pex {
namespace {

struct ExitCase {
    int32_t word;
    int32_t mask;
    bool exits;
    const char16_t* text;  // null: nothing logged
    int32_t wordAfter;
};

TEST(SystemExit, CheckTable) {
    const ExitCase cases[] = {
        {EscapeKey | AnyKey, 3, true, u"System::Update() : ExitEvent EscapeKey", EscapeKey | AnyKey},
        {LeftClick, 3, false, nullptr, 0},
        {CloseButton | EscapeKey | AnyKey, 3, true, u"System::Update() : ExitEvent CloseButton",
         CloseButton | EscapeKey | AnyKey},
        {ExitRequested, 3, true, u"System::Update() : ExitEvent System::Exit() called", ExitRequested},
        {ExitRequested | CloseButton, 3, true, u"System::Update() : ExitEvent CloseButton",
         ExitRequested | CloseButton},
        {LeftClick | Unfocus, LeftClick | Unfocus, true, u"System::Update() : ExitEvent LeftClick",
         LeftClick | Unfocus},
        {AnyKey, AnyKey, true, u"System::Update() : ExitEvent AnyKey", AnyKey},
        {Unfocus | RightClick, Unfocus, true, u"System::Update() : ExitEvent Unfocus", Unfocus | RightClick},
        {0, 3, false, nullptr, 0},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        CSystem system;
        system.setExitEvent(c.mask);
        g_exitEventWord = c.word;
        EXPECT_EQ(system.checkExit(), c.exits) << c.word;
        EXPECT_EQ(system.getLastExitEvent(), c.word);
        EXPECT_EQ(g_exitEventWord.load(), c.wordAfter) << c.word;
        if (c.text) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.contains(LogLevel::info, c.text));
            // The exit stays: every later check ends too.
            EXPECT_TRUE(system.checkExit());
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
    g_exitEventWord = 0;
}

TEST(SystemExit, ReportsAfterExitRequestedChangeNothing) {
    CSystem system;
    g_exitEventWord = 0;
    system.exit();
    system.reportEvent(CloseButton);
    EXPECT_EQ(g_exitEventWord.load(), ExitRequested);
    g_exitEventWord = 0;
}

// An event merged while a check runs must be seen by a later check.
TEST(SystemExit, NoMaskedEventIsLostToAConcurrentCheck) {
    for (int round = 0; round < 200; ++round) {
        CSystem system;
        g_exitEventWord = 0;
        std::atomic<bool> go{false}, stop{false};
        std::thread noise([&] {
            while (!stop) system.reportEvent(LeftClick);  // unmasked: cleared by every check
        });
        std::thread reporter([&] {
            while (!go) {
            }
            for (int i = 0; i < round; ++i) std::this_thread::yield();
            system.reportEvent(EscapeKey | AnyKey);
        });
        go = true;
        bool exited = false;
        for (int i = 0; i < 1000000 && !exited; ++i) exited = system.checkExit();
        reporter.join();
        if (!exited) exited = system.checkExit();
        stop = true;
        noise.join();
        ASSERT_TRUE(exited) << "round " << round;
    }
    g_exitEventWord = 0;
}

// Recording stand-ins for the components the frame touches.
std::vector<std::string> g_calls;
bool g_soundInitResult = true;
bool g_renderResult = true;
bool g_mediaActive = false;

#define RECORD(name) g_calls.push_back(name)

struct RecWindow : CWindow {
    bool init() override { return RECORD("Window.init"), true; }
    void show() override { RECORD("Window.show"); }
    bool update() override { return RECORD("Window.update"), true; }
    void destroy() override { RECORD("Window.destroy"); }
};
struct RecGraphics : test::NullGraphics {
    bool init() override { return RECORD("Graphics.init"), true; }
    bool render() override { return RECORD("Graphics.render"), g_renderResult; }
    bool present() override { return RECORD("Graphics.present"), true; }
    void clear() override { RECORD("Graphics.clear"); }
};
struct RecSplash : IPexilSplash {
    void start() override { RECORD("Splash.start"); }
    void close() override { RECORD("Splash.close"); }
};
struct RecGUI : IPexilGUI {
    bool init() override { return RECORD("GUI.init"), true; }
    void update() override { RECORD("GUI.update"); }
    void draw() override { RECORD("GUI.draw"); }
    void release(uint32_t id) override { RECORD("GUI.release " + std::to_string(id)); }
};
struct RecCursor : IPexilCursor {
    bool init() override { return RECORD("Cursor.init"), true; }
    void draw() override { RECORD("Cursor.draw"); }
    void applyStyle() override {}
};
struct RecUtility : IPexilApplicationUtility {
    void draw() override { RECORD("Utility.draw"); }
};
struct RecMedia : IPexilMediaPlayer {
    bool init() override { return RECORD("Media.init"), true; }
    bool isActive() override { return g_mediaActive; }
    bool update() override { return RECORD("Media.update"), true; }
    void onPlayerEvent(uint64_t) override {}
};
struct RecWebcam : IPexilWebcam {
    void update() override { RECORD("Webcam.update"); }
};
struct RecFileMonitor : IPexilFileMonitor {
    bool init() override { return RECORD("FileMonitor.init"), true; }
    void update() override { RECORD("FileMonitor.update"); }
    uint32_t create(const FilePath&) override { return 0; }
    void release(uint32_t) override {}
    bool isChanged(uint32_t) override { return false; }
    FileAction retrieve(uint32_t) override { return FileAction::None; }
    FilePath path(uint32_t) override { return FilePath(); }
};
struct RecAsset : IPexilAsset {
    void update() override { RECORD("Asset.update"); }
    bool registerAsset(const String&, const String&, std::unique_ptr<IAsset>, bool) override { return false; }
    IAsset* get(const String&, const String&) override { return nullptr; }
    bool isRegistered(const String&, const String&) override { return false; }
    bool preload(const String&, const String&) override { return false; }
    bool preloadByTag(const String&, const String&) override { return false; }
    bool preloadGroup(const String&) override { return false; }
    bool release(const String&, const String&) override { return false; }
    bool releaseByTag(const String&, const String&) override { return false; }
    bool releaseGroup(const String&) override { return false; }
    void unregister(const String&, const String&) override {}
    void unregisterByTag(const String&, const String&) override {}
    void unregisterGroup(const String&) override {}
};
struct RecInput : CInput {
    bool init() override { return RECORD("Input.init"), true; }
    void update() override { RECORD("Input.update"); }
};
struct RecTobii : IPexilTobiiEyeX {
    void update() override { RECORD("Tobii.update"); }
};
struct RecAddon : IPexilAddon {
    bool update() override { return RECORD("Addon.update"), true; }
    bool registerAddon(std::shared_ptr<IAddon>) override { return false; }
    void unregister(const String&) override {}
    bool isRegistered(const String&) override { return false; }
    IAddon* get(const String&) override { return nullptr; }
};
struct RecSound : test::StubSound {
    bool init() override { return RECORD("Sound.init"), g_soundInitResult; }
};
struct RecGDIPlus : IPexilGDIPlus {
    bool init() override { return RECORD("GDIPlus.init"), true; }
    Image decode(IReader&) override { return {}; }
    bool saveGIF(const FilePath&, const Image&) override { return false; }
    bool encodeGIF(IWriter&, const Image&) override { return false; }
    bool saveTIFF(const FilePath&, const Image&) override { return false; }
    bool encodeTIFF(IWriter&, const Image&) override { return false; }
    Array<Image> loadFrames(const String&) override { return {}; }
};

class SystemFrame : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_soundInitResult = true;
        g_renderResult = true;
        g_mediaActive = false;
        g_exitEventWord = 0;
        using F = EngineSeam::Factory;
        EngineSeam::SetFactory(17, F([]() -> IPexilComponent* { return new RecWindow; }));
        EngineSeam::SetFactory(31, F([]() -> IPexilComponent* { return new RecGraphics; }));
        EngineSeam::SetFactory(4, F([]() -> IPexilComponent* { return new RecSplash; }));
        EngineSeam::SetFactory(38, F([]() -> IPexilComponent* { return new RecGUI; }));
        EngineSeam::SetFactory(39, F([]() -> IPexilComponent* { return new RecCursor; }));
        EngineSeam::SetFactory(49, F([]() -> IPexilComponent* { return new RecUtility; }));
        EngineSeam::SetFactory(30, F([]() -> IPexilComponent* { return new RecMedia; }));
        EngineSeam::SetFactory(40, F([]() -> IPexilComponent* { return new RecWebcam; }));
        EngineSeam::SetFactory(5, F([]() -> IPexilComponent* { return new RecFileMonitor; }));
        EngineSeam::SetFactory(48, F([]() -> IPexilComponent* { return new RecAsset; }));
        EngineSeam::SetFactory(25, F([]() -> IPexilComponent* { return new RecInput; }));
        EngineSeam::SetFactory(28, F([]() -> IPexilComponent* { return new RecTobii; }));
        EngineSeam::SetFactory(50, F([]() -> IPexilComponent* { return new RecAddon; }));
        EngineSeam::SetFactory(29, F([]() -> IPexilComponent* { return new RecSound; }));
        EngineSeam::SetFactory(7, F([]() -> IPexilComponent* { return new RecGDIPlus; }));
        // Start-up reads Engine/config.ini relative to the working directory.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        for (int32_t s = 0; s < kComponentCount; ++s) EngineSeam::SetFactory(s, nullptr);
        g_exitEventWord = 0;
    }
    void writeIni(const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "Engine");
        std::ofstream(dir_.path() / "Engine" / "config.ini") << text;
    }
    test::TempDir dir_;
};

TEST_F(SystemFrame, InitStartsComponentsInOrderAndLogs) {
    test::LogCapture log;
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    const std::vector<std::string> expected = {"FileMonitor.init", "Splash.start", "GDIPlus.init", "Window.init",
                                               "Cursor.init",      "Input.init",   "Sound.init",   "Media.init",
                                               "Graphics.init",    "GUI.init"};
    EXPECT_EQ(g_calls, expected);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, u"アプリケーションを開始します。");
    EXPECT_TRUE(std::regex_match(CharacterSet::ToUTF8(lines[1].text),
                                 std::regex(R"(\d{4}/\d{1,2}/\d{1,2} \d\d:\d\d:\d\d)")))
        << CharacterSet::ToUTF8(lines[1].text);
    EXPECT_EQ(lines[2].text, u"エンジンを初期化します。");
    EXPECT_EQ(lines[3].text, u"Pexil Engine version March 2016 (x86)");
    EXPECT_EQ(lines.back().text, u"エンジンの初期化が完了しました。");
}

TEST_F(SystemFrame, SoundFailureEndsStartUpUnlessIgnored) {
    g_soundInitResult = false;
    {
        PexilEngine engine;
        EXPECT_FALSE(PexilEngine::GetSystem()->init());
        EXPECT_EQ(g_calls.back(), "Sound.init");
    }
    writeIni("[Window]\nbDisplaySplash = false\n[Sound]\nbIgnoreError = TRUE\n");
    g_calls.clear();
    test::LogCapture log;
    PexilEngine engine;
    EXPECT_TRUE(PexilEngine::GetSystem()->init());
    EXPECT_TRUE(log.contains(LogLevel::warning, u"サウンドデバイスは使用できません。"));
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Splash.start"), 0);
}

TEST_F(SystemFrame, FirstUpdateShowsTheWindowAndDrawsNothing) {
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    g_calls.clear();
    EXPECT_TRUE(System::Update());
    const std::vector<std::string> first = {"Window.show",  "Splash.close", "Webcam.update", "FileMonitor.update",
                                            "Asset.update", "Window.update", "Graphics.clear", "Media.update",
                                            "Tobii.update", "Input.update",  "Addon.update"};
    EXPECT_EQ(g_calls, first);
    EXPECT_EQ(PexilEngine::GetSystem()->getFrameCount(), 1u);

    g_calls.clear();
    EXPECT_TRUE(System::Update());
    const std::vector<std::string> later = {"GUI.update",   "GUI.draw",       "Cursor.draw",   "Utility.draw",
                                            "Graphics.render", "Graphics.present", "Webcam.update",
                                            "FileMonitor.update", "Asset.update", "Window.update",
                                            "Graphics.clear", "Media.update", "Tobii.update", "Input.update",
                                            "Addon.update"};
    EXPECT_EQ(g_calls, later);
    EXPECT_EQ(PexilEngine::GetSystem()->getFrameCount(), 2u);
}

TEST_F(SystemFrame, FailuresAndExitsSkipTheRestOfTheFrame) {
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    ASSERT_TRUE(System::Update());

    g_calls.clear();
    g_mediaActive = true;  // a video fills the window: no present
    EXPECT_TRUE(System::Update());
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Graphics.present"), 0);
    g_mediaActive = false;

    g_calls.clear();
    g_renderResult = false;
    EXPECT_FALSE(System::Update());
    EXPECT_EQ(g_calls.back(), "Graphics.render");
    g_renderResult = true;

    g_calls.clear();
    System::Exit();
    EXPECT_FALSE(System::Update());
    EXPECT_EQ(g_calls.back(), "Graphics.present");  // the exit check comes right after the frame count
}

TEST_F(SystemFrame, FramesCarryOutTheHandleReleasesOfOtherThreads) {
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    // Start-up hands the components on: until a thread runs a frame, every
    // release waits, the start-up thread's own too.
    auto own = MakeHandle<GUI::Handle>(3);
    auto other = MakeHandle<GUI::Handle>(4);
    own.reset();
    std::thread([&] { other.reset(); }).join();
    g_calls.clear();
    ASSERT_TRUE(System::Update());
    ASSERT_GE(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "GUI.release 3");
    EXPECT_EQ(g_calls[1], "GUI.release 4");

    // The frame thread owns them now: its releases are carried out at once,
    // another thread's at the start of the next frame, before the GUI pass.
    g_calls.clear();
    MakeHandle<GUI::Handle>(5).reset();
    EXPECT_EQ(g_calls, std::vector<std::string>{"GUI.release 5"});
    std::thread([] { MakeHandle<GUI::Handle>(6).reset(); }).join();
    EXPECT_EQ(g_calls.size(), 1u);
    ASSERT_TRUE(System::Update());
    ASSERT_GE(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[1], "GUI.release 6");
    EXPECT_EQ(g_calls[2], "GUI.update");
}

}  // namespace
}  // namespace pex
