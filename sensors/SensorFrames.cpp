/*
 * Hands a stored colour frame to an image or a texture and lowers its new flag, which stays raised
 * when the frame is refused.
 */
#include "sensors/SensorFrames.hpp"

#include "graphics/Texture.hpp"

namespace pex {

bool FitsTexture(const DynamicTexture& texture, const Image& image) {
    return texture.isEmpty() ||
           (texture.width() == int32_t(image.width()) && texture.height() == int32_t(image.height()));
}

bool ColorFrame(const Image& frame, Image& image, bool& flag) {
    if (frame.isEmpty()) return false;
    image = frame;
    flag = false;
    return true;
}

bool ColorTexture(const Image& frame, DynamicTexture& texture, bool& flag) {
    if (frame.isEmpty() || !FitsTexture(texture, frame)) return false;
    // Lowered whatever fill() answers, so the frame is not offered as new again.
    flag = false;
    return texture.fill(frame);
}

bool FillTexture(DynamicTexture& texture, const Image& image) { return texture.fill(image); }

}  // namespace pex
