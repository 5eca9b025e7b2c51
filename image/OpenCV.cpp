/*
 * Resolves the OpenCV module's functions once and hands out one shared table of them. Load runs
 * LoadModule through the g_load gate; LoadModule opens the library, fills a local table and copies
 * it to g_functions only when every symbol was found. A failed step leaves its reason in
 * g_failure, which Load passes to LogFailure before it returns null.
 */
#include "image/OpenCV.hpp"

#include <string>

#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "core/OnceIds.hpp"
#include "platform/library/LibrarySet.hpp"
#include "platform/library/SharedLibrary.hpp"

namespace pex::opencv {

namespace {

Functions g_functions;
std::string g_failure;  // why the module could not be loaded
platform::library::LoadOnce g_load;

template <typename F>
bool Find(const platform::library::SharedLibrary& module, const char* name, F& function) {
    function = reinterpret_cast<F>(module.symbol(name));
    // Later lookups are skipped after a failure, so the message names the first missing function.
    if (!function) g_failure = std::string("no function ") + name;
    return function != nullptr;
}

bool LoadModule() {
    // Never closed: classifiers made by the module may live until exit.
    static auto* const module = new platform::library::SharedLibrary();
    if (!module->openBesideProgram(PEXIL_OPENCV_MODULE)) {
        g_failure = module->error();
        return false;
    }
    // Filled locally first: a missing symbol leaves g_functions with its null pointers rather than
    // half set.
    Functions found;
    if (!Find(*module, "pexil_opencv_resize", found.resize) ||
        !Find(*module, "pexil_opencv_cascade_create", found.cascadeCreate) ||
        !Find(*module, "pexil_opencv_cascade_destroy", found.cascadeDestroy) ||
        !Find(*module, "pexil_opencv_cascade_load", found.cascadeLoad) ||
        !Find(*module, "pexil_opencv_cascade_detect", found.cascadeDetect))
        return false;
    g_functions = found;
    return true;
}

void LogFailure(const std::string& why) {
    Logger::WriteOnce(LogLevel::fail, kOnceOpenCVModule,
                      u"OpenCV モジュール \"" PEXIL_OPENCV_MODULE u"\" のロードに失敗しました。"
                      u"画像の拡大縮小と顔検出はできません。(" + CharacterSet::FromUTF8(why) + u")");
}

}  // namespace

const Functions* Load() {
    if (g_load(LoadModule)) return &g_functions;
    // An empty reason means LoadModule recorded none, as when the failure was forced.
    LogFailure(g_failure.empty() ? "load failure set for testing" : g_failure);
    return nullptr;
}

void SetLoadFailsForTesting(bool fails) { g_load.setFailsForTesting(fails); }

}  // namespace pex::opencv
