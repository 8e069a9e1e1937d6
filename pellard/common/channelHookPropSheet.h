/*
 * Declares four property pages that work on one hook and the sheet that holds them by value. The
 * pages share one cycle: OnInitDialog fills the controls, validatePage checks them and savePage
 * stores them, while activation is left to the defaults of the page base class. Neither the pages
 * nor the sheet own or copy the hook, so it must outlive the sheet.
 */
#pragma once
// CChannelHookPropSheet: the modal sheet of one channel hook attached to a
// channel: its Details (author, notes, help), its Parameters (this
// attachment's name and values), the hook type's Global values that every
// channel using the hook shares, and its Log. Each page that was shown
// writes its part into the hook object on OK; the channel's Advanced page
// commits its hook list to the channel afterwards.

#include "pellard/common/parameterGridPane.h"
#include "pellard/dialogs/appPropertySheet.h"

#include <memory>

class QPlainTextEdit;
namespace channels {
class ChannelHook;
}

class CChannelHookDetailsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 339;
    static constexpr int32_t kAuthor = 1143, kEmail = 1144, kNotes = 1145, kMoreInfo = 1199;
    explicit CChannelHookDetailsPropPage(channels::ChannelHook& hook);
    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    // This page only displays the hook, so there is nothing that could fail to validate or save.
    bool validatePage() override { return true; }
    bool savePage() override { return true; }

private:
    channels::ChannelHook& hook_;
};

class CChannelHookParamsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 337;
    static constexpr int32_t kName = 1146, kParamsLabel = 1633, kGrid = 1141, kReset = 1639;
    static constexpr int kMaxNameLength = 50;
    explicit CChannelHookParamsPropPage(channels::ChannelHook& hook);
    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override;
    bool savePage() override;
    ParameterGridPane& grid() { return grid_; }

private:
    channels::ChannelHook& hook_;
    ParameterGridPane grid_;
};

class CGlobalChannelHookParamsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 338;
    // kReset has the same number as on the Parameters page. The two do not clash because each page
    // attaches its handler with itself as the host.
    static constexpr int32_t kParamsLabel = 1632, kGrid = 1142, kReset = 1639, kIcon = 1630, kWarning = 219;
    explicit CGlobalChannelHookParamsPropPage(channels::ChannelHook& hook);
    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    // Input is not checked here; grid_.read refuses it in savePage.
    bool validatePage() override { return true; }
    bool savePage() override;
    ParameterGridPane& grid() { return grid_; }

private:
    channels::ChannelHook& hook_;
    ParameterGridPane grid_;
};

class CChannelHookLogPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 340;
    static constexpr int32_t kEnable = 1148, kLog = 1147;
    explicit CChannelHookLogPropPage(channels::ChannelHook& hook);
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override { return true; }
    bool savePage() override;

private:
    channels::ChannelHook& hook_;
    // State of the kEnable box, an int because it is bound with DDX_Check; zero means logging is
    // off.
    int enabled_ = 0;
};

// Keeps the pages in a base class of the sheet. Bases are built in the order they are listed, so
// the pages exist before CAppPropertySheet is constructed and are destroyed after it. As plain
// members of the sheet they would be built after that base and destroyed before it.
struct ChannelHookSheetPages {
    explicit ChannelHookSheetPages(channels::ChannelHook& hook)
        : details_(hook), params_(hook), global_(hook), log_(hook) {}
    CChannelHookDetailsPropPage details_;
    CChannelHookParamsPropPage params_;
    CGlobalChannelHookParamsPropPage global_;
    CChannelHookLogPropPage log_;
};

class CChannelHookPropSheet : private ChannelHookSheetPages, public CAppPropertySheet {
public:
    // Page indexes in the order of the constructor's AddPage calls; change both together.
    enum Page { DetailsPage = 0, ParamsPage = 1, GlobalPage = 2, LogPage = 3 };
    CChannelHookPropSheet(channels::ChannelHook& hook, QWidget* parent);
    bool OnInitDialog() override;
    // Nothing is left for the sheet itself to write, as the pages store their own parts in
    // savePage.
    bool saveChanges() override { return true; }
    channels::ChannelHook& hook() const { return hook_; }
    CChannelHookDetailsPropPage& detailsPage() { return details_; }
    CChannelHookParamsPropPage& paramsPage() { return params_; }
    CGlobalChannelHookParamsPropPage& globalPage() { return global_; }
    CChannelHookLogPropPage& logPage() { return log_; }

private:
    channels::ChannelHook& hook_;
};
