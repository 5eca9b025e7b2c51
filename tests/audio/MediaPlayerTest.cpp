#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "TestUtil.hpp"
#include "audio/MF.hpp"
#include "audio/MediaFixtures.hpp"
#include "audio/MediaPlayer.hpp"
#include "audio/VideoClip.hpp"
#include "audio/VideoWriter.hpp"
#include "image/Image.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/media/Player.hpp"
#include "platform/window/MessagePump.hpp"

namespace media = pex::platform::media;
using namespace pex;
using namespace std::chrono_literals;
using test::video_clip::ClipSpec;
using test::video_clip::WriteClip;

namespace {

std::atomic<CMediaPlayer*> g_player{nullptr};
std::atomic<int> g_playerMessages{0};

int64_t ForwardPlayerEvents(uint32_t message, uint64_t wParam, int64_t) {
    if (message == platform::WM_APP + 1) {
        ++g_playerMessages;
        if (CMediaPlayer* p = g_player.load()) p->onPlayerEvent(wParam);
    }
    return 0;
}

MFFunctionTable LayerTable() {
    MFFunctionTable t;
    t.MFStartup = &media::MFStartup;
    t.MFShutdown = &media::MFShutdown;
    return t;
}

bool IsRed(const Color& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool IsBlue(const Color& c) { return c.b > 200 && c.r < 60 && c.g < 60; }

// The window thread for the length of a test: hands the player's messages to
// the player under test. The mixer plays into a silent device paced in real
// time, so the audio clock moves.
class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::audio::DeviceSeam::SetFactory([] { return platform::audio::MakeNullDevice(); });
        platform::ResetMessagePump();
        platform::SetEventSource(&noEvents_);
        platform::SetWindowProcedure(ForwardPlayerEvents);
        g_playerMessages = 0;
        pump_ = std::thread([this] {
            while (!stopPump_) {
                platform::WindowMessage m;
                while (platform::PeekWindowMessage(m)) platform::DispatchWindowMessage(m);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void TearDown() override {
        player_.reset();
        stopPump_ = true;
        pump_.join();
        platform::SetWindowProcedure(nullptr);
        platform::SetEventSource(nullptr);
        platform::ResetMessagePump();
        media::SetSessionCloseFailsForTesting(false);
        media::SetCurrentImageTopDownForTesting(false);
        platform::audio::DeviceSeam::SetFactory(nullptr);
    }

    CMediaPlayer& makePlayer(const MFFunctionTable& table = LayerTable()) {
        player_.reset();
        auto presenter = std::make_unique<NullPresenter>();
        presenter_ = presenter.get();
        player_ = Owned(new CMediaPlayer(std::move(presenter)), [](CMediaPlayer* p) {
            g_player = nullptr;
            delete p;
        });
        player_->init(table);
        g_player = player_.get();
        return *player_;
    }

    String clip(const char* name, const ClipSpec& spec) {
        EXPECT_TRUE(WriteClip((dir_.path() / name).string(), spec)) << name;
        return dir_ / CharacterSet::FromUTF8(name);
    }

    // Runs the frame loop's part (present while active) until `done`; the
    // deadline only ends a hang.
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (player_->isActive()) player_->presentLatest();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    using Owned = std::unique_ptr<CMediaPlayer, std::function<void(CMediaPlayer*)>>;
    test::TempDir dir_;
    Owned player_{nullptr, [](CMediaPlayer* p) { delete p; }};
    NullPresenter* presenter_ = nullptr;
    platform::ScriptedEventSource noEvents_;
    std::atomic<bool> stopPump_{false};
    std::thread pump_;
};

TEST_F(MediaPlayerTest, PlaysAnMp4ToItsEndAndShowsItUpright) {
    // The extension is compared lower-cased.
    const String path = clip("clip.MP4", {64, 48, 15, 30, true, 0.5});
    CMediaPlayer& player = makePlayer();
    ASSERT_TRUE(player.open(path));
    EXPECT_TRUE(player.hasVideo());
    EXPECT_TRUE(player.hasAudio());
    EXPECT_EQ(player.videoSize(), (Size{64, 48}));
    EXPECT_NEAR(player.duration(), 0.5, 0.1);
    EXPECT_FALSE(player.isActive());

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    EXPECT_TRUE(player.isActive());
    EXPECT_TRUE(player.play({0, 0, 64, 48}));  // already started: nothing changes
    EXPECT_EQ(player.state(), PlayerState::Started);
    // Volume: clamped to 1; 0 mutes and a later non-zero volume unmutes.
    for (const auto& [set, got] : {std::pair{2.0, 1.0}, {0.0, 0.0}, {0.5, 0.5}}) {
        player.setVolume(set);
        EXPECT_EQ(player.volume(), got) << set;
    }

    ASSERT_TRUE(runUntil([&] { return !player.isActive(); }));
    // Paced by the clock, not decoded as fast as it can be: half a second of
    // video takes at least about that long (a slow machine only takes longer)
    // and shows picture after picture: all 15 of them were published.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 400ms);
    EXPECT_EQ(player.state(), PlayerState::Stopped);
    player.presentLatest();
    EXPECT_EQ(presenter_->serial(), 15u);
    EXPECT_GT(player.position(), 0.4);

    // The top row of the picture is the top of the video, whichever way the
    // layer hands the rows over.
    for (bool topDown : {false, true}) {
        media::SetCurrentImageTopDownForTesting(topDown);
        Image frame;
        ASSERT_TRUE(player.getFrame(frame)) << topDown;
        ASSERT_EQ(frame.size(), (Size{64, 48}));
        EXPECT_TRUE(IsRed(frame(32, 0))) << topDown;
        EXPECT_EQ(frame(32, 0).a, 255);
        EXPECT_TRUE(IsBlue(frame(32, 47))) << topDown;
    }

    // Played again after its end, it starts over. Its clocks stand still
    // (the sound goes to a device nothing renders), however slow the machine.
    platform::audio::DeviceSeam::SetFactory([] { return std::make_shared<platform::audio::ManualDevice>(); });
    test::video_clip::HeldPlayerClock clock;
    ASSERT_TRUE(player.play({0, 0, 32, 24}));
    EXPECT_LT(player.position(), 0.1);
    EXPECT_EQ(player.state(), PlayerState::Started);
}

// The engine's own screen recording is a clip the player plays.
TEST_F(MediaPlayerTest, PlaysWhatTheVideoWriterRecorded) {
    const String path = dir_ / u"recorded.mp4";
    {
        Image frame(64, 48);
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) frame(x, y) = y < 24 ? Color(255, 0, 0, 255) : Color(0, 0, 255, 255);
        VideoWriter writer;
        ASSERT_TRUE(writer.open(path, {64, 48}, int32_t(VideoCodec::H264), VideoFrameRate{1, 60}));
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(writer.writeFrame(frame));
        ASSERT_TRUE(writer.close());
    }
    CMediaPlayer& player = makePlayer();
    ASSERT_TRUE(player.open(path));
    EXPECT_TRUE(player.hasVideo());
    EXPECT_EQ(player.videoSize(), (Size{64, 48}));
    EXPECT_NEAR(player.duration(), 0.5, 0.1);
    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    ASSERT_TRUE(runUntil([&] { return !player.isActive(); }));
    EXPECT_EQ(player.state(), PlayerState::Stopped);
    Image frame;
    ASSERT_TRUE(player.getFrame(frame));
    ASSERT_EQ(frame.size(), (Size{64, 48}));
    EXPECT_TRUE(IsRed(frame(32, 0)));
    EXPECT_TRUE(IsBlue(frame(32, 47)));
}

TEST_F(MediaPlayerTest, PauseStopAndShutdownInTheMiddle) {
    const String path = clip("long.mov", {64, 48, 60, 30, true, 2.0});
    CMediaPlayer& player = makePlayer();
    ASSERT_TRUE(player.open(path));
    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    ASSERT_TRUE(runUntil([&] { return player.position() > 0.2; }));

    player.pause();
    EXPECT_EQ(player.state(), PlayerState::Paused);
    EXPECT_TRUE(player.isActive());
    const double paused = player.position();
    std::this_thread::sleep_for(150ms);
    EXPECT_NEAR(player.position(), paused, 0.02);

    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    ASSERT_TRUE(runUntil([&] { return player.position() > paused + 0.1; }));
    player.stop();
    EXPECT_EQ(player.state(), PlayerState::Stopped);
    EXPECT_FALSE(player.isActive());

    // Mid-play, the player goes with its threads.
    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    ASSERT_TRUE(runUntil([&] { return player.position() > 0.1; }));
    player_.reset();
}

// The sound goes through the mixer: rendered by hand here, it is silent while
// the volume is 0 and sounds again once the volume is raised.
TEST_F(MediaPlayerTest, VolumeZeroMutesTheSoundAndARaiseUnmutesIt) {
    auto device = std::make_shared<platform::audio::ManualDevice>();
    platform::audio::DeviceSeam::SetFactory([device] { return device; });
    const String path = clip("tone.mp4", {64, 48, 60, 30, true, 2.0});
    CMediaPlayer& player = makePlayer();
    ASSERT_TRUE(player.open(path));
    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    // 10 ms of the mix, once the decoder has had time to queue more.
    const auto loudest = [&] {
        std::this_thread::sleep_for(50ms);
        float peak = 0;
        for (float v : device->render(480)) peak = std::max(peak, std::abs(v));
        return peak;
    };
    ASSERT_TRUE(runUntil([&] { return loudest() > 0.1f; }));
    player.setVolume(0.0);
    EXPECT_EQ(loudest(), 0.0f);
    player.setVolume(0.5);
    // Sound again once the decoder has queued more (a loaded machine takes
    // longer to).
    EXPECT_TRUE(runUntil([&] { return loudest() > 0.05f; }));
    player_.reset();
}

TEST_F(MediaPlayerTest, RefusesWhatItCannotPlay) {
    const String good = clip("good.mp4", {});
    std::filesystem::copy_file(dir_.path() / "good.mp4", dir_.path() / "good.mkv");
    std::ofstream(dir_.path() / "garbage.mp4") << "not a video at all";
    std::filesystem::create_directory(dir_.path() / "folder.avi");
    CMediaPlayer& player = makePlayer();
    struct Case {
        String path;
        bool extensionMessage;
    };
    for (const Case& c : {Case{dir_ / u"good.mkv", true}, Case{u"http://127.0.0.1:9/good.mp4", false},
                          Case{dir_ / u"missing.wmv", false}, Case{dir_ / u"garbage.mp4", false},
                          Case{dir_ / u"folder.avi", false}, Case{u"/64000.mp4", false}}) {
        test::LogCapture log;
        EXPECT_FALSE(player.open(c.path)) << CharacterSet::ToUTF8(c.path);
        EXPECT_EQ(log.contains(LogLevel::fail, u"failed: CMediaPlayer::open() 対応していない拡張子のファイルです。"),
                  c.extensionMessage);
        EXPECT_FALSE(player.isActive());
        EXPECT_FALSE(player.play({0, 0, 8, 8}));
        // The failed open gave its start-up of the media layer back.
        EXPECT_FALSE(media::IsStarted());
    }
    EXPECT_EQ(player.volume(), 1.0);
    EXPECT_EQ(player.duration(), 0.0);
}

TEST_F(MediaPlayerTest, AudioOnlyWaitsForAPictureThenCannotPlay) {
    const String path = clip("sound.mp4", {64, 48, 0, 30, false, 0.5});
    CMediaPlayer& player = makePlayer();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.open(path));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 2400ms);
    EXPECT_FALSE(player.hasVideo());
    EXPECT_TRUE(player.hasAudio());
    test::LogCapture log;
    EXPECT_FALSE(player.play({0, 0, 64, 48}));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"CPlayer::setRegion() : !m_pVideoDisplay"));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"CPlayer::play(): failed: setRegion()"));
    EXPECT_FALSE(player.isActive());
    Image frame;
    EXPECT_FALSE(player.getFrame(frame));
}

TEST_F(MediaPlayerTest, TwoOpensLeaveTheMediaComponentDecoding) {
    const String path = clip("clip.avi", {});
    test::TempDir wavDir;
    test::media_fixtures::WriteFile(wavDir.path() / "a.wav",
                                    test::media_fixtures::MakeWav(1, 8000, test::media_fixtures::Sine(1, 800, 8000)));
    std::unique_ptr<IPexilMF> mf(IPexilMF::Create());
    ASSERT_TRUE(mf->init());
    MFFunctionTable table;
    ASSERT_TRUE(mf->getFunctionTable(&table));
    CMediaPlayer& player = makePlayer(table);
    ASSERT_TRUE(player.open(path));
    ASSERT_TRUE(player.open(path));
    ASSERT_TRUE(player.play({0, 0, 64, 48}));
    player_.reset();
    EXPECT_EQ(mf->decodeFile(wavDir / u"a.wav").size(), 800u);
    mf.reset();
    EXPECT_FALSE(media::IsStarted());
}

TEST_F(MediaPlayerTest, AFailedCloseCountsAsClosed) {
    const String path = clip("clip.mp4", {});
    CPlayer* p = nullptr;
    ASSERT_TRUE(media::Succeeded(CPlayer::Create(0, LayerTable(), &p)));
    ASSERT_TRUE(media::Succeeded(p->openURL(path)));
    p->handleEvents();  // this thread plays the window thread
    ASSERT_TRUE(media::Succeeded(p->play({0, 0, 64, 48})));
    media::SetSessionCloseFailsForTesting(true);
    p->shutdown();
    EXPECT_EQ(p->state(), PlayerState::Closed);
    EXPECT_FALSE(media::IsStarted());
    p->Release();
}

// The end of a run that was stopped and started again before the window thread
// took its event belongs to the old run: the new one plays on.
TEST_F(MediaPlayerTest, TheEndOfAStoppedRunLeavesTheNextOnePlaying) {
    const String path = clip("short.mp4", {64, 48, 6, 30, true, 0});
    // Without sound the clip moves only when the test moves its clock.
    test::video_clip::HeldPlayerClock clock;
    CPlayer* p = nullptr;
    ASSERT_TRUE(media::Succeeded(CPlayer::Create(0, LayerTable(), &p)));
    const std::unique_ptr<CPlayer, void (*)(CPlayer*)> owned(p, [](CPlayer* q) {
        q->shutdown();
        q->Release();
    });
    ASSERT_TRUE(media::Succeeded(p->openURL(path)));
    p->handleEvents();  // this thread plays the window thread
    const auto waitForMessages = [](int count) {
        const auto end = std::chrono::steady_clock::now() + 120s;  // only ends a hang
        while (g_playerMessages < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        return g_playerMessages >= count;
    };
    ASSERT_TRUE(waitForMessages(1));  // the topology
    ASSERT_TRUE(media::Succeeded(p->play({0, 0, 64, 48})));
    clock.advance(1'000'000'000);  // past the clip's end
    ASSERT_TRUE(waitForMessages(2));  // the first run ended; its event waits
    EXPECT_EQ(p->state(), PlayerState::Started);
    ASSERT_TRUE(media::Succeeded(p->stop()));
    ASSERT_TRUE(media::Succeeded(p->play({0, 0, 64, 48})));
    p->handleEvents();
    EXPECT_EQ(p->state(), PlayerState::Started);
    // The second run's own end stops it.
    clock.advance(1'000'000'000);
    ASSERT_TRUE(waitForMessages(3));
    p->handleEvents();
    EXPECT_EQ(p->state(), PlayerState::Stopped);
}

}  // namespace
