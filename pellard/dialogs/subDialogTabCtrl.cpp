/*
 * Ties the tabs of a QTabWidget to sub-dialogs that a switcher builds over the display area. A tab
 * change first asks the callback about the page being left, then saves that page's data, destroys
 * its controls, and builds and loads the new page. entered_ names the page whose controls exist,
 * which during a change differs from the tab Qt already shows. Nothing is built until attach() has
 * supplied the switcher.
 */
#include "pellard/dialogs/subDialogTabCtrl.h"

#include "pellard/widgets/widgetLayoutParent.h"

#include <QResizeEvent>
#include <QTabBar>

namespace uiLib {

SubDialogTabCtrl::SubDialogTabCtrl(QWidget* parent) : QTabWidget(parent) {
    connect(this, &QTabWidget::currentChanged, this, [this](int index) { onCurrentChanged(index); });
}

SubDialogTabCtrl::SubDialogTabCtrl(QWidget* parent, bool defaultCallback) : SubDialogTabCtrl(parent) {
    if (defaultCallback) callback_ = &SubDialogTabCtrl::defaultPageCallback;
}

SubDialogTabCtrl::~SubDialogTabCtrl() = default;

bool SubDialogTabCtrl::defaultPageCallback(SubDialog* page, bool final, intptr_t) {
    // A page that does not implement the interface is refused, so with the default callback such a
    // page can be neither left by its tab nor validated.
    auto* check = dynamic_cast<IUnloadAndValidateSubDialog*>(page);
    return check && check->unloadAndValidate(final);
}

void SubDialogTabCtrl::attach(SubDialogSwitcher* switcher) {
    switcher_ = switcher;
    // The tab control's object name is its control id in decimal, so the tab control is its own
    // placeholder; false keeps it visible.
    switcher_->init(parentWidget(), objectName().toInt(), false);
    if (!pages_.empty()) enterPage(0);
}

void SubDialogTabCtrl::addPage(const std::string& caption, SubDialog* page, const ResizerRow* layout) {
    pages_.push_back({page, layout});
    // An empty page: the sub-dialog's controls are the parent's children,
    // laid over the display area.
    QSignalBlocker quiet(this);
    // Qt makes the first tab current and signals it; with signals blocked no page is entered here,
    // and attach() enters page 0.
    addTab(new QWidget, QString::fromStdString(caption));
}

void SubDialogTabCtrl::enterPage(int index) {
    if (!switcher_ || index < 0 || index >= pageCount()) return;
    SubDialog* page = pages_[static_cast<size_t>(index)].page;
    switcher_->switchTo(page, true);
    entered_ = index;
    CDataExchange dx(parentWidget(), false);
    page->DoDataExchange(dx);
    layoutPage();
}

void SubDialogTabCtrl::leavePage(int index) {
    if (!switcher_ || index < 0 || index >= pageCount()) return;
    CDataExchange dx(parentWidget(), true);
    pages_[static_cast<size_t>(index)].page->DoDataExchange(dx);
    switcher_->clear();
    entered_ = -1;
}

void SubDialogTabCtrl::onCurrentChanged(int index) {
    if (reverting_) return;
    // The tab has already moved: a refusal moves it back.
    const int previous = entered_;
    if (previous >= 0 && callback_ && !callback_(pages_[static_cast<size_t>(previous)].page, false, user_)) {
        // setCurrentIndex() signals at once and would come back into this method; the flag makes
        // that call return, and entered_ stays as it was.
        reverting_ = true;
        setCurrentIndex(previous);
        reverting_ = false;
        return;
    }
    if (previous >= 0) leavePage(previous);
    enterPage(index);
}

void SubDialogTabCtrl::showPage(SubDialog* page) {
    int index = -1;
    for (int i = 0; i < pageCount(); ++i)
        if (pages_[static_cast<size_t>(i)].page == page) index = i;
    if (index < 0 || index == currentIndex()) return;
    leavePage(entered_);
    reverting_ = true;  // no callback: the move is ours
    setCurrentIndex(index);
    reverting_ = false;
    enterPage(index);
}

bool SubDialogTabCtrl::validate() {
    if (!callback_) return false;
    const int current = currentIndex();
    // The current page is asked first, then the others in order, each shown so that its controls
    // exist for the callback. With three pages and page 1 current the order is 1, 0, 2. A page
    // that refuses stays on show.
    if (current >= 0 && !callback_(pages_[static_cast<size_t>(current)].page, true, user_)) return false;
    for (int i = 0; i < pageCount(); ++i) {
        if (i == current) continue;
        SubDialog* page = pages_[static_cast<size_t>(i)].page;
        showPage(page);
        if (!callback_(page, true, user_)) return false;
    }
    return true;
}

void SubDialogTabCtrl::closeCurrentPage() { leavePage(entered_); }

void SubDialogTabCtrl::reloadCurrentPage() {
    int index = currentIndex();
    if (index < 0) return;
    leavePage(index);
    enterPage(index);
}

QRect SubDialogTabCtrl::displayAreaInParent() const {
    QWidget* page = currentWidget();
    QRect area =
        page ? QRect(page->mapTo(const_cast<SubDialogTabCtrl*>(this), QPoint(0, 0)), page->size()) : contentsRect();
    if (area.isEmpty()) {
        // Not laid out yet: below the tab bar.
        int top = tabBar()->sizeHint().height();
        // For example, a 300 by 200 control with a tab bar 24 high gives an area at (0, 24) of 300
        // by 176.
        area = QRect(0, top, width(), height() - top);
    }
    return area.translated(pos());
}

void SubDialogTabCtrl::layoutPage() {
    const int index = currentIndex();
    if (pages_.empty() || index < 0 || !pages_[static_cast<size_t>(index)].layout || !parentWidget()) return;
    QRect area = displayAreaInParent().adjusted(2, 2, -2, -2);
    WidgetLayoutParent parent(parentWidget());
    CResizer().applyLayout(parent, pages_[static_cast<size_t>(index)].layout, 2, 2, toRect(area), true);
    pages_[static_cast<size_t>(index)].page->onLayout();
}

void SubDialogTabCtrl::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    layoutPage();
}

}  // namespace uiLib
