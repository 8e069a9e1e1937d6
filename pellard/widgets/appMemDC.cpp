/*
 * Buffers one paint pass: the constructor chooses off-screen or direct drawing and fills the area
 * with the background, the caller draws through dc(), and the destructor copies the image out, so
 * the target painter must still be active then.
 */
#include "pellard/widgets/appMemDC.h"

#include <QPaintDevice>

AppMemDC::AppMemDC(QPainter* target, const QRect* area) : target_(target) {
    QPaintDevice* device = target->device();
    memory_ = device && device->devType() != QInternal::Printer;
    area_ = area ? *area : QRect(0, 0, device ? device->width() : 0, device ? device->height() : 0);
    const QColor background = target->background().color();
    if (memory_) {
        // At least 1x1, since a painter cannot work on the null image that an empty area would
        // give.
        image_ = QImage(area_.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        painter_ = std::make_unique<QPainter>(&image_);
        // With an area at (30,20), a point drawn at (35,22) lands at (5,2) in the image.
        painter_->translate(-area_.topLeft());
        painter_->setFont(target->font());
        painter_->fillRect(area_, background);
    } else {
        target->fillRect(area_, background);
    }
}

AppMemDC::~AppMemDC() {
    if (!memory_) return;
    painter_->end();
    target_->drawImage(area_.topLeft(), image_);
}

void drawRectOutline(const QRect& r, QPainter* dc) {
    // The last pixel inside: left 10 and width 5 give right 14.
    const int right = r.left() + r.width() - 1, bottom = r.top() + r.height() - 1;
    const QPoint points[] = {
        {r.left(), r.top()}, {right, r.top()}, {right, bottom}, {r.left(), bottom}, {r.left(), r.top()}};
    dc->drawPolyline(points, 5);
}

std::ostream& operator<<(std::ostream& out, const QPoint& p) { return out << "[" << p.x() << "," << p.y() << "]"; }

std::ostream& operator<<(std::ostream& out, const QSize& s) {
    return out << "[" << s.width() << "," << s.height() << "]";
}

std::ostream& operator<<(std::ostream& out, const QRect& r) {
    // The second corner is exclusive: QRect(1, 2, 3, 4) prints [1,2]:[4,6].
    return out << "[" << r.left() << "," << r.top() << "]:[" << r.left() + r.width() << "," << r.top() + r.height()
               << "]";
}
