/*
 * Opens web pages at a limited rate. A request passes the address tests, then the component's
 * stopwatch, and goes as UTF-8 to the launcher set through the seam or, when that is null, to the
 * platform. A launch is granted by restarting the stopwatch, so the test and the start of the next
 * interval are one step.
 */
#include "core/Internet.hpp"

#include <atomic>

#include "core/CharacterSet.hpp"
#include "core/Clock.hpp"
#include "platform/net/Net.hpp"

namespace pex {

namespace {

constexpr int32_t kInternetSlot = 14;
constexpr uint32_t kLaunchIntervalMs = 1000;

std::atomic<InternetSeam::Launcher> g_launcher{nullptr};

bool Launch(const std::string& url) {
    if (auto launcher = g_launcher.load()) return launcher(url);
    return platform::OpenURL(url);
}

}  // namespace

IPexilInternet* IPexilInternet::Create() { return new CInternet(); }

uint32_t CInternet::Stopwatch::elapsed() const {
    if (!started) return 0;
    return paused ? pausedElapsed : TickMilliseconds() - start + pausedElapsed;
}

void CInternet::Stopwatch::restart() {
    pausedElapsed = 0;
    started = true;
    paused = false;
    start = TickMilliseconds();
}

bool CInternet::isConnected() { return platform::HasNetworkConnection(); }

bool CInternet::throttleLaunch() {
    // Refused calls leave the watch alone: after a grant at 5000, 5999 is refused and 6000
    // granted.
    if (launchWatch_.started && launchWatch_.elapsed() < kLaunchIntervalMs) return false;
    launchWatch_.restart();
    return true;
}

bool CInternet::launchInternetExplorer(const String&) { return false; }

namespace Internet {

bool OpenInBrowser(const String& url) {
    const StringView view = url.view();
    if (!view.starts_with(u"http://") && !view.starts_with(u"https://")) return false;
    // The launcher takes a C string: an address with U+0000 would reach it cut.
    if (view.find(u'\0') != StringView::npos) return false;
    // Comes last because a grant starts a new interval: a rejected address uses none up, a launch
    // that then fails does.
    if (!PexilEngine::IsAlive(kInternetSlot) || !PexilEngine::GetInternet()->throttleLaunch()) return false;
    return Launch(CharacterSet::ToUTF8(view));
}

}  // namespace Internet

namespace InternetSeam {
void SetLauncher(Launcher launcher) { g_launcher = launcher; }
}  // namespace InternetSeam

}  // namespace pex
