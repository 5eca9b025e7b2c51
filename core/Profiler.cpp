/*
 * Keeps per-frame counters and turns them into a frame rate, the last frame's draw calls and a
 * verdict on asset churn. Counts gather in a current slot, which resetFrameStatistics and
 * checkAssetChurn close, so each should run once per frame.
 */
#include "core/Profiler.hpp"

#include <algorithm>

#include "core/Clock.hpp"
#include "core/Config.hpp"
#include "core/Logger.hpp"
#include "core/MessageBox.hpp"

namespace pex {

namespace {
constexpr const char16_t* kChurnText =
    u"アセットの生成と破棄を大量に繰り返しています。コードが間違っている可能性があります。この動作が意図的であり、アプリを終了させたくない場合は Profiler::EnableWarning() に false を設定してください。";
constexpr const char16_t* kChurnTitle = u"Pexil アセットエラー";
}  // namespace

IPexilProfiler* IPexilProfiler::Create() { return new CProfiler(); }

bool CProfiler::init() {
    PexilEngine::GetConfig()->registerKey(u"Profiler.bWarning", u"true", BoolValidator(&warning_));
    return true;
}

void CProfiler::countFrame() {
    const uint32_t t = TickMilliseconds();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 5 gives 21 ms.
    if (t - windowStart_ < 1000u) {
        ++framesInWindow_;
    } else {
        fps_ = framesInWindow_;
        // The frame that closes a window is the first of the next, hence 1.
        framesInWindow_ = 1;
        windowStart_ = t;
    }
}

void CProfiler::resetFrameStatistics() {
    previous_ = current_;
    current_ = FrameStatistics{};
}

bool CProfiler::checkAssetChurn() {
    // A minimum above 0 means no slot is zero; one frame without a creation is enough to pass.
    const bool everyFrameCreated = *std::min_element(created_, created_ + kHistory) > 0;
    const bool everyFrameReleased = *std::min_element(released_, released_ + kHistory) > 0;
    if (warning_ && everyFrameCreated && everyFrameReleased) {
        Logger::WriteLiteral(LogLevel::error, kChurnText);
        ShowMessageBoxDirect(kChurnText, kChurnTitle, 0);
        return false;
    }
    // Shifts towards older slots, copying from the back because the ranges overlap; the oldest
    // count drops out.
    std::copy_backward(created_, created_ + kHistory - 1, created_ + kHistory);
    std::copy_backward(released_, released_ + kHistory - 1, released_ + kHistory);
    created_[0] = 0;
    released_[0] = 0;
    return true;
}

namespace Profiler {
void EnableWarning(bool enabled) { PexilEngine::GetConfig()->setBool(u"Profiler.bWarning", enabled); }
}  // namespace Profiler

}  // namespace pex
