/*
 * Groups five dialog pages, held as members, around a ChannelFilter that the caller owns. Each
 * page keeps a reference to a filter and no working copy, so the pages meet through that object
 * and it has to outlive the sheet. Four pages override OnInitDialog and OnWizardNext, to set up
 * their controls and to act on Next; the closing page works in OnSetActive instead.
 */
#pragma once
// CNewChannelFilterWizardPropSheet: the wizard that makes a new channel
// filter in five pages (name, new or unread items, channel folders, search
// text, summary). The pages write into the caller's filter as the user
// moves on; a filter without any criterion cannot be finished (the summary
// sends the user back to the first page).

#include "pellard/wizards/newChannelReportWizard.h"
#include "shared/channelFilter.h"

#include <string>
#include <vector>

class QTreeWidget;

class CNewChannelFilterWizardStartPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 428;
    static constexpr int32_t kIdName = 1434;
    CNewChannelFilterWizardStartPropPage(shared::ChannelFilter& filter, const std::vector<std::string>* names);
    bool OnInitDialog() override;
    int OnWizardNext() override;

private:
    shared::ChannelFilter& filter_;
    // Not owned, and null is allowed: the sheet's constructor tells what stands in for a missing
    // list.
    const std::vector<std::string>* names_;
};

class CNewChannelFilterWizardFilterTypePropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 432;
    static constexpr int32_t kIdByItems = 1443, kIdNew = 1436, kIdUnread = 1437;
    explicit CNewChannelFilterWizardFilterTypePropPage(shared::ChannelFilter& filter);
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void updateControls();

private:
    shared::ChannelFilter& filter_;
};

class CNewChannelFilterWizardFoldersPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 433;
    // Ids are not unique across the wizard: 1436 and 1437 are kIdAll and kIdAny here but kIdNew
    // and kIdUnread on the filter type page, so look a control up through its own page.
    static constexpr int32_t kIdTree = 1172, kIdExactly = 1456, kIdMustBeLabel = 1438, kIdAny = 1437, kIdAll = 1436,
                             kIdReset = 1454;
    explicit CNewChannelFilterWizardFoldersPropPage(shared::ChannelFilter& filter);
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void updateControls();
    QTreeWidget* tree() const { return tree_; }

private:
    shared::ChannelFilter& filter_;
    // Null until the page sets it, so a caller of tree() has to allow for null before that.
    QTreeWidget* tree_ = nullptr;
};

class CNewChannelFilterWizardSearchTextPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 434;
    static constexpr int32_t kIdText = 1158, kIdRegex = 1171, kIdSearchIn = 1162, kIdInUrl = 1159, kIdInName = 1160,
                             kIdInDescription = 1161;
    explicit CNewChannelFilterWizardSearchTextPropPage(shared::ChannelFilter& filter);
    bool OnInitDialog() override;
    int OnWizardNext() override;
    void updateControls();

private:
    shared::ChannelFilter& filter_;
};

class CNewChannelFilterWizardFinishPropPage : public CWizardInfoPage {
public:
    static constexpr int32_t kTemplateId = 431;
    static constexpr int32_t kIdName = 1434, kIdSummary = 1441;
    explicit CNewChannelFilterWizardFinishPropPage(shared::ChannelFilter& filter);
    bool OnSetActive() override;
    static std::string buildSummary(const shared::ChannelFilter& filter);

private:
    shared::ChannelFilter& filter_;
};

class CNewChannelFilterWizardPropSheet : public CAppPropertySheet {
public:
    // names: the names in use (null: the configured filters').
    CNewChannelFilterWizardPropSheet(shared::ChannelFilter& filter, const std::vector<std::string>* names,
                                     QWidget* parent);
    ~CNewChannelFilterWizardPropSheet() override;
    // Nothing is left to store here, because the pages do the writing.
    bool saveChanges() override { return true; }
    bool OnInitDialog() override;

    // Held by value, so the pages are built in this order and destroyed in reverse, after the body
    // of the sheet's destructor and before the base sheet's destructor.
    CNewChannelFilterWizardStartPropPage start;
    CNewChannelFilterWizardFilterTypePropPage filterType;
    CNewChannelFilterWizardFoldersPropPage folders;
    CNewChannelFilterWizardSearchTextPropPage searchText;
    CNewChannelFilterWizardFinishPropPage finish;
};
