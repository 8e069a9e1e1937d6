/*
 * Lays out, places and paints a tooltip-like window. showAt passes the text to setBubbleText,
 * which splits it into lines and sizes the window, then moves the window inside the screen area
 * and repaints it. paintEvent walks the same lines again, so its vertical steps have to match the
 * heights that setBubbleText added up. An image list, if wanted, must be set before the text is
 * measured, because it changes the line height and the text offset.
 */
#include "pellard/widgets/bcgBubble.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

namespace {
constexpr int kShadow = 5;
constexpr int kBorder = 1;  // the system border of one pixel

bool hasImagePrefix(const QString& line) {
    return line.size() >= 3 && line[0] == QChar(7) && line[1].isDigit() && line[2].isDigit();
}
}  // namespace

CBcgBubble::CBcgBubble(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFont(QApplication::font("QToolTip"));
    QWidget::hide();
}

bool CBcgBubble::create(QWidget* owner) {
    // The flags are passed again because setParent with a parent alone would turn the tooltip
    // window into an embedded child.
    setParent(owner, windowFlags());
    shadow_ = true;
    QWidget::hide();
    return true;
}

void CBcgBubble::setImageList(const QPixmap& strip, int imageWidth, int imageHeight) {
    images_.clear();
    if (imageWidth <= 0 || imageHeight <= 0) return;
    // Cuts whole images only: a strip 50 pixels wide with 16-pixel images gives three, and the
    // last 2 pixels are dropped.
    for (int x = 0; x + imageWidth <= strip.width(); x += imageWidth)
        images_.push_back(strip.copy(x, 0, imageWidth, imageHeight));
    imageWidth_ = imageWidth;
    imageHeight_ = imageHeight;
    textOffset_ = imageWidth + 3;
}

void CBcgBubble::setBubbleText(const QString& text) {
    QFontMetrics fm(font());
    singleLine_ = true;
    lines_.clear();
    lineHeight_ = std::max(fm.height() + fm.leading(), imageHeight_);
    int height = 6 * kBorder;
    int width = 0;
    // Room for the separator lines: paintEvent moves down by the same 5 pixels at a line that
    // begins with a carriage return.
    height += 5 * static_cast<int>(text.count(QLatin1Char('\r')));
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0) singleLine_ = false;
        QString line = parts[i].isEmpty() ? QStringLiteral(" ") : parts[i];
        lines_.push_back(line);
        QString measured = line;
        // The markers are stripped in the order paintEvent strips them, so only the visible text
        // counts for the width.
        if (measured.startsWith(QLatin1Char('\r'))) measured.remove(0, 1);
        if (hasImagePrefix(measured)) measured.remove(0, 3);
        width = std::max(width, textOffset_ + fm.horizontalAdvance(measured));
        height += lineHeight_;
    }
    int w = width + 6 * kBorder + 10;
    if (shadow_) {
        w += kShadow;
        height += kShadow;
    }
    resize(w, height);
}

void CBcgBubble::showAt(const QString& text, int x, int y) {
    // The position compared is the one asked for, not the corrected one, so a bubble pushed back
    // from the screen edge also counts as unchanged. hide() resets shown_, which lets the same
    // text show again.
    if (shown_ && text == currentText_ && QPoint(x, y) == currentPos_) return;
    ++updates_;
    setBubbleText(text);
    QRect screen = screenArea_;
    if (screen.isEmpty() && QGuiApplication::primaryScreen()) screen = QGuiApplication::primaryScreen()->geometry();
    int left = x, top = y;
    if (!screen.isEmpty()) {
        if (left + width() > screen.right() + 1) left -= left + width() - (screen.right() + 1);
        // Keeps 20 pixels free at the bottom. With a screen 1080 high the limit is 1060, so a
        // bubble 60 high asked for at 1030 moves up to 1000.
        int limit = screen.bottom() + 1 - 20;
        if (top + height() > limit) top = limit - height();
    }
    move(left, top);
    show();
    raise();
    repaint();
    currentText_ = text;
    currentPos_ = QPoint(x, y);
    shown_ = true;
}

void CBcgBubble::hide() {
    QWidget::hide();
    currentText_.clear();
    shown_ = false;
}

void CBcgBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    if (shadow_) r.adjust(0, 0, -kShadow, -kShadow);
    const QPalette pal = QToolTip::palette();
    p.fillRect(r, pal.color(QPalette::ToolTipBase));
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Shadow));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    QFontMetrics fm(font());
    int y = r.top() + 3 * kBorder;
    int x = textOffset_ + 5;
    p.setPen(pal.color(QPalette::ToolTipText));
    for (QString line : lines_) {
        if (line.startsWith(QLatin1Char('\r'))) {
            p.setPen(Qt::white);
            p.drawLine(x, y, r.right() - x, y);
            p.setPen(Qt::black);
            p.drawLine(x, y + 1, r.right() - 5, y + 1);
            p.setPen(pal.color(QPalette::ToolTipText));
            line.remove(0, 1);
            y += 5;
        }
        if (hasImagePrefix(line)) {
            size_t image = static_cast<size_t>(line.mid(1, 2).toInt());
            // A number beyond the image list draws nothing, but its prefix is still removed from
            // the text.
            if (image < images_.size()) p.drawPixmap(3, y, images_[image]);
            line.remove(0, 3);
        }
        QRect textRect(x, y, r.right() - x, fm.height() + fm.leading());
        p.drawText(textRect, Qt::AlignVCenter | Qt::TextSingleLine | (singleLine_ ? Qt::AlignHCenter : Qt::AlignLeft),
                   line);
        y += lineHeight_;
    }
    if (shadow_) {
        // The two strips start kShadow pixels in from the left and the top, which makes the body
        // look raised.
        QBrush dither(pal.color(QPalette::ToolTipText), Qt::Dense4Pattern);
        p.fillRect(QRect(kShadow, r.bottom() + 1, width() - kShadow, kShadow), dither);
        p.fillRect(QRect(r.right() + 1, kShadow, kShadow, height() - kShadow), dither);
    }
}
