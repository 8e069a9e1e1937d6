/*
 * Builds the property sheet of an application plug-in from two dialog templates, which are
 * registered during static initialisation and found through the pages' template ids. Both pages
 * work on the same AppPlugin by reference. The details page only displays it, while the parameters
 * page copies definitions and values into a grid and writes them back in savePage. The sheet
 * decides in its constructor whether the parameters page is added at all.
 */
#include "pellard/common/appPluginPropSheet.h"

#include "channels/appPlugin.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/imageDepth.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QStyle>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using Dt = CAppPluginDetailsPropPage;
using Pa = CAppPluginParamsPropPage;

const uiLib::RegisterDialog kDetails{uiLib::DialogTemplate{Dt::kTemplateId, uiLib::DS_SETFONT, 250, 170, "Details", 8,
                                                           "MS Shell Dlg", sheets::pluginDetailsControls(80)}};

// The control ids here are the ones OnInitDialog looks up, so the two must change together. The
// kGrid static is created without WS_VISIBLE, unlike its neighbours; its id is handed to
// grid_.create.
const uiLib::RegisterDialog kParams{uiLib::DialogTemplate{
    Pa::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    170,
    "Parameters",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", Pa::kLabel, "Global plugin &parameters:", 7, 9, 150, 8, kChild},
        {"STATIC", Pa::kGrid, "", 7, 19, 236, 100, uiLib::WS_CHILD},
        {"BUTTON", Pa::kReset, "&Reset", 7, 124, 50, 14, kTab},
        {"STATIC", Pa::kIcon, "", 7, 143, 16, 16, kChild | uiLib::SS_ICON},
        {"STATIC", Pa::kWarning,
         "Changing the global plugin parameters will affect ALL channels being serviced by this application plugin.",
         28, 143, 215, 20, kChild},
    }}};

}  // namespace

// The plug-in is kept by reference and must outlive the page.
CAppPluginDetailsPropPage::CAppPluginDetailsPropPage(channels::AppPlugin& plugin)
    : CAppPropertyPage(kTemplateId), plugin_(plugin) {}

bool CAppPluginDetailsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    sheets::showPluginDetails(this, getBoldFont(),
                              {plugin_.getDisplayName(false), plugin_.getAuthorName(), plugin_.getAuthorEmailAddress(),
                               plugin_.getPluginNotes(), plugin_.getHelpFile()});
    // The help file is asked for again at each click, so the button does not depend on the value
    // read when the page was filled.
    sheets::onClicked(this, kMoreInfo, [this] { sheets::showHelpFile(plugin_.getHelpFile()); });
    // A zero timer fires only once control is back in the event loop, so the OK button takes the
    // focus after the page has finished initialising. With this as context object, Qt drops the
    // call if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (sheet())
            if (QWidget* ok = sheet()->button(uiLib::kIdOk)) ok->setFocus();
    });
    return true;
}

CAppPluginParamsPropPage::CAppPluginParamsPropPage(channels::AppPlugin& plugin)
    : CAppPropertyPage(kTemplateId), plugin_(plugin) {}

bool CAppPluginParamsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    sheets::setBold(this, kLabel, getBoldFont());
    // The cast gives null when the control is absent or is not a QLabel; the styling is then
    // skipped and the page still opens.
    if (auto* warning = qobject_cast<QLabel*>(GetDlgItem(kWarning))) {
        warning->setFont(*getItalicFont());
        warning->setWordWrap(true);
    }
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon)))
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    // The grid must exist before fill puts rows into it. The definitions and values are locals
    // here; what the user edits lives in the grid until savePage reads it back.
    grid_.create(this, kGrid, kLabel);
    channels::ParameterDefinitionList definitions;
    channels::ParameterValueMap values;
    {
        definitions = plugin_.getPluginParameterDefinitions();
        values = plugin_.getPluginParameterValues();
    }
    grid_.fill(definitions, values);
    sheets::onClicked(this, kReset, [this] { grid_.askAndReset(); });
    return true;
}

// The values are collected in a fresh map first, so when the grid cannot be read the plug-in is
// not touched. An exception from the plug-in becomes a message with its text, and false tells the
// caller that the page was not saved.
bool CAppPluginParamsPropPage::savePage() {
    channels::ParameterValueMap values;
    if (!grid_.read(values)) return false;
    try {
        plugin_.setPluginParameterValues(values);
    } catch (const std::exception& e) {
        sheets::message(sheets::text(25481, e.what()));
        return false;
    }
    return true;
}

// openOnParameters becomes the starting page index: details_ is added first and has index 0,
// params_ follows with index 1. params_ is constructed even for a plug-in without parameters, but
// is then not added.
CAppPluginPropSheet::CAppPluginPropSheet(QWidget* parent, channels::AppPlugin& plugin, bool openOnParameters)
    : AppPluginSheetPages(plugin),
      CAppPropertySheet(plugin.getDisplayName(false), parent, openOnParameters ? 1 : 0),
      hasParams_(plugin.getPluginParameterDefinitionCount() > 0) {
    setObjectName(QStringLiteral("appPluginPropSheet"));
    AddPage(&details_);
    if (hasParams_) AddPage(&params_);
    iconStrip_ = hasParams_ ? uiLib::chooseBitmapForDepth(532, -1, 531) : uiLib::chooseBitmapForDepth(527, -1, 528);
}

// The Apply button is hidden before layoutButtons runs, so that the layout is done with the final
// set of buttons.
bool CAppPluginPropSheet::OnInitDialog() {
    if (!CAppPropertySheet::OnInitDialog()) return false;
    if (QPushButton* apply = button(kIdApplyNow)) apply->hide();
    layoutButtons();
    positionWindowOverParent(this);
    return true;
}
