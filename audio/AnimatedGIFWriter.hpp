#pragma once
// Writes an animated GIF frame by frame: open with the frame size, add frames
// of exactly that size with their delays, close to finish the file. The file
// is built in memory and saved whole on close, so a recording that fails
// leaves nothing half-written at its path.

#include <cstdint>
#include <memory>

#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex {

class CAnimatedGIFWriter;

// A handle: copies share one writer. The last handle closes an open writer.
class AnimatedGIFWriter {
public:
    AnimatedGIFWriter();

    // Starts a GIF of `size` (1 to 65535 on each side) that loops forever. An
    // open writer is closed first. restoreBackground codes every pixel of each
    // frame; otherwise unchanged pixels are left transparent over the last frame.
    bool open(const FilePath& path, const Size& size, bool restoreBackground = true, bool dither = true);
    bool isOpened() const;
    // The frame size while open, else (0, 0).
    Size size() const;
    // delay in hundredths of a second (clamped to 0 .. 65535). False when
    // closed or when the image is not of the writer's size.
    bool writeFrame(const Image& image, int32_t delay);
    // Ends and saves the file. False when not open or when the file could not
    // be written; the writer is closed either way.
    bool close();

private:
    std::shared_ptr<CAnimatedGIFWriter> p_;
};

}  // namespace pex
