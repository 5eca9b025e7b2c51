#pragma once
// The object-detection component (engine slot 8): finds faces in an image
// with a cascade classifier. Two cascades travel with the engine as embedded
// resources and are unpacked into the resource cache on first use: kind 0
// for faces in photographs ("facePhoto.xml"), kind 1 for faces in anime-style
// drawings ("faceAnime.xml").

#include <cstdint>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex {

class IPexilObjectDetection : public IPexilComponent {
public:
    static IPexilObjectDetection* Create();
    // The faces found, as rectangles in image pixels. kind 0 is photographs,
    // any other value anime faces. A size of (0, 0) puts no limit on the face
    // size. Empty for an empty image or a cascade that cannot be loaded.
    virtual Array<Rect> detect(const Image& image, int32_t kind, int32_t minNeighbors, Size minSize,
                               Size maxSize) = 0;
};

}  // namespace pex
