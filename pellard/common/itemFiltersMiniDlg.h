#pragma once
// CItemFiltersMiniDlg (dialog 641): a channel's item filters on two tabs,
// "Filters" (CFeedItemFiltersSubDialog, dialog 644: highlighting rules)
// and "Content" (CItemContentFiltersSubDialog, dialog 645: search and
// replace rules, with the two global switches when its caller gives them).
// Each list is edited with its tool bar, keys (Space edits, Alt+Up and
// Alt+Down move, Delete deletes) and double clicks (on a row: edit; below
// the rows: add); one rule at a time in CItemFilterDlg or
// CItemContentFilterDlg. The pop-up works on copies: the caller's values
// change only when it reads them back after IDOK.

#include "pellard/dialogs/appSubDialog.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/dialogs/subDialogTabCtrl.h"
#include "pellard/shell/commandIds.h"
#include "pellard/widgets/appListCtrl.h"
#include "rss/itemContentFilters.h"
#include "shared/feedItemFilter.h"

#include <optional>
#include <string>

class QToolBar;

// The list, tool bar and keys both tabs share; a tab says how its rules
// are shown and edited.
class CItemRuleListSubDialog : public AppSubDialog, public CAppListCtrlParent {
public:
    static constexpr int32_t kToolBarPlace = 1136;
    static constexpr uint32_t kMoveUp = 32920, kMoveDown = 32921, kEdit = kCmdProperties;

    bool onInitSubDialog() override;
    void destroy() override;
    bool OnCmdMsg(uint32_t id) override;
    bool isCommandEnabled(uint32_t id) const;
    void updateCommands();
    CAppListCtrl* list() const { return list_; }
    QToolBar* toolBar() const { return toolBar_; }

    void addRule();
    void editRule();
    void deleteRule();
    void moveRule(bool up);

    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;
    bool onListKeyDown(CAppListCtrl* list, int item, int key, uint32_t modifiers) override;

protected:
    virtual int32_t labelId() const = 0;
    virtual int32_t listId() const = 0;
    virtual int32_t toolBarId() const = 0;
    virtual int32_t toolBarHighColourId() const = 0;
    virtual uint32_t addCommand() const = 0;
    virtual uint32_t deleteCommand() const = 0;
    virtual int ruleCount() const = 0;
    virtual std::string ruleText(int index) const = 0;
    // Opens the rule's dialog on a new rule (index -1) or a copy of one;
    // true when it ended with OK and the rules changed.
    virtual bool runRuleDialog(int index) = 0;
    virtual void eraseRule(int index) = 0;
    virtual void swapRules(int a, int b) = 0;
    void fillList();

private:
    CAppListCtrl* list_ = nullptr;
    QToolBar* toolBar_ = nullptr;
};

class CFeedItemFiltersSubDialog : public CItemRuleListSubDialog {
public:
    static constexpr int32_t kTemplateId = 644, kLabel = 1734, kList = 1680;
    // The commands of its tool bar.
    static constexpr uint32_t kCmdAddEntry = 33165, kCmdDeleteEntry = 33166;
    explicit CFeedItemFiltersSubDialog(const shared::FeedItemFilters& filters) : filters(filters) {}
    int32_t getTemplateId() const override { return kTemplateId; }
    shared::FeedItemFilters filters;

protected:
    int32_t labelId() const override { return kLabel; }
    int32_t listId() const override { return kList; }
    int32_t toolBarId() const override { return 636; }
    int32_t toolBarHighColourId() const override { return 637; }
    uint32_t addCommand() const override { return kCmdAddEntry; }
    uint32_t deleteCommand() const override { return kCmdDeleteEntry; }
    int ruleCount() const override { return static_cast<int>(filters.size()); }
    std::string ruleText(int index) const override;
    bool runRuleDialog(int index) override;
    void eraseRule(int index) override;
    void swapRules(int a, int b) override;
};

class CItemContentFiltersSubDialog : public CItemRuleListSubDialog {
public:
    static constexpr int32_t kTemplateId = 645, kLabel = 1750, kList = 1748, kAutoDownload = 1749,
                             kShowIndicator = 1790;
    static constexpr uint32_t kCmdAddEntry = 33171, kCmdDeleteEntry = 33172;
    CItemContentFiltersSubDialog(const rss::ItemContentFilters& filters, std::optional<bool> autoDownload,
                                 std::optional<bool> showIndicator)
        : filters(filters), autoDownload(autoDownload), showIndicator(showIndicator) {}
    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    // The two switches as the boxes stand (each only when it was given).
    void readSwitches();

    rss::ItemContentFilters filters;
    std::optional<bool> autoDownload, showIndicator;

protected:
    int32_t labelId() const override { return kLabel; }
    int32_t listId() const override { return kList; }
    int32_t toolBarId() const override { return 653; }
    int32_t toolBarHighColourId() const override { return 654; }
    uint32_t addCommand() const override { return kCmdAddEntry; }
    uint32_t deleteCommand() const override { return kCmdDeleteEntry; }
    int ruleCount() const override { return static_cast<int>(filters.filters.size()); }
    std::string ruleText(int index) const override;
    bool runRuleDialog(int index) override;
    void eraseRule(int index) override;
    void swapRules(int a, int b) override;
};

class CItemFiltersMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 641, kTabs = 1747, kHelp = 57670;

    CItemFiltersMiniDlg(QWidget* parent, const shared::FeedItemFilters& feedItemFilters,
                        const rss::ItemContentFilters& itemContentFilters, std::optional<bool> autoDownload,
                        std::optional<bool> showIndicator);
    ~CItemFiltersMiniDlg() override;
    bool OnInitDialog() override;
    void OnPostInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    uiLib::SubDialogTabCtrl* tabs() const;
    CFeedItemFiltersSubDialog& filtersPage() { return filtersPage_; }
    CItemContentFiltersSubDialog& contentPage() { return contentPage_; }
    // The help context of the tab shown.
    int32_t helpContext() const;

    // The results, valid after IDOK.
    shared::FeedItemFilters feedItemFilters;
    rss::ItemContentFilters itemContentFilters;
    std::optional<bool> autoDownload, showIndicator;

private:
    uiLib::SubDialogSwitcher switcher_;
    CFeedItemFiltersSubDialog filtersPage_;
    CItemContentFiltersSubDialog contentPage_;
};
