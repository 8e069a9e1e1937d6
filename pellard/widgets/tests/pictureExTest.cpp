/*
 * Builds small GIF files in memory and uses them to check how CPictureEx loads, plays and refuses
 * pictures. The frames are solid colours, so one pixel of the offscreen image tells which frame is
 * showing. The tests step the animation by calling tick themselves instead of waiting. Later ones
 * cover delays, stretched and single images, damaged data, and failed loads on an object that
 * already holds a picture.
 */
#include "pellard/widgets/pictureEx.h"
#include "testing/tempDir.h"

#include "pellard/tests/guiTestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A GIF of solid frames in a four-colour table (black, red, green, blue):
// each frame's pixels are coded with a clear code before each one, which
// keeps the codes three bits wide.
std::string makeGif(int width, int height, const std::vector<int>& frameColours, int delayCs, int disposal = 2) {
    std::string g = "GIF89a";
    auto u16 = [&](int v) {
        g += static_cast<char>(v & 0xFF);
        g += static_cast<char>((v >> 8) & 0xFF);
    };
    u16(width);
    u16(height);
    g += static_cast<char>(0x91);  // global table of 4 colours
    g += '\0';
    g += '\0';
    // The length is given because the literal holds zero bytes: built from the pointer alone, the
    // string would end at the first one, before any colour.
    g += std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int colour : frameColours) {
        if (delayCs >= 0) {
            g += std::string("\x21\xF9\x04", 3);
            g += static_cast<char>(disposal << 2);
            u16(delayCs);
            g += '\0';
            g += '\0';
        }
        g += '\x2C';
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        g += '\0';
        g += '\x02';
        std::string data;
        uint32_t bits = 0;
        int count = 0;
        auto put = [&](int code) {
            // Codes are packed from the lowest bit up. After 4 and 1, bits is 12 and count 6; the
            // next 4 makes them 268 and 9, so the byte 12 goes out and one bit stays for the next
            // code.
            bits |= static_cast<uint32_t>(code) << count;
            count += 3;
            while (count >= 8) {
                data += static_cast<char>(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < width * height; ++i) {
            put(4);
            put(colour);
        }
        put(5);
        // Bits left over after the end code need a byte of their own, or that code would be cut
        // short.
        if (count) data += static_cast<char>(bits & 0xFF);
        // A data block has a one-byte length, so 255 is the most it can hold. An 80 by 10 frame
        // makes 1601 codes, or 601 bytes, and is split into 255, 255 and 91.
        for (size_t at = 0; at < data.size(); at += 255) {
            std::string chunk = data.substr(at, 255);
            g += static_cast<char>(chunk.size());
            g += chunk;
        }
        g += '\0';
    }
    g += '\x3B';
    return g;
}

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

TEST(PictureExTest, AnimatedGifStepsUnderTheTestsClock) {
    CPictureEx picture;
    ASSERT_TRUE(picture.load(bytes(makeGif(16, 8, {1, 2, 3, 1, 2, 3, 1, 2}, 12))));
    EXPECT_TRUE(picture.isGif());
    EXPECT_TRUE(picture.isAnimated());
    EXPECT_EQ(8, picture.frameCount());
    EXPECT_EQ(QSize(16, 8), picture.pictureSize());
    EXPECT_EQ(QSize(16, 8), picture.size());
    EXPECT_EQ(120, picture.frameDelayMs(0));
    EXPECT_FALSE(picture.startAnimation());  // it plays
    EXPECT_TRUE(picture.isPlaying());
    EXPECT_EQ(QColor(Qt::red), picture.offscreenImage().pixelColor(3, 3));
    picture.tick();
    EXPECT_EQ(1, picture.currentFrame());
    EXPECT_EQ(QColor(Qt::green), picture.offscreenImage().pixelColor(3, 3));
    // Frame 1 plus seven ticks is 8, which wraps to 0 in a picture of eight frames.
    for (int i = 0; i < 7; ++i) picture.tick();
    EXPECT_EQ(0, picture.currentFrame());  // round again

    // Stopped and started again, it goes on with the frame it showed.
    picture.tick();
    picture.tick();
    picture.stopAnimation();
    EXPECT_FALSE(picture.isPlaying());
    picture.tick();
    EXPECT_EQ(2, picture.currentFrame());
    picture.startAnimation();
    EXPECT_EQ(QColor(Qt::blue), picture.offscreenImage().pixelColor(3, 3));
    gui_test::screenshot(&picture, "animated-picture");
}

TEST(PictureExTest, ShortDelaysWaitATenthAndOneImageIsStatic) {
    CPictureEx fast;
    ASSERT_TRUE(fast.load(bytes(makeGif(4, 4, {1, 2}, 3))));
    // The file asks for 3 hundredths of a second, which would be 30 ms.
    EXPECT_EQ(100, fast.frameDelayMs(0));
    CPictureEx none;
    ASSERT_TRUE(none.load(bytes(makeGif(4, 4, {1, 2}, -1))));  // no control extension
    EXPECT_EQ(100, none.frameDelayMs(1));

    CPictureEx one;
    ASSERT_TRUE(one.load(bytes(makeGif(80, 10, {3}, 10))));
    EXPECT_FALSE(one.isAnimated());
    EXPECT_EQ(0, one.frameCount());
    EXPECT_TRUE(one.startAnimation());  // drawn at once, nothing plays
    EXPECT_FALSE(one.isPlaying());
    EXPECT_EQ(QColor(Qt::blue), one.offscreenImage().pixelColor(40, 5));

    // A forced size stretches every frame.
    QSize forced(32, 32);
    CPictureEx big;
    ASSERT_TRUE(big.load(bytes(makeGif(80, 10, {1, 2}, 10)), &forced));
    EXPECT_EQ(QSize(32, 32), big.size());
    big.startAnimation();
    // Row 31 lies outside the 10 rows of the source, so red there shows that the frame was really
    // stretched.
    EXPECT_EQ(QColor(Qt::red), big.offscreenImage().pixelColor(31, 31));
}

TEST(PictureExTest, CorruptDataShowsNothing) {
    std::string good = makeGif(8, 8, {1, 2, 3}, 10);
    const std::vector<std::string> bad = {
        "", "GIF", "GIF89a", good.substr(0, 30), "GIF89a" + std::string(200, '\xFF'), "not a picture at all",
    };
    for (const std::string& data : bad) {
        CPictureEx picture;
        EXPECT_FALSE(picture.load(bytes(data))) << data.size();
        EXPECT_TRUE(picture.offscreenImage().isNull());
        // After a good load false means that the picture plays; here it means there is nothing to
        // draw, so isPlaying is checked as well.
        EXPECT_FALSE(picture.startAnimation());
        EXPECT_FALSE(picture.isPlaying());
        picture.eraseBackground();  // before any load: nothing
        picture.repaint();
    }
    // Every cut of a good file loads or fails, never crashes.
    for (size_t n = 0; n < good.size(); n += 7) {
        CPictureEx picture;
        // The result is ignored because a late cut may still load; the calls below must cope with
        // either outcome.
        picture.load(bytes(good.substr(0, n)));
        picture.startAnimation();
        picture.tick();
    }
    // Not a GIF: a PNG is shown once at its size.
    QImage png(20, 10, QImage::Format_RGB32);
    png.fill(Qt::green);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
    CPictureEx still;
    ASSERT_TRUE(still.load(pngBytes));
    EXPECT_FALSE(still.isGif());
    EXPECT_EQ(QSize(20, 10), still.pictureSize());
    EXPECT_TRUE(still.startAnimation());

    testing_support::TempDir dir;
    // The object still holds the PNG here, so the null image checked next shows that a failed load
    // drops the old picture.
    EXPECT_FALSE(still.loadFromFile(dir.file("missing.gif")));
    EXPECT_TRUE(still.offscreenImage().isNull());
    EXPECT_TRUE(still.loadFromFile(dir.write("a.gif", good)));
    EXPECT_FALSE(still.loadGifResource(98765));  // no such resource
    EXPECT_TRUE(still.offscreenImage().isNull());
}

}  // namespace
