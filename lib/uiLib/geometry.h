#pragma once
// Rectangles in pixels, as the window layer's tables use them: right and
// bottom are exclusive, all values signed 32-bit.

#include <cstdint>
#include <ostream>

namespace uiLib {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
    static Rect fromSize(int32_t x, int32_t y, int32_t cx, int32_t cy) { return {x, y, x + cx, y + cy}; }
};

// "[x,y]" and "[left,top]:[right,bottom]".
std::ostream& operator<<(std::ostream& out, const Point& p);
std::ostream& operator<<(std::ostream& out, const Rect& r);

}  // namespace uiLib
