#include "pellard/widgets/appStatusBar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

CAppStatusBar::CAppStatusBar(QWidget* parent) : QStatusBar(parent) {}

void CAppStatusBar::ensurePane(int index) {
    if (index < 0) return;
    for (int i = 0; i <= index; ++i) {
        if (panes_.count(i)) continue;
        Pane p;
        p.box = new QWidget(this);
        auto* layout = new QHBoxLayout(p.box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        p.icon = new QLabel(p.box);
        p.icon->setFixedSize(16, 16);
        p.icon->hide();
        p.text = new QLabel(p.box);
        // Panes show titles and addresses from outside: never markup.
        p.text->setTextFormat(Qt::PlainText);
        layout->addWidget(p.icon);
        layout->addWidget(p.text, 1);
        // The labels pass the clicks they do not use on to the box.
        p.box->installEventFilter(this);
        if (i == 0)
            addWidget(p.box, 1);
        else
            addPermanentWidget(p.box);
        panes_[i] = p;
    }
}

const CAppStatusBar::Pane* CAppStatusBar::pane(int index) const {
    auto it = panes_.find(index);
    return it == panes_.end() ? nullptr : &it->second;
}

void CAppStatusBar::initIconPane(int index, const QIcon* icon, int width) {
    ensurePane(index);
    auto it = panes_.find(index);
    // Reached for a negative index, for which ensurePane makes nothing.
    if (it == panes_.end()) return;
    Pane& p = it->second;
    p.value.clear();
    p.text->clear();
    p.box->setFixedWidth(width < 0 ? kIconPaneWidth : width);
    if (icon) {
        p.icon->setPixmap(icon->pixmap(16, 16));
        p.hasIcon = true;
    }
    // The icon is only prepared here and appears once setPaneTextAndIcon sets a text.
    p.icon->setVisible(false);
    ++p.changes;
}

void CAppStatusBar::setPaneTextAndIcon(int index, const std::string& text, bool fitWidth) {
    ensurePane(index);
    auto it = panes_.find(index);
    if (it == panes_.end()) return;
    Pane& p = it->second;
    // An unchanged text costs no new layout and does not count as a change; the width is not
    // refitted either.
    if (p.value == text) return;
    p.value = text;
    QString t = QString::fromStdString(text);
    if (fitWidth) {
        if (text.empty()) {
            p.box->setFixedWidth(kIconPaneWidth);
        } else {
            // A text 50 pixels wide gives 54, or 72 with an icon: 16 for its label and 2 for the
            // layout's spacing.
            int w = p.text->fontMetrics().horizontalAdvance(t) + 4;
            if (p.hasIcon) w += 16 + 2;
            p.box->setFixedWidth(w);
        }
    }
    p.text->setText(t);
    if (p.hasIcon) p.icon->setVisible(!text.empty());
    ++p.changes;
}

void CAppStatusBar::setPaneIcon(int index, const QIcon* icon) {
    ensurePane(index);
    auto it = panes_.find(index);
    if (it == panes_.end()) return;
    Pane& p = it->second;
    if (icon) {
        p.icon->setPixmap(icon->pixmap(16, 16));
        p.hasIcon = true;
        // Shown even while the pane has no text, unlike in setPaneTextAndIcon.
        p.icon->setVisible(true);
    } else {
        p.icon->clear();
        p.icon->setVisible(false);
    }
    ++p.changes;
}

std::string CAppStatusBar::paneText(int index) const {
    const Pane* p = pane(index);
    return p ? p->value : std::string();
}

int CAppStatusBar::paneWidth(int index) const {
    const Pane* p = pane(index);
    return p ? p->box->width() : 0;
}

bool CAppStatusBar::paneShowsIcon(int index) const {
    const Pane* p = pane(index);
    // isHidden reports the icon's own state; isVisible would also be false while the whole bar is
    // not on screen.
    return p && p->hasIcon && !p->icon->isHidden();
}

int CAppStatusBar::paneChanges(int index) const {
    const Pane* p = pane(index);
    return p ? p->changes : 0;
}

void CAppStatusBar::setPaneCommand(int index, uint32_t command) {
    ensurePane(index);
    auto it = panes_.find(index);
    if (it != panes_.end()) it->second.command = command;
}

QWidget* CAppStatusBar::paneWidget(int index) const {
    const Pane* p = pane(index);
    return p ? p->box : nullptr;
}

bool CAppStatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        for (const auto& [index, p] : panes_) {
            if (p.box != watched || p.command == 0) continue;
            emit paneCommand(p.command);
            return true;
        }
    }
    return QStatusBar::eventFilter(watched, event);
}
