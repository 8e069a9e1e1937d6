/*
 * Lets the user choose which feed item states go with an export, how far back they reach and what
 * values the service's own parameters take. popupFor comes first: it points the panel at one
 * service and at the caller's options, from which OnInitDialog fills the controls. OnOK checks the
 * controls and writes the result back. Parameter values sit in a map keyed by the service's
 * address, so what was entered for one service survives a switch to another.
 */
#include "pellard/syncDialogs/eSyncExportOptionsMiniDlg.h"

#include "esync/esyncManager.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/propertyGrid.h"
#include "tools/dateTime.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QComboBox>

using syncDialogs::format1;
using syncDialogs::text;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ESyncExportOptionsMiniDlg = CESyncExportOptionsMiniDlg;

// The kGrid STATIC holds the place of the property list: OnInitDialog swaps it for a CAppPropList,
// or hides it when the service has no export parameters.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ESyncExportOptionsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    200,
    160,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ESyncExportOptionsMiniDlg::kModeLabel, "Synchronize &feed items:", 5, 7, 85, 8, kChild},
        {"COMBOBOX", ESyncExportOptionsMiniDlg::kMode, "", 92, 5, 103, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ESyncExportOptionsMiniDlg::kIntervalLabel, "From the &past:", 5, 25, 85, 8, kChild},
        {"COMBOBOX", ESyncExportOptionsMiniDlg::kInterval, "", 92, 23, 103, 80, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", ESyncExportOptionsMiniDlg::kGroup, "", 5, 42, 190, 94, kChild | uiLib::BS_GROUPBOX},
        {"STATIC", ESyncExportOptionsMiniDlg::kGrid, "", 11, 53, 178, 78, kChild},
        {"BUTTON", ESyncExportOptionsMiniDlg::kHelp, "&Help", 5, 141, 40, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 101, 141, 45, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 150, 141, 45, 14, kTab},
    }}};

}  // namespace

CESyncExportOptionsMiniDlg::CESyncExportOptionsMiniDlg(QWidget* parent) : CMiniDialog(kTemplateId, parent) {}
CESyncExportOptionsMiniDlg::~CESyncExportOptionsMiniDlg() = default;

// The pointer leads into values_, so it also sees later edits for the same service; std::map keeps
// it valid while entries for other services are added.
const channels::ParameterValueMap* CESyncExportOptionsMiniDlg::getParameterValues(
    const esync::ESyncService& service) const {
    auto it = values_.find(&service);
    return it == values_.end() ? nullptr : &it->second;
}

// Both references are kept as raw pointers, so service and options must outlive the popup. grid_
// is cleared because it may still point at the list of an earlier popup, and OnOK reads from it
// whenever it is set.
int CESyncExportOptionsMiniDlg::popupFor(const esync::ESyncService& service, ESyncExportOptions& options,
                                         QWidget* owner, int placement, int dx, int dy) {
    service_ = &service;
    options_ = &options;
    grid_ = nullptr;
    return popupBelow(owner, placement, dx, dy);
}

bool CESyncExportOptionsMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (!service_ || !options_) return true;
    const esync::ESyncServiceConfig& config = service_->getConfig();
    const bool withParameters = !config.exportParameters.empty();
    if (QWidget* group = GetDlgItem(kGroup)) {
        setWindowText(group, format1(20523, config.name));
        group->setVisible(withParameters);
    }
    if (QWidget* placeholder = GetDlgItem(kGrid)) {
        if (withParameters) {
            grid_ = replaceControl(placeholder, new CAppPropList(this));
            fillPropertyGrid(*grid_, config.exportParameters, values_[service_]);
        } else {
            placeholder->hide();
        }
    }
    const uint32_t caps = config.capabilities;
    if (auto* mode = qobject_cast<QComboBox*>(GetDlgItem(kMode))) {
        mode->addItem(QString::fromStdString(text(21031)), 0);
        if (caps & esync::kExportReadItems) mode->addItem(QString::fromStdString(text(21032)), 1);
        if (caps & esync::kExportUnreadItems) mode->addItem(QString::fromStdString(text(21033)), 2);
        if ((caps & esync::kExportReadItems) && (caps & esync::kExportUnreadItems))
            mode->addItem(QString::fromStdString(text(21034)), 3);
        int32_t wanted = options_->feedItemsMode;
        // With no choice stored yet, bits 1 and 2 of the capabilities give the mode: caps 6
        // becomes (6 >> 1) & 3 = 3, caps 2 becomes 1. A mode this service doesn't offer isn't
        // found in the box, and entry 0, none, is selected instead.
        if (wanted == -1) wanted = static_cast<int32_t>((caps >> 1) & 3);
        const int at = mode->findData(wanted);
        mode->setCurrentIndex(at >= 0 ? at : 0);
        const bool items = (caps & (esync::kExportReadItems | esync::kExportUnreadItems)) != 0;
        mode->setEnabled(items);
        if (QWidget* label = GetDlgItem(kModeLabel)) label->setEnabled(items);
        // Connected after the initial selection, so filling the box doesn't trigger it; the call
        // at the end of this method sets the first state.
        QObject::connect(mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { updateInterval(); });
    }
    if (auto* interval = qobject_cast<QComboBox*>(GetDlgItem(kInterval))) {
        for (int32_t id : {20756, 20758, 20759}) interval->addItem(QString::fromStdString(text(id)));
        // The interval is -1 after an export with mode 0, and there is no elapsed time to show for
        // that.
        if (options_->feedItemsInterval >= 0)
            interval->setEditText(QString::fromStdString(tools::formatElapsedTime(options_->feedItemsInterval, false)));
    }
    updateInterval();
    return true;
}

void CESyncExportOptionsMiniDlg::updateInterval() {
    auto* mode = qobject_cast<QComboBox*>(GetDlgItem(kMode));
    const bool on = mode && mode->currentIndex() >= 0 && mode->currentData().toInt() != 0;
    for (int32_t id : {kIntervalLabel, kInterval})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
}

// Nothing reaches the caller's options until every check has passed; a failed check leaves the
// panel open.
void CESyncExportOptionsMiniDlg::OnOK() {
    if (!service_ || !options_) return EndDialog(uiLib::IDCANCEL);
    auto* mode = qobject_cast<QComboBox*>(GetDlgItem(kMode));
    if (!mode || mode->currentIndex() < 0) {
        uiLib::appMessageBox(text(20531), uiLib::MB_OK);
        if (mode) mode->setFocus();
        return;
    }
    const int32_t chosen = mode->currentData().toInt();
    int32_t seconds = -1;
    // With mode 0 the interval box is disabled, so its text isn't parsed and seconds stays -1.
    if (chosen != 0) {
        auto* interval = qobject_cast<QComboBox*>(GetDlgItem(kInterval));
        const std::string typed = interval ? interval->currentText().trimmed().toStdString() : std::string();
        if (!tools::parseTimeInterval(typed, &seconds)) {
            uiLib::appMessageBox(text(20532), uiLib::MB_OK);
            if (interval) interval->setFocus();
            return;
        }
    }
    if (grid_ && !readPropertyGrid(*grid_, values_[service_], true)) return;
    options_->feedItemsMode = chosen;
    options_->feedItemsInterval = seconds;
    EndDialog(uiLib::IDOK);
}
