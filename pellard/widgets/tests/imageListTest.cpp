/*
 * Builds small PNG strips in memory, registers them as bitmap resources and checks which one an
 * image list loads at a forced depth, and that a second load appends to the first. Resources and
 * forced depth are process-wide, so the depth goes back to 0 before the last check.
 */
#include "pellard/widgets/imageList.h"
#include "uiLib/imageDepth.h"
#include "uiLib/resourceTable.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

std::string stripPng(int images, QColor colour) {
    QImage strip(16 * images, 16, QImage::Format_RGB32);
    strip.fill(colour);
    for (int i = 0; i < images; ++i) strip.setPixel(i * 16, 0, qRgb(255, 0, 255));  // the mask colour
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    strip.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(ImageListTest, LoadsTheVersionForTheDepthWithItsMask) {
    uiLib::ResourceTable::instance().addBitmap(47401, stripPng(3, Qt::blue));
    uiLib::ResourceTable::instance().addBitmap(47402, stripPng(2, Qt::green));
    uiLib::setForcedImageDepth(8);
    uiLib::ImageList list;
    EXPECT_EQ(0, list.load(0, 47401, 47402, 0xFF00FF, 16, 16));
    EXPECT_EQ(uiLib::ImageList::Colour8, list.colourFlag());
    EXPECT_EQ(2, list.count());
    uiLib::setForcedImageDepth(24);
    // The result is the index of the first added image: two came from the 8-bit strip, so these
    // three start at 2.
    EXPECT_EQ(2, list.load(0, 47401, 47402, 0xFF00FF, 16, 16));
    EXPECT_EQ(5, list.count());
    QImage first = list.image(2).toImage();
    EXPECT_EQ(0, qAlpha(first.pixel(0, 0)));
    EXPECT_EQ(QColor(Qt::blue).rgb(), first.pixel(5, 5));
    uiLib::setForcedImageDepth(0);
    EXPECT_EQ(-1, list.load(0, 0, 47499, 0xFF00FF, 16, 16));  // in no table
}

}  // namespace
