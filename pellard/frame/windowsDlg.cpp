/*
 * Lists the visible subwindows of an MDI area and acts on the selected ones. Each list item
 * carries a pointer to its window; the buttons and double clicks read the selection back through
 * windowOf. Activating ends the dialog, while closing rebuilds the list and keeps it open.
 */
#include "pellard/frame/windowsDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace {

constexpr int kWindowRole = Qt::UserRole + 1;

// The pointer is stored as QObject*, so it must be read back as that type; the downcast holds
// because fill() puts nothing but subwindows under this role.
QMdiSubWindow* windowOf(const QListWidgetItem* item) {
    return item ? static_cast<QMdiSubWindow*>(item->data(kWindowRole).value<QObject*>()) : nullptr;
}

}  // namespace

CWindowsDlg::CWindowsDlg(QMdiArea* area, QWidget* parent) : QDialog(parent), area_(area) {
    setObjectName(QStringLiteral("dlg_windows"));
    setWindowTitle(QStringLiteral("Windows"));
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    activate_ = new QPushButton(QStringLiteral("&Activate"), this);
    close_ = new QPushButton(QStringLiteral("&Close window(s)"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(false);
    activate_->setDefault(true);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(activate_);
    buttons->addWidget(close_);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(420, 260);
    connect(activate_, &QPushButton::clicked, this, [this] { activateChosen(); });
    connect(close_, &QPushButton::clicked, this, [this] { closeChosen(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { activateChosen(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    // Comes last because fill() uses the list and both buttons.
    fill();
}

void CWindowsDlg::fill() {
    list_->clear();
    if (!area_) return;
    QMdiSubWindow* active = area_->activeSubWindow();
    for (QMdiSubWindow* window : area_->subWindowList(QMdiArea::CreationOrder)) {
        // A window just closed stays in the list until it is deleted.
        if (window->isHidden()) continue;
        auto* item = new QListWidgetItem(window->windowTitle(), list_);
        item->setData(kWindowRole, QVariant::fromValue<QObject*>(window));
        if (window == active) item->setSelected(true);
    }
    // Without an active window in the list, the first entry is selected so that the buttons have a
    // target.
    if (list_->selectedItems().isEmpty() && list_->count() > 0) list_->item(0)->setSelected(true);
    // An empty list selects nothing and may send no selection signal, so this call disables the
    // buttons then.
    updateButtons();
}

// One selected window enables both buttons, three enable just closing, none disables both.
void CWindowsDlg::updateButtons() {
    const int chosen = static_cast<int>(list_->selectedItems().size());
    activate_->setEnabled(chosen == 1);
    close_->setEnabled(chosen > 0);
}

void CWindowsDlg::activateChosen() {
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    // Double clicks arrive here too, bypassing the button's enabled state, so the count is checked
    // again.
    if (chosen.size() != 1) return;
    if (QMdiSubWindow* window = windowOf(chosen.front())) {
        // A minimised window is restored first, or activating it would leave it as an icon.
        if (window->isMinimized()) window->showNormal();
        area_->setActiveSubWindow(window);
    }
    accept();
}

void CWindowsDlg::closeChosen() {
    // The windows are gathered first: closing one may close or reorder
    // others (a window's document going with it).
    std::vector<QPointer<QMdiSubWindow>> windows;
    for (QListWidgetItem* item : list_->selectedItems())
        if (QMdiSubWindow* window = windowOf(item)) windows.emplace_back(window);
    // The QPointer has become null for a window deleted while an earlier one closed.
    for (const QPointer<QMdiSubWindow>& window : windows)
        if (window) window->close();
    // A window that refused to close is still visible and is listed again.
    fill();
}
