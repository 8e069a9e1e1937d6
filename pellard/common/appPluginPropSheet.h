/*
 * Declares the two pages and the sheet that shows them for one AppPlugin, which all of them reach
 * by reference and which must therefore outlive the sheet. The pages are plain members held in a
 * base class of the sheet, not heap objects. Saving is done page by page, and the sheet itself has
 * nothing further to write.
 */
#pragma once
// CAppPluginPropSheet: the modal sheet of an application plug-in: its
// Details (name, author, notes, help) and, when it defines any, its
// global plug-in parameters, which apply to every channel it serves.

#include "pellard/common/parameterGridPane.h"
#include "pellard/common/pluginDetailsControls.h"
#include "pellard/dialogs/appPropertySheet.h"

namespace channels {
class AppPlugin;
}

class CAppPluginDetailsPropPage : public CAppPropertyPage, public sheets::PluginDetailsIds {
public:
    static constexpr int32_t kTemplateId = 295;
    explicit CAppPluginDetailsPropPage(channels::AppPlugin& plugin);
    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override { return UpdateData(true); }
    // Nothing on this page can be edited, so there is nothing to write back.
    bool savePage() override { return true; }

private:
    channels::AppPlugin& plugin_;
};

class CAppPluginParamsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 296;
    static constexpr int32_t kLabel = 1608, kGrid = 1069, kReset = 1639, kIcon = 1630, kWarning = 219;
    explicit CAppPluginParamsPropPage(channels::AppPlugin& plugin);
    bool OnInitDialog() override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return defaultOnKillActive(); }
    bool validatePage() override { return UpdateData(true); }
    bool savePage() override;
    ParameterGridPane& grid() { return grid_; }

private:
    channels::AppPlugin& plugin_;
    // Holds the user's edits; the plug-in sees them only when savePage passes them on.
    ParameterGridPane grid_;
};

// A separate base, because bases are constructed in the order they are named and destroyed in
// reverse: the pages exist before the CAppPropertySheet part is constructed and are destroyed
// after it.
struct AppPluginSheetPages {
    explicit AppPluginSheetPages(channels::AppPlugin& plugin) : details_(plugin), params_(plugin) {}
    CAppPluginDetailsPropPage details_;
    CAppPluginParamsPropPage params_;
};

class CAppPluginPropSheet : private AppPluginSheetPages, public CAppPropertySheet {
public:
    CAppPluginPropSheet(QWidget* parent, channels::AppPlugin& plugin, bool openOnParameters);
    bool OnInitDialog() override;
    // The parameters page stores its own values in its savePage.
    bool saveChanges() override { return true; }
    bool hasParamsPage() const { return hasParams_; }
    int32_t iconStrip() const { return iconStrip_; }
    CAppPluginDetailsPropPage& detailsPage() { return details_; }
    CAppPluginParamsPropPage& paramsPage() { return params_; }

private:
    // Fixed at construction. When false, paramsPage() still returns a page object, but one that
    // was not added to the sheet.
    bool hasParams_;
    int32_t iconStrip_;
};
