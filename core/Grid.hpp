#pragma once
// A two-dimensional array of values, row-major from the top like Image, no
// padding. Depth, body-index and infrared frames and float texture read-backs
// are kept in grids.

#include <cstddef>
#include <cstdint>

#include "core/String.hpp"

namespace pex {

template <class T>
class Grid {
public:
    Grid() = default;
    // Every element value-initialised.
    Grid(uint32_t width, uint32_t height) { resize(width, height); }
    Grid(uint32_t width, uint32_t height, const T& value) { resize(width, height, value); }

    bool isEmpty() const { return values_.empty(); }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    size_t count() const { return values_.size(); }
    T* data() { return values_.data(); }
    const T* data() const { return values_.data(); }
    Array<T>& values() { return values_; }
    const Array<T>& values() const { return values_; }
    T& operator()(uint32_t x, uint32_t y) { return values_[size_t(y) * width_ + x]; }
    const T& operator()(uint32_t x, uint32_t y) const { return values_[size_t(y) * width_ + x]; }

    // A zero side gives the empty 0 x 0 grid. Elements are not kept in place.
    void resize(uint32_t width, uint32_t height) { resize(width, height, T{}); }
    void resize(uint32_t width, uint32_t height, const T& value) {
        if (width == 0 || height == 0) {
            values_.clear();
            width_ = height_ = 0;
            return;
        }
        values_.assign(size_t(width) * height, value);
        width_ = width;
        height_ = height;
    }

    bool operator==(const Grid&) const = default;

private:
    Array<T> values_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

}  // namespace pex
