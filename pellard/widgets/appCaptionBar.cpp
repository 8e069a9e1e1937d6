/*
 * Shows one line of plain text with an optional picture at its right end, and reports left clicks
 * to an owner. The labels themselves hold the text and the picture, so the getters read them back
 * and there is no second copy to keep in step.
 */
#include "pellard/widgets/appCaptionBar.h"

#include "pellard/widgets/contextMenus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

CAppCaptionBar::CAppCaptionBar(CAppCaptionBarParent* owner, QWidget* parent)
    : QFrame(parent), owner_(owner), label_(new QLabel(this)), picture_(new QLabel(this)) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    // The caption shows channel and item titles: never markup.
    label_->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    // The stretch of 1 gives the text all spare width, which pushes the picture to the right end.
    layout->addWidget(label_, 1);
    picture_->hide();
    layout->addWidget(picture_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void CAppCaptionBar::setBitmap(const QPixmap* pixmap) {
    if (pixmap) {
        picture_->setPixmap(*pixmap);
        picture_->show();
    } else {
        picture_->clear();
        picture_->hide();
    }
    update();
}

// isHidden tells only what setBitmap chose; isVisible would also be false while the bar itself is
// not shown.
bool CAppCaptionBar::hasBitmap() const { return !picture_->isHidden(); }

QRect CAppCaptionBar::bitmapRect() const { return picture_->isHidden() ? QRect() : picture_->geometry(); }

void CAppCaptionBar::setColours(const QColor& text, const QColor& background) {
    QPalette p = palette();
    // The constructor made ToolTipBase the background role, so this entry fills the bar; the
    // Window pair gets the same colours.
    p.setColor(QPalette::ToolTipBase, background);
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ToolTipText, text);
    setPalette(p);
    label_->setPalette(p);
    update();
}

void CAppCaptionBar::setText(const std::string& text) { label_->setText(QString::fromStdString(text)); }
std::string CAppCaptionBar::text() const { return label_->text().toStdString(); }

void CAppCaptionBar::mousePressEvent(QMouseEvent* event) {
    // The owner may be null. On a double click Qt sends the first press here too, so the owner
    // hears of a click before the double click.
    if (owner_ && event->button() == Qt::LeftButton)
        owner_->onCaptionBarClick((int)modifierBits(event->modifiers()), event->position().toPoint());
    QFrame::mousePressEvent(event);
}

void CAppCaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (owner_ && event->button() == Qt::LeftButton)
        owner_->onCaptionBarDblClk((int)modifierBits(event->modifiers()), event->position().toPoint());
    QFrame::mouseDoubleClickEvent(event);
}
