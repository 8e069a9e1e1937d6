#pragma once
// An image list loaded through the colour-depth rule: the bitmap version
// chosen for the screen, cut into images of one size, the mask colour made
// transparent.

#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <vector>

namespace uiLib {

class ImageList {
public:
    enum ColourFlag { Colour = 0, Colour8 = 8, Colour24 = 24, Colour32 = 32 };

    ImageList() = default;
    virtual ~ImageList() = default;
    // The index of the first image added, or -1 (no such bitmap, or one
    // that is not an image).
    virtual int load(int32_t id32, int32_t id24, int32_t id8, uint32_t maskColour, int width, int height);

    int count() const { return static_cast<int>(images_.size()); }
    const QPixmap& image(int index) const { return images_.at(static_cast<size_t>(index)); }
    ColourFlag colourFlag() const { return flag_; }
    int loadedId() const { return loadedId_; }

private:
    std::vector<QPixmap> images_;
    QImage bitmap_;
    ColourFlag flag_ = Colour;
    int loadedId_ = -1;
};

}  // namespace uiLib
