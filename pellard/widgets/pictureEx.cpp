/*
 * Shows a picture in a widget by composing it into an offscreen image that paintEvent copies to
 * the screen. The load functions fill either a frame list or one still image, then
 * prepareOffscreen sizes the widget and the buffer. startAnimation must follow a successful load,
 * since loading alone leaves the buffer a plain colour. For several frames it starts a timer, and
 * each tick draws the next frame and sets the following wait.
 */
#include "pellard/widgets/pictureEx.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "tools/embeddedResource.h"
#include "xlog/messageLog.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <exception>

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {
    // Single shot because frames may have different delays: each tick starts the timer again with
    // the wait of the frame it has just drawn.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CPictureEx::tick);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CPictureEx::~CPictureEx() { stopAnimation(); }

void CPictureEx::createOver(QWidget* placeholder) {
    if (!placeholder || !placeholder->parentWidget()) return;
    setParent(placeholder->parentWidget());
    setGeometry(placeholder->geometry());
    // The id has to be read before the placeholder is deleted; a negative one is not taken over.
    if (controlId(placeholder) >= 0) setControlId(this, controlId(placeholder));
    delete placeholder;
    // setParent() hides a widget, so it has to be shown again.
    show();
}

bool CPictureEx::load(const QByteArray& data, const QSize* forcedSize) {
    unload();
    isGif_ = data.startsWith("GIF");
    if (!isGif_) {
        single_ = QImage::fromData(data);
        if (single_.isNull()) return false;
        // scaled() ignores the aspect ratio by default, so the picture is stretched to exactly the
        // forced size.
        if (forcedSize) single_ = single_.scaled(*forcedSize);
        size_ = single_.size();
        return prepareOffscreen();
    }
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    if (forcedSize) reader.setScaledSize(*forcedSize);
    // Qt's reader lays each frame over the ones before as the file's
    // disposal asks; a frame it rejects ends the list, the others play.
    constexpr int kMaxFrames = 10000;
    while (static_cast<int>(frames_.size()) < kMaxFrames && reader.canRead()) {
        QImage image = reader.read();
        if (image.isNull()) break;
        frames_.push_back({image, reader.nextImageDelay()});
    }
    if (frames_.empty()) {
        isGif_ = false;
        return false;
    }
    size_ = forcedSize ? *forcedSize : frames_.front().image.size();
    // A GIF of one frame is kept as a still: isGif() stays true but isAnimated() is false, so
    // startAnimation draws it once and no timer runs.
    if (frames_.size() == 1) {
        single_ = frames_.front().image;
        frames_.clear();
    }
    return prepareOffscreen();
}

bool CPictureEx::loadFromFile(const std::string& path, const QSize* forcedSize) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened still clears the picture shown before, as data that fails
        // to decode does.
        unload();
        return false;
    }
    return load(file.readAll(), forcedSize);
}

bool CPictureEx::loadGifResource(int32_t id, const QSize* forcedSize) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    try {
        tools::loadEmbeddedResource(data, size, nullptr, id, tools::ResourceType("GIF"), nullptr);
    } catch (const std::exception& e) {
        // The busy animations are drawn by the program rather than stored
        // as GIF files; a GIF compiled in would still take precedence.
        ProgramPictures::Animation drawn = ProgramPictures::animation(id, forcedSize ? *forcedSize : QSize());
        if (!drawn.frames.empty()) return loadFrames(drawn.frames, drawn.delayMs);
        XLOG_ALWAYS() << "No GIF resource " << id << ": " << e.what() << std::endl;
        unload();
        return false;
    }
    return load(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), forcedSize);
}

bool CPictureEx::loadFrames(const std::vector<QImage>& frames, int delayMs) {
    unload();
    for (const QImage& image : frames)
        if (!image.isNull()) frames_.push_back({image, delayMs});
    if (frames_.empty()) return false;
    // Played like an animated GIF: the same timer, delays and stepping.
    isGif_ = true;
    size_ = frames_.front().image.size();
    if (frames_.size() == 1) {
        single_ = frames_.front().image;
        frames_.clear();
    }
    return prepareOffscreen();
}

bool CPictureEx::prepareOffscreen() {
    if (size_.isEmpty()) return false;
    // The widget takes the picture's size, replacing the one createOver copied from the
    // placeholder.
    resize(size_);
    background_ = palette().color(QPalette::Button);
    offscreen_ = QImage(size_, QImage::Format_ARGB32_Premultiplied);
    offscreen_.fill(palette().color(QPalette::Window));
    return true;
}

void CPictureEx::unload() {
    stopAnimation();
    frames_.clear();
    single_ = QImage();
    offscreen_ = QImage();
    // The paint rectangle is reset too, so setPaintRect has to be called after loading, not
    // before.
    paintRect_ = QRect();
    isGif_ = false;
    current_ = 0;
    size_ = QSize();
    background_ = Qt::white;
    update();
}

// Wipes the picture as well as the background; it returns with the next drawFrame, over white
// until another load sets the colour.
void CPictureEx::eraseBackground() {
    if (offscreen_.isNull()) return;
    background_ = Qt::white;
    offscreen_.fill(background_);
    update();
}

int CPictureEx::frameDelayMs(int frame) const {
    // For example, a delay of 50 is kept, while 40, or -1 for a frame without one, gives 100.
    if (frame < 0 || frame >= static_cast<int>(frames_.size())) return 100;
    int delay = frames_[static_cast<size_t>(frame)].delayMs;
    return delay >= 50 ? delay : 100;
}

void CPictureEx::drawFrame(int index) {
    QPainter p(&offscreen_);
    // Source mode replaces the old pixels, alpha included, so nothing of the previous frame shows
    // through the transparent parts of the next.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(offscreen_.rect(), background_);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QImage& image = index >= 0 ? frames_[static_cast<size_t>(index)].image : single_;
    p.drawImage(QRect(QPoint(0, 0), size_), image);
    update();
}

// Playing resumes at current_, which stopAnimation leaves alone. False means either that the
// animation is running or that there was nothing to draw; isPlaying() tells them apart.
bool CPictureEx::startAnimation() {
    if (offscreen_.isNull()) return false;
    if (isAnimated()) {
        playing_ = true;
        drawFrame(current_);
        timer_.start(frameDelayMs(current_));
        return false;
    }
    if (single_.isNull()) return false;
    drawFrame(-1);
    return true;
}

void CPictureEx::stopAnimation() {
    playing_ = false;
    timer_.stop();
}

void CPictureEx::tick() {
    if (!playing_ || !isAnimated()) return;
    // With three frames the index runs 0, 1, 2, 0.
    current_ = (current_ + 1) % static_cast<int>(frames_.size());
    drawFrame(current_);
    timer_.start(frameDelayMs(current_));
}

void CPictureEx::paintEvent(QPaintEvent*) {
    if (offscreen_.isNull()) return;
    QPainter p(this);
    // The rectangle selects a part of the offscreen image, which is drawn at the widget's top left
    // corner; zero width means the whole image.
    if (paintRect_.width() > 0)
        p.drawImage(QPoint(0, 0), offscreen_, paintRect_);
    else
        p.drawImage(QPoint(0, 0), offscreen_);
}
