#pragma once
// What the depth-sensor components share: the colour functions frames are
// painted with, and the hand-over of a frame to an image or a texture.

#include <cstdint>
#include <functional>

#include "core/Color.hpp"
#include "core/Grid.hpp"
#include "image/Image.hpp"

namespace pex {

class DynamicTexture;

using DepthColorFunction = std::function<Color(uint16_t)>;
using BodyIndexColorFunction = std::function<Color(uint8_t)>;

// A texture takes a frame when it is still empty or has the frame's size.
bool FitsTexture(const DynamicTexture& texture, const Image& image);
bool FillTexture(DynamicTexture& texture, const Image& image);

// A colour frame taken into an image or a texture: false when there is
// none (or the texture has another size); else the frame's flag cleared.
bool ColorFrame(const Image& frame, Image& image, bool& flag);
bool ColorTexture(const Image& frame, DynamicTexture& texture, bool& flag);

// The image sized to the grid, each pixel the colour of its element shifted
// right by `shift`.
template <class T>
void PaintGrid(const Grid<T>& grid, Image& image, const std::function<Color(T)>& color, int shift) {
    image.resize(grid.width(), grid.height());
    Color* out = image.data();
    const T* in = grid.data();
    for (size_t i = 0; i < grid.count(); ++i) out[i] = color(T(in[i] >> shift));
}

// A grid frame taken into an image: false when there is none (or no colour
// function); else the image painted and the frame's new flag cleared.
template <class T>
bool GridFrame(const Grid<T>& grid, Image& image, const std::function<Color(T)>& color, bool& flag, int shift = 0) {
    if (grid.isEmpty() || !color) return false;
    PaintGrid(grid, image, color, shift);
    flag = false;
    return true;
}

// The same into a texture, through the component's own image; a texture of
// another size is left alone.
template <class T>
bool GridTexture(const Grid<T>& grid, Image& scratch, DynamicTexture& texture, const std::function<Color(T)>& color,
                 bool& flag, int shift = 0) {
    if (grid.isEmpty() || !color) return false;
    PaintGrid(grid, scratch, color, shift);
    if (!FitsTexture(texture, scratch)) return false;
    flag = false;
    return FillTexture(texture, scratch);
}

}  // namespace pex
