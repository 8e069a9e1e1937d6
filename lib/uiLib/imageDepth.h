#pragma once
// Which of up to three versions of a bitmap to load (32-bit with alpha,
// 24-bit, 8-bit): a process-wide override, else the screen's colour depth.

#include <cstdint>
#include <functional>

namespace uiLib {

// 32, 24 or 8; anything else (0 by default) means automatic.
void setForcedImageDepth(int32_t depth);
int32_t forcedImageDepth();

// The screen's bits per pixel, measured once through the source (the GUI
// installs one; without one the screen counts as 32-bit) and cached.
void setScreenBitsPerPixelSource(std::function<int32_t()> source);
int32_t getScreenBitsPerPixel();
// Forgets the cached depth (tests, a display change).
void resetScreenBitsPerPixelCache();

// Whether the toolkit draws 32-bit images with alpha; Qt always does.
void setGlobal32BitImages(bool on);
bool global32BitImages();

// The id to load; an id below 1 means that version does not exist.
int32_t chooseBitmapForDepth(int32_t id32, int32_t id24, int32_t id8);

}  // namespace uiLib
