#pragma once
// Where the swap chain of the main window shows its frames. On X11 the swap
// chain renders into the window itself and swaps; under any other video
// driver (SDL's offscreen one in tests) each present copies the frame and
// hands it to the window thread, which blits it into the SDL window. While the
// window is minimised nothing can be shown and present reports the window as
// occluded.

#include "platform/gpu/Gpu.hpp"

namespace pex::platform {

// The present target of the main window (`windowHandle` is MainWindowHandle());
// null for a null handle, which makes a headless swap chain.
gpu::PresentTarget* PresentTargetForWindow(void* windowHandle);

}  // namespace pex::platform
