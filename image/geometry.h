// Plain geometry records of the image library, in pixels.
//
//   Point      x, y
//   Size       width, height
//   Rectangle  topLeft, bottomRight; covers columns [left, right) and rows [top, bottom):
//              right and bottom are exclusive. Rectangle(0, 0, 0, 0) is the empty one.
//
// GetWidth/GetHeight subtract without checking; operations that take a rectangle check
// right >= left and bottom >= top before they use them.
#pragma once

#include <cstdint>

namespace Pixmill {

struct Point {
    uint32_t x = 0;
    uint32_t y = 0;

    Point() = default;
    Point(uint32_t x_, uint32_t y_) : x(x_), y(y_) {}
    bool operator==(const Point&) const = default;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;

    Size() = default;
    Size(uint32_t width_, uint32_t height_) : width(width_), height(height_) {}
    bool operator==(const Size&) const = default;
};

struct Rectangle {
    Point topLeft;
    Point bottomRight;

    Rectangle() = default;
    Rectangle(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
        : topLeft(left, top), bottomRight(right, bottom)
    {
    }
    bool operator==(const Rectangle&) const = default;

    uint32_t GetWidth() const { return bottomRight.x - topLeft.x; }
    uint32_t GetHeight() const { return bottomRight.y - topLeft.y; }
};

}  // namespace Pixmill
