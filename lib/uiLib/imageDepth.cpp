/*
 * Picks which version of a bitmap to load, by a forced depth or else by the screen's depth. The
 * screen's depth comes from an installed source and is cached until a reset; -1 marks it as not
 * measured.
 */
#include "uiLib/imageDepth.h"

#include <atomic>
#include <mutex>

namespace uiLib {

namespace {
std::atomic<int32_t> forcedDepth{0};
std::atomic<int32_t> screenDepth{-1};
std::atomic<bool> alphaImages{true};
std::mutex sourceMutex;
std::function<int32_t()>& depthSource() {
    static std::function<int32_t()> source;
    return source;
}
}  // namespace

void setForcedImageDepth(int32_t depth) { forcedDepth.store(depth); }
int32_t forcedImageDepth() { return forcedDepth.load(); }

void setScreenBitsPerPixelSource(std::function<int32_t()> source) {
    std::lock_guard lock(sourceMutex);
    depthSource() = std::move(source);
    screenDepth.store(-1);
}

int32_t getScreenBitsPerPixel() {
    int32_t depth = screenDepth.load();
    if (depth >= 0) return depth;
    // The source runs with this mutex held, so it must not install another source or ask for the
    // depth itself.
    std::lock_guard lock(sourceMutex);
    depth = depthSource() ? depthSource()() : 32;
    screenDepth.store(depth);
    return depth;
}

void resetScreenBitsPerPixelCache() { screenDepth.store(-1); }

void setGlobal32BitImages(bool on) { alphaImages.store(on); }
bool global32BitImages() { return alphaImages.load(); }

int32_t chooseBitmapForDepth(int32_t id32, int32_t id24, int32_t id8) {
    switch (forcedImageDepth()) {
        case 32:
            // A forced depth skips the screen and alpha checks; ids 0, 7, 5 forced to 32 give 7.
            return id32 >= 1 ? id32 : id24 >= 1 ? id24 : id8;
        case 24:
            return id24 >= 1 ? id24 : id8;
        case 8:
            return id8;
        default:
            break;
    }
    int32_t depth = getScreenBitsPerPixel();
    // With ids 3, 7, 5, a 32-bit screen gives 3, or 7 with alpha images off; a 16-bit screen gives
    // 5.
    if (id32 >= 1 && global32BitImages() && depth >= 32) return id32;
    if (id24 >= 1 && depth >= 24) return id24;
    return id8;
}

}  // namespace uiLib
