/*
 * Loads the bitmap chosen for the screen's colour depth, clears its mask colour and cuts it into
 * equal images. Repeated loads append to the same list.
 */
#include "pellard/widgets/imageList.h"

#include "pellard/widgets/programPictures.h"
#include "uiLib/imageDepth.h"
#include "uiLib/resourceTable.h"

namespace uiLib {

int ImageList::load(int32_t id32, int32_t id24, int32_t id8, uint32_t maskColour, int width, int height) {
    const int32_t id = chooseBitmapForDepth(id32, id24, id8);
    ProgramPictures::registerBitmap(id);
    // Compared from the deepest down, so an id used for both 32 and 24 bits counts as Colour32.
    flag_ = id == id32 && id32 >= 1   ? Colour32
            : id == id24 && id24 >= 1 ? Colour24
            : id == id8 && id8 >= 1   ? Colour8
                                      : Colour;
    const std::string* bytes = ResourceTable::instance().findBitmap(id);
    if (!bytes || width <= 0 || height <= 0) return -1;
    QImage loaded = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()));
    if (loaded.isNull()) return -1;
    bitmap_ = loaded.convertToFormat(QImage::Format_ARGB32);
    // The mask colour is 0x00BBGGRR; it becomes transparent.
    const QRgb mask = qRgb(maskColour & 0xFF, (maskColour >> 8) & 0xFF, (maskColour >> 16) & 0xFF);
    for (int y = 0; y < bitmap_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap_.scanLine(y));
        for (int x = 0; x < bitmap_.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (mask & 0xFFFFFF)) line[x] = 0;
    }
    loadedId_ = id;
    const int first = count();
    // Leftover columns are dropped: 40 pixels at width 16 give images at 0 and 16.
    for (int x = 0; x + width <= bitmap_.width(); x += width)
        images_.push_back(QPixmap::fromImage(bitmap_.copy(x, 0, width, std::min(height, bitmap_.height()))));
    return count() > first ? first : -1;
}

}  // namespace uiLib
