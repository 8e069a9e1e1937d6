#include "pellard/widgets/appCaptionBar.h"

#include "pellard/widgets/contextMenus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

CAppCaptionBar::CAppCaptionBar(CAppCaptionBarParent* owner, QWidget* parent)
    : QFrame(parent), owner_(owner), label_(new QLabel(this)) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    // The caption shows channel and item titles: never markup.
    label_->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(label_);
}

void CAppCaptionBar::setText(const std::string& text) { label_->setText(QString::fromStdString(text)); }
std::string CAppCaptionBar::text() const { return label_->text().toStdString(); }

void CAppCaptionBar::mousePressEvent(QMouseEvent* event) {
    if (owner_ && event->button() == Qt::LeftButton)
        owner_->onCaptionBarClick((int)modifierBits(event->modifiers()), event->position().toPoint());
    QFrame::mousePressEvent(event);
}

void CAppCaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (owner_ && event->button() == Qt::LeftButton)
        owner_->onCaptionBarDblClk((int)modifierBits(event->modifiers()), event->position().toPoint());
    QFrame::mouseDoubleClickEvent(event);
}
