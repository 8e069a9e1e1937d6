#pragma once
// CPictureEx: a static control that shows a picture and plays it when it
// is an animated GIF. Qt's readers decode every frame once, at load; the
// frames are then played on the GUI thread by a timer whose tick is
// callable directly (tests step it under their own clock). Data that no
// reader takes shows nothing.

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CPictureEx : public QWidget {
    Q_OBJECT
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // Takes the place and id of a placeholder, which is deleted.
    void createOver(QWidget* placeholder);

    // forcedSize: every frame and the picture take that size.
    bool load(const QByteArray& data, const QSize* forcedSize = nullptr);
    bool loadFromFile(const std::string& path, const QSize* forcedSize = nullptr);
    // The program's resource of type "GIF", or the program's drawing of
    // that animation; false when there is neither.
    bool loadGifResource(int32_t id, const QSize* forcedSize = nullptr);
    // Frames drawn by the program, each shown for delayMs, played as an
    // animated GIF is.
    bool loadFrames(const std::vector<QImage>& frames, int delayMs);
    void unload();

    void eraseBackground();
    // Animated GIFs start playing (false); anything else is drawn once
    // (true when that worked).
    bool startAnimation();
    void stopAnimation();
    // One step of the animation: the next frame (the first after the last)
    // and the time until the step after it.
    void tick();

    bool isGif() const { return isGif_; }
    bool isAnimated() const { return isGif_ && frames_.size() > 1; }
    bool isPlaying() const { return playing_; }
    int frameCount() const { return isAnimated() ? static_cast<int>(frames_.size()) : 0; }
    int currentFrame() const { return current_; }
    // The wait after a frame: its delay when at least 50 ms, else 100 ms.
    int frameDelayMs(int frame) const;
    QSize pictureSize() const { return size_; }
    QColor backgroundColour() const { return background_; }
    void setPaintRect(const QRect& rect) { paintRect_ = rect; }
    QRect paintRect() const { return paintRect_; }
    // What painting shows (null before a successful load).
    const QImage& offscreenImage() const { return offscreen_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Frame {
        QImage image;
        int delayMs = -1;  // -1: the frame had none
    };
    void drawFrame(int index);
    bool prepareOffscreen();

    bool isGif_ = false;
    std::vector<Frame> frames_;
    QImage single_;
    QImage offscreen_;
    QSize size_;
    QColor background_ = Qt::white;
    QRect paintRect_;
    int current_ = 0;
    bool playing_ = false;
    QTimer timer_;
};
