#pragma once
// CItemFilterDlg (dialog 642) and CItemContentFilterDlg (dialog 646): one
// rule of a channel's presentation, edited on a copy. A feed item filter
// searches one field of an item for a text or a regular expression and
// shows matching items with a colour, a background and/or an icon; an item
// content filter replaces the matches of a regular expression in the
// item's content. OK checks the input in a fixed order and keeps the dialog
// open, with the focus on the control at fault, until it is sound; the
// caller reads the copy after IDOK.

#include "pellard/dialogs/appDialog.h"
#include "rss/itemContentFilters.h"
#include "shared/feedItemFilter.h"

class CAppColorPicker;
class CAppFileExtEditCtrl;

class CItemFilterDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 642;
    static constexpr int32_t kSearchLabel = 1598, kSearchText = 1158, kRegExp = 1736, kFieldLabel = 1742, kField = 1735,
                             kTextColourCheck = 1737, kBackColourCheck = 1738, kTextColour = 1739, kBackColour = 1740,
                             kIcon = 1741, kHelp = 57670;

    CItemFilterDlg(const shared::FeedItemFilter& filter, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;

    shared::FeedItemFilter filter;
    CAppColorPicker* textColour() const { return textColour_; }
    CAppColorPicker* backColour() const { return backColour_; }
    // The display texts of the search field choices, in the box's order.
    static std::vector<std::string> fieldChoices();

private:
    void updatePickers();
    CAppColorPicker* textColour_ = nullptr;
    CAppColorPicker* backColour_ = nullptr;
    CAppFileExtEditCtrl* icon_ = nullptr;
};

class CItemContentFilterDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 646;
    static constexpr int32_t kName = 1393, kSearchLabel = 1598, kPattern = 1158, kReplaceLabel = 1799,
                             kReplacement = 1159, kHelp = 57670;

    CItemContentFilterDlg(const rss::ItemContentFilter& filter, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;

    rss::ItemContentFilter filter;
};
