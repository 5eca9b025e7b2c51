/*
 * Tests the engine's exit events, start-up and frame loop. The exit tests write to the shared word
 * g_exitEventWord and look at what a check returns, logs and leaves behind. The frame tests
 * replace most components with recorders that append their names to g_calls, then run init() and
 * Update() and compare the recorded order. g_failing makes one named step fail, which shows where
 * start-up or a frame stops. These globals outlive a test, so the SystemFrame fixture resets them
 * before its factories are installed, and a test clears g_calls between phases to look at one
 * phase alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "StubProfiler.hpp"
#include "graphics/NullGraphics.hpp"
#include "graphics/OverlayTestUtil.hpp"
#include "audio/StubMediaPlayer.hpp"
#include "core/Addon.hpp"
#include "core/Asset.hpp"
#include "core/Config.hpp"
#include "core/Effect.hpp"
#include "core/Splash.hpp"
#include "core/FileMonitor.hpp"
#include "core/Input.hpp"
#include "core/Mouse.hpp"
#include "core/Window.hpp"
#include "graphics/Renderer2D.hpp"
#include "core/System.hpp"
#include "graphics/Cursor.hpp"
#include "graphics/DebugText.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Graphics.hpp"
#include "image/GDIPlus.hpp"
#include "audio/StubSound.hpp"
#include "sensors/TobiiEyeX.hpp"
#include "sensors/Webcam.hpp"

namespace pex {
namespace {

// One row of the exit table: the event word before the check, the mask of events that may end the
// program, and the expected result, log text and remaining word.
struct ExitCase {
    int32_t word;
    int32_t mask;
    bool exits;
    const char16_t* text;  // null: nothing logged
    // An exit leaves the word as it was, unmasked bits included; a check without an exit clears it
    // to 0.
    int32_t wordAfter;
};

TEST(SystemExit, CheckTable) {
    // When several bits are set one name is logged: CloseButton wins over EscapeKey and over
    // ExitRequested, and EscapeKey wins over AnyKey. Bits outside the mask are not named: Unfocus
    // | RightClick with mask Unfocus logs Unfocus.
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
        // A capture per row, so the line counts below belong to this row alone.
        test::LogCapture log;
        CSystem system;
        system.setExitEvent(c.mask);
        // Stored directly rather than through reportEvent(), which would not merge CloseButton
        // into a word that already holds ExitRequested.
        g_exitEventWord = c.word;
        EXPECT_EQ(system.checkExit(), c.exits) << c.word;
        // The last event is the whole word the check read, even without an exit: the LeftClick row
        // gives LeftClick here while the word itself is already back to 0.
        EXPECT_EQ(system.getLastExitEvent(), c.word);
        EXPECT_EQ(g_exitEventWord.load(), c.wordAfter) << c.word;
        if (c.text) {
            // One line, however many bits are set. This has to be counted before the second
            // checkExit() below, which could log again.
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
    // Once exit() has set the word, a later report is dropped instead of merged, so the result is
    // exactly ExitRequested and not ExitRequested | CloseButton.
    system.exit();
    system.reportEvent(CloseButton);
    EXPECT_EQ(g_exitEventWord.load(), ExitRequested);
    g_exitEventWord = 0;
}

// An event merged while a check runs must be seen by a later check: the
// window thread reports Esc just as the frame's check has read the word
// (holding only an unmasked click) and is about to clear it.
void ReportEscapeOnce() {
    // The hook removes itself first, so it fires in one check only and the second check of the
    // test runs undisturbed.
    SystemSeam::SetDuringExitCheck(nullptr);
    g_exitEventWord.fetch_or(EscapeKey | AnyKey);
}

TEST(SystemExit, NoMaskedEventIsLostToAConcurrentCheck) {
    // The default mask is used on purpose: the test relies on it leaving out LeftClick and letting
    // the Esc report end the program.
    CSystem system;
    g_exitEventWord = 0;
    system.reportEvent(LeftClick);  // unmasked: cleared by the check
    // The hook runs inside checkExit(), between reading and clearing the word, so the race happens
    // the same way in each run and needs no second thread.
    SystemSeam::SetDuringExitCheck(ReportEscapeOnce);
    const bool first = system.checkExit();
    SystemSeam::SetDuringExitCheck(nullptr);
    EXPECT_FALSE(first);
    EXPECT_TRUE(system.checkExit()) << "the Esc reported during the first check is lost";
    // LeftClick is gone but both Esc bits are still there: the first check may clear only a word
    // that still equals what it read. Storing a plain 0 would wipe out the Esc.
    EXPECT_EQ(system.getLastExitEvent(), EscapeKey | AnyKey);
    g_exitEventWord = 0;
}

// Recording stand-ins for the components the frame touches. Each operation
// with a result records its name and fails when it is the step g_failing names.
std::vector<std::string> g_calls;
// Empty means that no step fails. The name must match the string passed to Step() exactly, and it
// stays in force until it is cleared.
std::string g_failing;
// Returned by RecMedia::isActive(); while true, the frame is expected to go out through the media
// player instead of Graphics.present.
bool g_mediaActive = false;

// The 2D state and cursor transform the GUI and the cursor found when they drew.
struct OverlayView {
    RenderState2D state;
    Mat3x2 cursorTransform;
};
std::vector<OverlayView> g_overlayViews;
// Has to look during the draw call itself, because after Update() returns the application's own
// state is back in place and the overlay state can no longer be seen.
void SeeOverlay() { g_overlayViews.push_back({CaptureRenderState2D(), Mouse::GetTransform()}); }

// Expands to an expression without a semicolon, so it also works before a comma, as in "return
// RECORD(...), true;".
#define RECORD(name) g_calls.push_back(name)
// Records before it decides, so a failing step is itself the last entry in g_calls. The tests
// depend on this when they compare g_calls.back() with the step that failed.
bool Step(const char* name) {
    g_calls.push_back(name);
    return g_failing != name;
}

// Derives from the real window class and replaces just the four calls that start-up, the frame and
// shutdown make visible; init and update can be made to fail, show and destroy have no result.
struct RecWindow : CWindow {
    bool init() override { return Step("Window.init"); }
    void show() override { RECORD("Window.show"); }
    bool update() override { return Step("Window.update"); }
    void destroy() override { RECORD("Window.destroy"); }
};
struct RecGraphics : test::NullGraphics {
    bool init() override { return Step("Graphics.init"); }
    bool render() override { return Step("Graphics.render"); }
    bool present() override { return Step("Graphics.present"); }
    void clear() override { RECORD("Graphics.clear"); }
};
struct RecSplash : IPexilSplash {
    void start() override { RECORD("Splash.start"); }
    void close() override { RECORD("Splash.close"); }
};
struct RecGUI : IPexilGUI {
    bool init() override { return Step("GUI.init"); }
    void update() override { RECORD("GUI.update"); }
    void draw() override {
        RECORD("GUI.draw");
        SeeOverlay();
    }
    // The id is part of the entry, so a test can tell which handle was released and in what order.
    void release(uint32_t id) override { RECORD("GUI.release " + std::to_string(id)); }
};
struct RecCursor : IPexilCursor {
    bool init() override { return Step("Cursor.init"); }
    void draw() override {
        RECORD("Cursor.draw");
        SeeOverlay();
    }
    void applyStyle() override {}
};
struct RecUtility : IPexilApplicationUtility {
    void draw() override { RECORD("Utility.draw"); }
};
struct RecMedia : test::NullMediaPlayer {
    bool init() override { return Step("Media.init"); }
    // Not recorded, so the expected call lists do not depend on how often the frame asks.
    bool isActive() override { return g_mediaActive; }
    bool update() override { return Step("Media.update"); }
    void onPlayerEvent(uint64_t) override {}
    void presentLatest() override { RECORD("Media.presentLatest"); }
};
struct RecWebcam : CWebcam {
    void update() override { RECORD("Webcam.update"); }
};
// Only init and update are recorded. The remaining overrides exist because the interface needs
// them; they give empty answers and leave no trace in g_calls. The other recorders below follow
// the same pattern.
struct RecFileMonitor : IPexilFileMonitor {
    bool init() override { return Step("FileMonitor.init"); }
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
    bool init() override { return Step("Input.init"); }
    void update() override { RECORD("Input.update"); }
};
struct RecTobii : CTobiiEyeX {
    void update() override { RECORD("Tobii.update"); }
};
struct RecAddon : IPexilAddon {
    // Recorded without Step(), so g_failing cannot make this one fail. It is the last call of a
    // complete frame, which the failure tests use as their sign that a frame ran through.
    bool update() override { return RECORD("Addon.update"), true; }
    bool registerAddon(std::shared_ptr<IAddon>) override { return false; }
    void unregister(const String&) override {}
    bool isRegistered(const String&) override { return false; }
    IAddon* get(const String&) override { return nullptr; }
};
struct RecSound : test::StubSound {
    bool init() override { return Step("Sound.init"); }
};
struct RecGDIPlus : IPexilGDIPlus {
    bool init() override { return Step("GDIPlus.init"); }
    Image decode(IReader&) override { return {}; }
    bool saveGIF(const FilePath&, const Image&) override { return false; }
    bool encodeGIF(IWriter&, const Image&) override { return false; }
    bool saveTIFF(const FilePath&, const Image&) override { return false; }
    bool encodeTIFF(IWriter&, const Image&) override { return false; }
    Array<Image> loadFrames(const String&) override { return {}; }
};
struct RecMF : IPexilMF {
    bool init() override { return Step("MF.init"); }
    Optional<AudioProperty> getAudioProperty(const FilePath&) override { return none; }
    bool canEncode(AudioFormat) override { return false; }
    DecodedSamples decodeSamples(IReader&) override { return {}; }
    DecodedSamples decodeFileSamples(const FilePath&) override { return {}; }
    bool encode(const FilePath&, const Wave&, AudioFormat, int32_t, int32_t) override { return false; }
    bool getFunctionTable(MFFunctionTable*) const override { return false; }
};
struct RecFont : test::FakeFont {
    bool init() override { return Step("Font.init"); }
};
struct RecEffect : IPexilEffect {
    bool init() override { return Step("Effect.init"); }
    uint32_t create() override { return 0; }
    void release(uint32_t) override {}
    void add(uint32_t, std::unique_ptr<IEffect>) override {}
    void pause(uint32_t) override {}
    void resume(uint32_t) override {}
    bool isPaused(uint32_t) override { return false; }
    int32_t count(uint32_t) override { return 0; }
    double getSpeed(uint32_t) override { return 1; }
    void setSpeed(uint32_t, double) override {}
    void update(uint32_t) override {}
    void clear(uint32_t) override {}
};
struct RecProfiler : test::StubProfiler {
    // The one profiler call the frame tests can make fail; it runs between Window.update and
    // Graphics.clear.
    bool checkAssetChurn() override { return Step("Profiler.checkAssetChurn"); }
};

// Not installed by the fixture but only by the one test that looks at beginOverlay, in slot 35.
// The expected lists of the other tests therefore contain no Renderer2D entries.
struct RecRenderer2D : IPexilRenderer2D {
    bool init() override { return RECORD("Renderer2D.init"), true; }
    bool isEmpty() override { return false; }
    void flush() override {}
    void resetCommands() override {}
    void addTexturedRect(const Texture&, const FloatRect&, const FloatRect&, const Color&) override {}
    void addTexturedVertices(const Optional<Texture>&, const VertexList2D&, const Optional<Vec2>&,
                             const Optional<Color>&) override {}
    void beginOverlay() override { RECORD("Renderer2D.beginOverlay"); }
};

// Builds the surroundings for a start-up: recorders in 19 component slots, clean globals and an
// empty temporary working directory. The test body creates the PexilEngine itself, after SetUp, so
// the factories are in place before the engine exists.
class SystemFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests leave values behind, for example "Sound.init" or "Input.init" in g_failing.
        // Without this reset the next test in the same process would see its own start-up
        // disturbed.
        g_calls.clear();
        g_failing.clear();
        g_mediaActive = false;
        g_overlayViews.clear();
        g_exitEventWord = 0;
        using F = EngineSeam::Factory;
        // The number is the component's slot in the engine and has to agree with the engine's own
        // numbering. A factory makes a new object per call, so a test that builds several engines
        // gets fresh recorders for each.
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
        EngineSeam::SetFactory(11, F([]() -> IPexilComponent* { return new RecMF; }));
        EngineSeam::SetFactory(37, F([]() -> IPexilComponent* { return new RecFont; }));
        EngineSeam::SetFactory(47, F([]() -> IPexilComponent* { return new RecEffect; }));
        EngineSeam::SetFactory(23, F([]() -> IPexilComponent* { return new RecProfiler; }));
        // Start-up reads Engine/config.ini relative to the working directory.
        ASSERT_TRUE(cwd_.entered());
    }
    void TearDown() override {
        // Runs over all slots rather than the ones set above, so it also takes out the slot 35
        // factory that a single test adds.
        for (int32_t s = 0; s < kComponentCount; ++s) EngineSeam::SetFactory(s, nullptr);
        g_exitEventWord = 0;
    }
    // Must be called before init(), which reads the file. The stream is a temporary that closes at
    // the end of its statement, so the text is on disk by the time this returns.
    void writeIni(const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "Engine");
        std::ofstream(dir_.path() / "Engine" / "config.ini") << text;
    }
    // Has to stay above cwd_, whose initializer uses it: members are built in declaration order.
    // They are destroyed in reverse, so cwd_ ends while the directory object still exists.
    test::TempDir dir_;
    test::ScopedWorkingDirectory cwd_{dir_.path()};
};

TEST_F(SystemFrame, InitStartsComponentsInOrderAndLogs) {
    test::LogCapture log;
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    const std::vector<std::string> expected = {"FileMonitor.init", "Splash.start",  "GDIPlus.init", "MF.init",
                                               "Window.init",      "Cursor.init",   "Input.init",   "Sound.init",
                                               "Media.init",       "Graphics.init", "Font.init",    "GUI.init",
                                               "Effect.init"};
    // Compares the complete list, so an additional, missing or swapped start-up call fails the
    // test.
    EXPECT_EQ(g_calls, expected);
    const auto lines = log.lines();
    // Other lines may appear between the fourth and the last, so the opening lines are checked by
    // index and the closing one through back().
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, u"アプリケーションを開始します。");
    // Month and day may have one digit, while the time parts need two: "2016/3/5 09:04:07"
    // matches, "2016/3/5 9:04:07" does not. The conversion to UTF-8 is there because std::regex
    // works on char.
    EXPECT_TRUE(std::regex_match(CharacterSet::ToUTF8(lines[1].text),
                                 std::regex(R"(\d{4}/\d{1,2}/\d{1,2} \d\d:\d\d:\d\d)")))
        << CharacterSet::ToUTF8(lines[1].text);
    EXPECT_EQ(lines[2].text, u"エンジンを初期化します。");
    EXPECT_EQ(lines[3].text, u"Pexil Engine version March 2016 (x86)");
    EXPECT_EQ(lines.back().text, u"エンジンの初期化が完了しました。");
}

TEST_F(SystemFrame, SoundFailureEndsStartUpUnlessIgnored) {
    g_failing = "Sound.init";
    {
        // The inner scope destroys this engine before the second one is built.
        PexilEngine engine;
        EXPECT_FALSE(PexilEngine::GetSystem()->init());
        EXPECT_EQ(g_calls.back(), "Sound.init");
    }
    // g_failing still names Sound.init, so the device fails again and only the setting lets
    // start-up go on. The upper-case TRUE checks that the value is read regardless of case; the
    // splash setting is proved by the count of 0 at the end.
    writeIni("[Window]\nbDisplaySplash = false\n[Sound]\nbIgnoreError = TRUE\n");
    g_calls.clear();
    test::LogCapture log;
    PexilEngine engine;
    EXPECT_TRUE(PexilEngine::GetSystem()->init());
    EXPECT_TRUE(log.contains(LogLevel::warning, u"サウンドデバイスは使用できません。"));
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Splash.start"), 0);
}

// Every step whose result start-up tests ends it at once: nothing after the
// failing step runs. A failing step whose result is not tested changes nothing.
TEST_F(SystemFrame, EachTestedStartUpStepStopsTheStartUp) {
    struct Case {
        const char* step;
        bool stops;
        const char16_t* line;  // the system's own line about it, if any
    };
    // Ten steps stop start-up. Cursor.init and Input.init may fail without effect, so for them
    // init() still returns true.
    const Case cases[] = {
        {"FileMonitor.init", true, nullptr},
        {"GDIPlus.init", true, nullptr},
        {"MF.init", true, u"Media Foundation に対応していないため AAC / WMA オーディオファイルを読み込めません。"},
        {"Window.init", true, u"ウィンドウの初期化でエラーが発生しました。"},
        {"Sound.init", true, nullptr},
        {"Media.init", true, nullptr},
        {"Graphics.init", true, nullptr},
        {"Font.init", true, nullptr},
        {"GUI.init", true, nullptr},
        {"Effect.init", true, nullptr},
        {"Cursor.init", false, nullptr},
        {"Input.init", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        g_calls.clear();
        g_failing = c.step;
        test::LogCapture log;
        PexilEngine engine;
        EXPECT_EQ(PexilEngine::GetSystem()->init(), !c.stops);
        if (c.stops) {
            EXPECT_EQ(g_calls.back(), c.step);
            EXPECT_FALSE(log.contains(LogLevel::info, u"エンジンの初期化が完了しました。"));
        } else {
            // Effect.init is the final start-up step, so finding it last proves that the failed
            // step did not cut the sequence short.
            EXPECT_EQ(g_calls.back(), "Effect.init");
        }
        // A null line makes no claim about the log; it does not mean that nothing was written.
        if (c.line) {
            ASSERT_FALSE(log.lines().empty());
            EXPECT_EQ(log.lines().back().text, c.line);  // the last word before giving up
        }
    }
}

TEST_F(SystemFrame, FirstUpdateShowsTheWindowAndDrawsNothing) {
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    // Drops the start-up calls, so the lists below hold one frame each.
    g_calls.clear();
    EXPECT_TRUE(System::Update());
    // Update() first shows what was drawn since the previous call and then prepares the next
    // frame. The first call has nothing to show yet, so it opens the window, closes the splash and
    // goes straight to the preparing half.
    const std::vector<std::string> first = {"Window.show",    "Splash.close",   "Webcam.update",
                                            "FileMonitor.update", "Asset.update", "Window.update",
                                            "Profiler.checkAssetChurn", "Graphics.clear", "Media.update",
                                            "Tobii.update",   "Input.update",   "Addon.update"};
    EXPECT_EQ(g_calls, first);
    EXPECT_EQ(PexilEngine::GetSystem()->getFrameCount(), 1u);

    g_calls.clear();
    EXPECT_TRUE(System::Update());
    // The overlays are drawn before Graphics.render so that they belong to the frame being
    // presented. Graphics.clear comes after the present, which leaves an empty target for whatever
    // the application draws once Update() returns.
    const std::vector<std::string> later = {"GUI.update",   "GUI.draw",       "Cursor.draw",   "Utility.draw",
                                            "Graphics.render", "Graphics.present", "Webcam.update",
                                            "FileMonitor.update", "Asset.update", "Window.update",
                                            "Profiler.checkAssetChurn", "Graphics.clear", "Media.update",
                                            "Tobii.update", "Input.update", "Addon.update"};
    EXPECT_EQ(g_calls, later);
    EXPECT_EQ(PexilEngine::GetSystem()->getFrameCount(), 2u);
}

TEST_F(SystemFrame, OverlaysStartFromTheSceneAndTheEngineShaders) {
    // Installed before the engine is built, like the fixture's factories. The cast makes the
    // lambda return the base pointer that a factory has to deliver.
    EngineSeam::SetFactory(35, [] { return static_cast<IPexilComponent*>(new RecRenderer2D); });
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    // The first frame draws no overlays, so a second one is needed to see them.
    EXPECT_TRUE(System::Update());
    g_calls.clear();
    EXPECT_TRUE(System::Update());
    ASSERT_GE(g_calls.size(), 5u);
    const std::vector<std::string> overlay = {"Renderer2D.beginOverlay", "GUI.update", "GUI.draw", "Cursor.draw",
                                              "Utility.draw"};
    // Only the first five entries matter here: beginOverlay has to come before the GUI, the cursor
    // and the utility, not merely somewhere in the frame.
    EXPECT_EQ(std::vector<std::string>(g_calls.begin(), g_calls.begin() + 5), overlay);
}

// Whatever 2D state and cursor transform the application leaves set, the
// overlays draw with the 2D defaults and an unmoved cursor, and the
// application finds its own again in the next frame.
TEST_F(SystemFrame, OverlaysDrawWithTheDefaultsAndGiveTheApplicationItsStateBack) {
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    ASSERT_TRUE(System::Update());

    // Starts from preset 1 and then changes further fields, so that a restore that forgets one of
    // them, such as the scissor or the stencil value, shows up in the comparison at the end.
    RenderState2D own = GetRenderState2DPreset(1);
    own.transform = {2, 0, 0, 2, 10, 20};
    own.blend = BlendStatePreset::Additive;
    own.scissor = {1, 2, 30, 40};
    own.depthValue = 100;
    own.stencilValue = 7;
    const Mat3x2 cursor{0.5f, 0, 0, 0.5f, -3, 4};
    ApplyRenderState2D(own);
    Mouse::SetTransform(cursor);
    // Proves that applying and capturing give the same state back, so a difference after Update()
    // must come from the frame. The next check makes sure that the state is not the default one,
    // with which the test would pass without any switching.
    ASSERT_EQ(CaptureRenderState2D(), own);
    ASSERT_NE(own, GetRenderState2DPreset(0));

    ASSERT_TRUE(System::Update());
    // The first Update() drew no overlays and so added no entries; both views come from the
    // second.
    ASSERT_EQ(g_overlayViews.size(), 2u);  // the GUI, then the cursor
    for (const OverlayView& view : g_overlayViews) {
        EXPECT_EQ(view.state, GetRenderState2DPreset(0));
        EXPECT_EQ(view.cursorTransform, Mat3x2::Identity());
    }
    EXPECT_EQ(CaptureRenderState2D(), own);
    EXPECT_EQ(Mouse::GetTransform(), cursor);
}

TEST_F(SystemFrame, FailuresAndExitsSkipTheRestOfTheFrame) {
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetSystem()->init());
    ASSERT_TRUE(System::Update());

    g_calls.clear();
    g_mediaActive = true;  // a video plays: the player shows the frame
    EXPECT_TRUE(System::Update());
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Graphics.present"), 0);
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Media.presentLatest"), 1);
    // Needed for the loop below: with an active video Graphics.present is not called, and the
    // round that makes it fail would see the frame succeed.
    g_mediaActive = false;

    // Each failing step ends the frame there, and the next frame runs whole.
    for (const char* step :
         {"Graphics.render", "Graphics.present", "Window.update", "Profiler.checkAssetChurn", "Media.update"}) {
        g_calls.clear();
        g_failing = step;
        EXPECT_FALSE(System::Update()) << step;
        EXPECT_EQ(g_calls.back(), step);
        // Cleared before the second Update(), which would otherwise stop at the same step again.
        // The round then shows that a failed frame leaves nothing behind that blocks the next one.
        g_failing.clear();
        g_calls.clear();
        EXPECT_TRUE(System::Update()) << step;
        EXPECT_EQ(g_calls.back(), "Addon.update");
    }

    g_calls.clear();
    // The frame in progress is still rendered and presented before the request ends it;
    // Webcam.update and what follows are skipped.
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
    // Although it is reset on the thread that ran init(), this release is only queued, because no
    // frame has claimed the components yet.
    own.reset();
    // Joining at once fixes the order: 3 is queued before 4, and the frame carries them out in
    // that order.
    std::thread([&] { other.reset(); }).join();
    // Also catches a release that was carried out too early: its entry would be wiped here and
    // then be missing from the first two places below.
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
    // Still one entry: the other thread has finished, yet its release has only been queued.
    EXPECT_EQ(g_calls.size(), 1u);
    ASSERT_TRUE(System::Update());
    ASSERT_GE(g_calls.size(), 3u);
    // Index 1, because g_calls was not cleared and entry 0 is still the release of 5.
    EXPECT_EQ(g_calls[1], "GUI.release 6");
    EXPECT_EQ(g_calls[2], "GUI.update");
}

}  // namespace
}  // namespace pex
