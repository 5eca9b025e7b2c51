// The demo's start-up without any audio output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProcessUtil.hpp"
#include "TestUtil.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    bool ignoreError;
    int exitCode;
    std::vector<std::string> inOrder;
};

TEST(SoundStartUp, WithoutAnAudioDeviceTheDemoStartsOnlyWhenToldToIgnoreIt) {
    const Case cases[] = {
        {"ignored", true, 0,
         {"XAudio2: マスターボイスの作成に失敗しました。サウンドデバイスが有効か確認してください。",
          "<p class=\"warning\">サウンドデバイスは使用できません。", "エンジンの初期化が完了しました。",
          "メインスレッドを開始しました。", "エンジンを終了しました。"}},
        {"not ignored", false, 255,
         {"XAudio2: マスターボイスの作成に失敗しました。サウンドデバイスが有効か確認してください。",
          "エンジンの初期化に失敗したため、アプリケーションを終了します。", "エンジンを終了しました。"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so the log read below can only be the one this child
        // wrote.
        test::TempDir dir;
        fs::create_directories(dir.path() / "Engine");
        // The stream is a temporary, flushed and closed at the end of this statement, so the file
        // is complete before the child starts.
        std::ofstream(dir.path() / "Engine" / "config.ini")
            << "[Window]\nbDisplaySplash = false\n[Sound]\nbIgnoreError = " << (c.ignoreError ? "true" : "false") << "\n";
        // SDL has no driver of this name, so opening audio fails in the same way on a machine with
        // working sound hardware.
        test::Child child(test::TestsFolder() / "Mosaro", {}, dir.path(),
                          {"SDL_AUDIODRIVER=no-such-driver", "PEXIL_TEST_EXIT=escape:20"});
        EXPECT_EQ(child.wait(), c.exitCode) << c.name;
        // Read only after wait(), when the child has ended and its log is final.
        const std::string log = test::ReadFile(dir.path() / "Mosaro_log.html");
        EXPECT_TRUE(test::InOrder(log, c.inOrder)) << c.name;
    }
}

}  // namespace
}  // namespace pex
