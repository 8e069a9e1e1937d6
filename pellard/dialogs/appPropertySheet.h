#pragma once
// CAppPropertySheet: the base of every property sheet and wizard. Pages
// sit on tabs (a wizard shows one at a time with Back, Next and Finish);
// OK and Apply run one confirmation pass over the built pages and then the
// sheet's own save, once. The process keeps a record of the sheets running
// modally.

#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/widgets/appWndHelper.h"

#include <QDialog>
#include <QPushButton>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QStackedWidget;
class QTabBar;

// Standard buttons of sheets and wizards.
inline constexpr int32_t kIdApplyNow = 12321;
inline constexpr int32_t kIdWizBack = 12323;
inline constexpr int32_t kIdWizNext = 12324;
inline constexpr int32_t kIdWizFinish = 12325;

// The wizard buttons a page asks for, and the buttons a press names.
inline constexpr uint32_t PSWIZB_BACK = 0x1;
inline constexpr uint32_t PSWIZB_NEXT = 0x2;
inline constexpr uint32_t PSWIZB_FINISH = 0x4;
inline constexpr int PSBTN_BACK = 0;
inline constexpr int PSBTN_NEXT = 1;
inline constexpr int PSBTN_FINISH = 2;
inline constexpr int PSBTN_CANCEL = 5;

// The sheet's square image Help button.
class CAppPropertySheetButton {
public:
    explicit CAppPropertySheetButton(QPushButton* button);
    QPushButton* button() const { return button_; }

private:
    QPushButton* button_;
};

class CAppPropertySheet : public QDialog, public CAppWndHelper {
public:
    CAppPropertySheet(const std::string& caption, QWidget* parent, int selectPage = 0, bool wizard = false);
    ~CAppPropertySheet() override;

    virtual bool saveChanges() = 0;
    virtual void onPageInitialised(CAppPropertyPage* page);
    virtual bool onPageConfirmed(CAppPropertyPage* page);

    virtual int DoModal();
    static bool isAnySheetActive();
    virtual bool OnInitDialog();
    void layoutButtons();

    // Pages are not owned; they must outlive the sheet's modal run.
    void AddPage(CAppPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CAppPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    CAppPropertyPage* GetActivePage() const { return GetPage(active_); }
    // Shows the page (building it when first shown) without asking the
    // page that is left; false for an index out of range.
    bool SetActivePage(int index);
    bool SetActivePage(CAppPropertyPage* page);
    bool isWizard() const { return wizard_; }
    // Takes the page out (not deleted); the page shown moves to the one
    // before when it was the one removed.
    void RemovePage(int index);
    void RemovePage(CAppPropertyPage* page);
    // Lets go of every page without showing another (a sheet whose pages
    // are its own members calls it before they go).
    void detachPages();
    // Wizard mode: enables Back, Next and Finish by the PSWIZB_ bits.
    void SetWizardButtons(uint32_t flags);
    uint32_t wizardButtons() const { return wizardButtons_; }
    // Presses a button once the current event has been handled, so that a
    // page may ask for it from its own activation or a completion.
    void PressButton(int button);
    // The same press at once (Next, Back, Finish, Cancel).
    void pressButtonNow(int button);

    // One confirmation pass (OK or Apply); true when the sheet saved.
    bool applyPass();
    // A page of the pass refused: the next pass counts from zero.
    void pageRefused() { confirmedPages_ = 0; }
    int initialisedPageCount() const { return initialisedPages_; }
    QPushButton* button(int32_t id) const;
    CAppPropertySheetButton* helpButton() const { return helpButton_.get(); }
    void setHelpButtonShown(bool shown) { showHelp_ = shown; }
    // The Help button and F1: the page of the page shown (nothing when the
    // sheet has no Help).
    virtual void OnHelp();

protected:
    // The window exists only from here on: the theme goes on now.
    void showEvent(QShowEvent* event) override;
    void accept() override;
    void reject() override { done(2); }

private:
    void buildFrame();
    void onTabChanging(int index);
    void wizardStep(int delta);
    void wizardFinish();
    uint32_t wizardButtons_ = PSWIZB_NEXT;
    std::vector<CAppPropertyPage*> pages_;
    int selectPage_;
    int active_ = -1;
    bool wizard_;
    bool showHelp_ = false;
    bool framed_ = false;
    int initialisedPages_ = 0;
    int confirmedPages_ = 0;
    bool passSaved_ = false;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    std::unique_ptr<CAppPropertySheetButton> helpButton_;
};
