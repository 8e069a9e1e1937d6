#include "uiLib/imageDepth.h"

#include <gtest/gtest.h>

namespace {

using namespace uiLib;

TEST(ImageDepthTest, OverrideAndScreenDepthChooseTheVersion) {
    struct Case {
        int32_t forced, screen, id32, id24, id8, expected;
    };
    const Case cases[] = {
        {8, 32, 1, 2, 3, 3},  // forced 8 never takes the 32-bit version
        {32, 8, 0, 2, 3, 2},  // forced 32 without a 32-bit version takes the 24-bit one
        {32, 8, 1, 2, 3, 1}, {24, 32, 1, 0, 3, 3}, {0, 24, 1, 2, 3, 2},  // a 24-bit screen takes the 24-bit version
        {0, 32, 1, 2, 3, 1}, {0, 16, 1, 2, 3, 3},  {7, 32, 0, 2, 3, 2},  // any other override means automatic
    };
    for (const Case& c : cases) {
        setForcedImageDepth(c.forced);
        setScreenBitsPerPixelSource([&] { return c.screen; });
        EXPECT_EQ(c.expected, chooseBitmapForDepth(c.id32, c.id24, c.id8))
            << "forced " << c.forced << " screen " << c.screen;
    }
    setGlobal32BitImages(false);
    setForcedImageDepth(0);
    setScreenBitsPerPixelSource([] { return 32; });
    EXPECT_EQ(2, chooseBitmapForDepth(1, 2, 3));
    setGlobal32BitImages(true);

    int measured = 0;
    setScreenBitsPerPixelSource([&] { return ++measured, 24; });
    getScreenBitsPerPixel();
    EXPECT_EQ(24, getScreenBitsPerPixel());
    EXPECT_EQ(1, measured);  // cached after the first use
    setScreenBitsPerPixelSource(nullptr);
}

}  // namespace
