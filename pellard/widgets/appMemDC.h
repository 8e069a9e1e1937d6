#pragma once
// Flicker-free painting: drawing goes to an off-screen image that is put
// on the target in one piece when the object goes out of scope; on a
// printer it draws straight through.

#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>
#include <ostream>

class AppMemDC {
public:
    // area null: the target's whole device.
    AppMemDC(QPainter* target, const QRect* area = nullptr);
    ~AppMemDC();
    AppMemDC(const AppMemDC&) = delete;
    AppMemDC& operator=(const AppMemDC&) = delete;

    // Draw here, in the target's coordinates.
    QPainter& dc() { return memory_ ? *painter_ : *target_; }
    bool isMemoryMode() const { return memory_; }

private:
    QPainter* target_;
    QRect area_;
    bool memory_;
    QImage image_;
    std::unique_ptr<QPainter> painter_;
};

// A one-pixel outline inside the rectangle with the current pen.
void drawRectOutline(const QRect& rect, QPainter* dc);

std::ostream& operator<<(std::ostream& out, const QPoint& p);
std::ostream& operator<<(std::ostream& out, const QSize& s);
std::ostream& operator<<(std::ostream& out, const QRect& r);
