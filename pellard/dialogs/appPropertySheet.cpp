/*
 * Frames a set of pages with tabs or wizard buttons and runs them as one modal dialog. DoModal
 * builds the frame, shows the start page and waits in exec; SetActivePage builds a page the first
 * time it is reached, and tab and wizard moves go through it. OK and Apply start applyPass, which
 * calls OnApply on each built page; the pages report to onPageConfirmed, which counts them, calls
 * saveChanges at the last one and leaves the result in passSaved_.
 */
#include "pellard/dialogs/appPropertySheet.h"

#include "misc/threadSafety.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/widgets/appThemeManager.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/dialogs/helpRequest.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QStyle>
#include <QTabBar>

#include <set>

namespace {

// Kept apart from the dialogs' own set: a running sheet does not make
// CAppDialog::isAnyDialogActive true.
struct OpenSheets {
    CThreadSafetyEx lock;
    std::set<const CAppPropertySheet*> sheets;
};
OpenSheets& openSheets() {
    static OpenSheets* open = new OpenSheets;
    return *open;
}
const bool openSheetsReady = (openSheets(), true);

constexpr int kAppPropertySheetMargin = 7;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

}  // namespace

CAppPropertySheetButton::CAppPropertySheetButton(QPushButton* button) : button_(button) {
    nameIconOnlyButton(button_);
    if (button_->accessibleName().isEmpty()) button_->setAccessibleName(QStringLiteral("Help"));
    button_->setText(QString());
    button_->setIcon(helpButtonIcon());
    button_->setIconSize(QSize(16, 16));
}

CAppPropertySheet::CAppPropertySheet(const std::string& caption, QWidget* parent, int selectPage, bool wizard)
    : QDialog(parent), CAppWndHelper(this), selectPage_(selectPage), wizard_(wizard) {
    (void)openSheetsReady;
    setWindowTitle(QString::fromStdString(caption));
    help_request::bindHelpKey(this, [this] { OnHelp(); });
}

void CAppPropertySheet::OnHelp() {
    // F1 is bound in the constructor whether or not the sheet has Help, so the flag is tested here
    // too.
    if (!showHelp_) return;
    if (CAppPropertyPage* page = GetActivePage()) help_request::show(page->helpId());
}

// Pages in the stack are children of the sheet's window, and Qt deletes children with their
// parent, so they are let go first.
CAppPropertySheet::~CAppPropertySheet() { detachPages(); }

void CAppPropertySheet::detachPages() {
    // The pages belong to their owner, not to the sheet's window.
    for (CAppPropertyPage* page : pages_) {
        page->setParent(nullptr);
        page->sheet_ = nullptr;
    }
    pages_.clear();
    active_ = -1;
}

void CAppPropertySheet::AddPage(CAppPropertyPage* page) {
    if (!page) return;
    page->sheet_ = this;
    pages_.push_back(page);
    // Both pointers are null until buildFrame, which adds the pages gathered so far. Later pages
    // join here at once, which keeps tab numbers equal to page indexes.
    if (tabs_) tabs_->addTab(page->caption());
    if (stack_) stack_->addWidget(page);
}

CAppPropertyPage* CAppPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

QPushButton* CAppPropertySheet::button(int32_t id) const { return qobject_cast<QPushButton*>(getDlgItem(this, id)); }

void CAppPropertySheet::buildFrame() {
    framed_ = true;
    QSize area(200, 100);
    const uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(font());
    // Width and height grow separately, so every page fits: from 200x100, templates of 300x80 and
    // 250x180 pixels give 300x180.
    for (CAppPropertyPage* page : pages_)
        if (const uiLib::DialogTemplate* t = uiLib::ResourceTable::instance().findDialog(page->templateId(), false))
            area = area.expandedTo(QSize(uiLib::dluToPixelsX(units, t->cx), uiLib::dluToPixelsY(units, t->cy)));
    int top = kAppPropertySheetMargin;
    if (!wizard_) {
        tabs_ = new QTabBar(this);
        tabs_->setDrawBase(true);
        for (CAppPropertyPage* page : pages_) tabs_->addTab(page->caption());
        tabs_->setGeometry(kAppPropertySheetMargin, kAppPropertySheetMargin, area.width(), tabs_->sizeHint().height());
        top += tabs_->sizeHint().height();
        // Connected after the tabs are added, because the first addTab already emits
        // currentChanged and would activate a page before stack_ exists.
        connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { onTabChanging(index); });
    }
    stack_ = new QStackedWidget(this);
    stack_->setGeometry(kAppPropertySheetMargin, top, area.width(), area.height());
    for (CAppPropertyPage* page : pages_) stack_->addWidget(page);
    // For a 300x180 area in a wizard, top is 7, the buttons start at 194 and the sheet becomes 314
    // by 224.
    const int buttonsTop = top + area.height() + kAppPropertySheetMargin;
    resize(area.width() + 2 * kAppPropertySheetMargin, buttonsTop + kButtonHeight + kAppPropertySheetMargin);

    auto addButton = [&](int32_t id, const char* text) {
        auto* b = new QPushButton(tr(text), this);
        setControlId(b, id);
        // Buttons in a QDialog are auto-default otherwise and would take Enter whenever they have
        // the focus.
        b->setAutoDefault(false);
        b->setGeometry(kAppPropertySheetMargin, buttonsTop, kButtonWidth, kButtonHeight);
        return b;
    };
    if (wizard_) {
        connect(addButton(kIdWizBack, "< &Back"), &QPushButton::clicked, this, [this] { wizardStep(-1); });
        connect(addButton(kIdWizNext, "&Next >"), &QPushButton::clicked, this, [this] { wizardStep(1); });
        connect(addButton(kIdWizFinish, "Finish"), &QPushButton::clicked, this, [this] { wizardFinish(); });
        connect(addButton(uiLib::kIdCancel, "Cancel"), &QPushButton::clicked, this, [this] { reject(); });
    } else {
        QPushButton* ok = addButton(uiLib::kIdOk, "OK");
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, [this] { accept(); });
        connect(addButton(uiLib::kIdCancel, "Cancel"), &QPushButton::clicked, this, [this] { reject(); });
        connect(addButton(kIdApplyNow, "&Apply"), &QPushButton::clicked, this, [this] { applyPass(); });
    }
    // The button is made only here, so setHelpButtonShown has to be called before the frame is
    // built.
    if (showHelp_)
        connect(addButton(uiLib::kIdHelpButton, "Help"), &QPushButton::clicked, this, [this] { OnHelp(); });
}

int CAppPropertySheet::DoModal() {
    OpenSheets& open = openSheets();
    {
        CThreadSafetyExLock guard(&open.lock, "AppPropertySheet", 69);
        open.sheets.insert(this);
    }
    int result = 0;
    {
        ModalRunScope modal(*this);
        if (!framed_) buildFrame();
        OnInitDialog();
        result = exec();
    }
    {
        CThreadSafetyExLock guard(&open.lock, "AppPropertySheet", 75);
        open.sheets.erase(this);
    }
    helpButton_.reset();
    // Sheets share the dialogs' hook; it runs after the erase, so this sheet no longer counts as
    // active.
    CAppDialog::notifyModalEnded();
    return result;
}

bool CAppPropertySheet::isAnySheetActive() {
    if (uiLib::getDebugBool("DisableAppPropertySheetActiveCheck", false)) return false;
    OpenSheets& open = openSheets();
    open.lock.lockShared("AppPropertySheet", 101);
    bool any = !open.sheets.empty();
    open.lock.unlockShared("AppPropertySheet", 101);
    return any;
}

bool CAppPropertySheet::OnInitDialog() {
    if (!framed_) buildFrame();
    SetActivePage(selectPage_ >= 0 && selectPage_ < GetPageCount() ? selectPage_ : 0);
    layoutButtons();
    return true;
}

bool CAppPropertySheet::SetActivePage(int index) {
    CAppPropertyPage* page = GetPage(index);
    if (!page) return false;
    if (!framed_) buildFrame();
    if (!page->isInitialised()) page->OnInitDialog();
    active_ = index;
    stack_->setCurrentWidget(page);
    if (tabs_) {
        // Without the blocker, moving the tab would emit currentChanged and come back in through
        // onTabChanging.
        QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(index);
    }
    if (wizard_) {
        if (QPushButton* back = button(kIdWizBack)) back->setEnabled(index > 0);
        if (QPushButton* next = button(kIdWizNext)) next->setEnabled(index + 1 < GetPageCount());
    }
    // Comes after Back and Next were set by position, so a page that calls SetWizardButtons from
    // here has the last word.
    page->OnSetActive();
    return true;
}

bool CAppPropertySheet::SetActivePage(CAppPropertyPage* page) {
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[static_cast<size_t>(i)] == page) return SetActivePage(i);
    return false;
}

void CAppPropertySheet::onTabChanging(int index) {
    CAppPropertyPage* current = GetActivePage();
    if (current && index != active_ && !current->OnKillActive()) {
        // The tab bar has already moved when its signal arrives, so a refusal moves it back,
        // quietly, to the page still shown.
        QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(active_);
        return;
    }
    SetActivePage(index);
}

void CAppPropertySheet::wizardStep(int delta) {
    CAppPropertyPage* current = GetActivePage();
    if (current && delta > 0) {
        if (current->OnWizardNext() == -1) return;
        // The page may have changed the page list or the page shown.
        current = GetActivePage();
        if (current && !current->OnKillActive()) return;
    }
    // Reads active_ afresh, since the page's answers above may have moved it. A step past either
    // end finds no page and changes nothing.
    SetActivePage(active_ + delta);
}

void CAppPropertySheet::wizardFinish() {
    CAppPropertyPage* current = GetActivePage();
    if (current && !current->OnWizardFinish()) return;
    // Finishing does not run applyPass, so saveChanges is not called from here; DoModal returns
    // the Finish button's id.
    done(kIdWizFinish);
}

void CAppPropertySheet::RemovePage(int index) {
    CAppPropertyPage* page = GetPage(index);
    if (!page) return;
    pages_.erase(pages_.begin() + index);
    if (tabs_) tabs_->removeTab(index);
    if (stack_) stack_->removeWidget(page);
    page->setParent(nullptr);
    page->hide();
    // A removed page can no longer confirm, so it must leave the count that onPageConfirmed waits
    // for.
    if (page->isInitialised()) --initialisedPages_;
    page->sheet_ = nullptr;
    if (index < active_)
        --active_;
    else if (index == active_) {
        active_ = -1;
        if (!pages_.empty()) SetActivePage(std::max(0, index - 1));
    }
}

void CAppPropertySheet::RemovePage(CAppPropertyPage* page) {
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[static_cast<size_t>(i)] == page) return RemovePage(i);
}

// The flags hold for Back and Next only until the next page change, when SetActivePage enables
// both by position again.
void CAppPropertySheet::SetWizardButtons(uint32_t flags) {
    wizardButtons_ = flags;
    if (QPushButton* back = button(kIdWizBack)) back->setEnabled(flags & PSWIZB_BACK);
    if (QPushButton* next = button(kIdWizNext)) {
        next->setEnabled(flags & PSWIZB_NEXT);
        next->setDefault(flags & PSWIZB_NEXT);
    }
    if (QPushButton* finish = button(kIdWizFinish)) {
        finish->setEnabled(flags & PSWIZB_FINISH);
        // Finish takes Enter only when Next is off: flags 0x6 make Next the default, flags 0x5
        // make it Finish.
        finish->setDefault(!(flags & PSWIZB_NEXT) && (flags & PSWIZB_FINISH));
    }
}

void CAppPropertySheet::PressButton(int which) {
    QPointer<CAppPropertySheet> self(this);
    QTimer::singleShot(0, this, [self, which] {
        // The sheet may have been closed yet still exist when the timer fires, so a press for a
        // sheet no longer visible is dropped.
        if (self && self->isVisible()) self->pressButtonNow(which);
    });
}

void CAppPropertySheet::pressButtonNow(int which) {
    switch (which) {
        case PSBTN_BACK:
            wizardStep(-1);
            break;
        case PSBTN_NEXT:
            wizardStep(1);
            break;
        case PSBTN_FINISH:
            if (wizard_)
                wizardFinish();
            else
                accept();
            break;
        case PSBTN_CANCEL:
            reject();
            break;
        default:
            break;
    }
}

void CAppPropertySheet::onPageInitialised(CAppPropertyPage*) { ++initialisedPages_; }

bool CAppPropertySheet::onPageConfirmed(CAppPropertyPage*) {
    // With three built pages the first two calls stop here at 1 and 2 and return true; the third
    // goes on to save.
    if (++confirmedPages_ < initialisedPages_) return true;
    bool saved = false;
    try {
        // If this throws, saved stays false, so after the message the last page's OnApply fails
        // and the sheet stays open.
        saved = saveChanges();
    } catch (const std::exception& e) {
        std::string message = uiLib::internal::istring(20031);
        size_t at = message.find("%1");
        if (at != std::string::npos) message.replace(at, 2, e.what());
        uiLib::appMessageBox(message, uiLib::MB_OK);
    }
    confirmedPages_ = 0;
    passSaved_ = saved;
    return saved;
}

bool CAppPropertySheet::applyPass() {
    // Every pass counts from zero, whatever ended the one before.
    confirmedPages_ = 0;
    passSaved_ = false;
    for (CAppPropertyPage* page : pages_) {
        // A page not yet shown has no controls to read and is not in initialisedPages_, so it is
        // passed over.
        if (!page->isInitialised()) continue;
        if (!page->OnApply()) return false;
    }
    // A page's true may mean only that it was counted; this flag tells whether the save went
    // through, and stays false when no page was built.
    return passSaved_;
}

void CAppPropertySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    AppThemeManager::instance().applyTheme(this);
}

void CAppPropertySheet::accept() {
    if (applyPass()) done(uiLib::IDOK);
}

void CAppPropertySheet::layoutButtons() {
    // Buttons are placed from the right edge leftwards, 5 pixels apart: in a sheet 314 wide with
    // buttons of 75, Apply lands at 234, Cancel at 154 and OK at 74.
    int x = width();
    const std::vector<int32_t> order =
        wizard_ ? std::vector<int32_t>{uiLib::kIdCancel, kIdWizNext, kIdWizFinish, kIdWizBack}
                : std::vector<int32_t>{kIdApplyNow, uiLib::kIdCancel, uiLib::kIdOk};
    for (int32_t id : order) {
        QWidget* b = getDlgItem(this, id);
        if (!b) continue;
        QRect r = b->geometry();
        // A hidden button takes no room, so the next one closes up. isHidden is asked because
        // isVisible is false for every button until the sheet itself is shown.
        if (!b->isHidden()) x -= r.width() + 5;
        b->move(x, r.top());
    }
    if (auto* help = button(uiLib::kIdHelpButton)) {
        const int h = help->height();
        help->setGeometry(8, help->y(), h, h);
        // Puts Help just before Back or OK in the tab order. On a later layout it is already
        // there, so linking it to itself is avoided.
        if (QWidget* before = getDlgItem(this, wizard_ ? kIdWizBack : uiLib::kIdOk)) {
            QWidget* previous = before->previousInFocusChain();
            if (previous && previous != help) setTabOrder(previous, help);
            setTabOrder(help, before);
        }
        helpButton_ = std::make_unique<CAppPropertySheetButton>(help);
    }
    update();
}
