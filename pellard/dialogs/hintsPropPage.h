#pragma once
// CHintsPropPage (dialog 253): the Hints page of the program options. It
// lists every hint in table order with a check box that is ticked while
// the hint is on; "Enable all" ticks them all; on apply every hint's key
// of section "Disabled Hints" is written, the opposite of its tick.

#include "pellard/dialogs/appPropertyPage.h"

class QTreeWidget;

class CHintsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 253;
    static constexpr int32_t kListId = 1050;
    static constexpr int32_t kEnableAllId = 1258;

    CHintsPropPage();
    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override { return true; }
    bool savePage() override;
    void enableAll();
    QTreeWidget* list() const;
    // A hint's description as the page shows it: "..." for %1, line
    // breaks as spaces.
    static QString descriptionOf(int32_t messageId);
};
