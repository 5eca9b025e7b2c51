#pragma once
// The internet component (engine slot 14): whether the computer is online,
// and how often a web page may be opened. Internet::OpenInBrowser opens a
// web address in the user's browser. Main thread.

#include <cstdint>
#include <string>

#include "core/Engine.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilInternet : public IPexilComponent {
public:
    static IPexilInternet* Create();
    virtual bool isConnected() = 0;
    // True at most once per 1000 ms (the first call always).
    virtual bool throttleLaunch() = 0;
    // There is no such browser here: always false.
    virtual bool launchInternetExplorer(const String& url) = 0;
};

class CInternet final : public IPexilInternet {
public:
    bool isConnected() override;
    bool throttleLaunch() override;
    bool launchInternetExplorer(const String& url) override;

private:
    // A millisecond stopwatch on the tick clock.
    struct Stopwatch {
        uint32_t start = 0;
        uint32_t pausedElapsed = 0;
        bool started = false;
        bool paused = false;
        uint32_t elapsed() const;
        void restart();
    };
    Stopwatch launchWatch_;
};

namespace Internet {
// Opens an "http://" or "https://" address (scheme in lower case) in the
// default browser; false for any other address, when the last launch was
// less than a second ago, or when the browser could not be started.
bool OpenInBrowser(const String& url);
}  // namespace Internet

// Test seam: what starts the browser with the URL (UTF-8); null restores
// the desktop's launcher.
namespace InternetSeam {
using Launcher = bool (*)(const std::string& url);
void SetLauncher(Launcher launcher);
}  // namespace InternetSeam

}  // namespace pex
