/*
 * Lets the user choose a feed service in a tree and edit its parameters in a property grid beside
 * it. OnInitDialog() builds the tree from the shared service table, and each change of the current
 * item runs onSelectionChanged(), which stores the old service's values and loads the new one's.
 * OnOK() reads the grid once more, this time with checks, and records the chosen service. The
 * values go straight into the caller's map, keyed by service pointer, so the map and the services
 * must outlive the dialog.
 */
#include "pellard/common/smartSubscribeMiniDlg.h"

#include "channels/smartSubscribe.h"
#include "misc/stringHelpers.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/propertyGrid.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "win32tools/shell.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

using SmartSubscribeMiniDlg = CSmartSubscribeMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
// Item data slot that holds the pointer to the service behind a tree node.
constexpr int kServiceRole = Qt::UserRole + 7;

// The "*** PROP LIST ***" label only reserves the place and size of the grid that OnInitDialog()
// puts there. Buttons 1 and 2 are OK and Cancel; onSelectionChanged() relies on the 1.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SmartSubscribeMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    200,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", SmartSubscribeMiniDlg::kIdTitle, "Feed services", 32, 10, 200, 12, kChild},
        {"SysTreeView32", SmartSubscribeMiniDlg::kIdTree, "", 7, 30, 100, 144, kTab | uiLib::WS_BORDER},
        {"STATIC", SmartSubscribeMiniDlg::kIdCaption, "&Configure the new feed:", 114, 30, 129, 16, kChild},
        {"STATIC", SmartSubscribeMiniDlg::kIdGrid, "*** PROP LIST ***", 114, 48, 129, 126, kChild},
        {"BUTTON", SmartSubscribeMiniDlg::kIdHelp, "&Help", 7, 180, 50, 14, kTab},
        {"BUTTON", SmartSubscribeMiniDlg::kIdMoreInfo, "More &info", 62, 180, 60, 14, kTab},
        {"BUTTON", 1, "OK", 139, 180, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 193, 180, 50, 14, kTab},
    }}};

channels::ParameterValueMap toParameters(const std::map<std::string, std::string>& values) {
    return channels::ParameterValueMap(values.begin(), values.end());
}

}  // namespace

// Both pointers are borrowed and may be null: without a map the typed values aren't kept, and
// without a current service the dialog starts with nothing chosen.
CSmartSubscribeMiniDlg::CSmartSubscribeMiniDlg(Values* values, const channels::SmartSubscribeInfo* current,
                                               QWidget* parent)
    : CMiniDialog(kTemplateId, parent), values_(values), selected_(current) {}

// A node without the role, such as one that merely groups services, yields null, as does a null
// item. Callers treat both as "no service".
const channels::SmartSubscribeInfo* CSmartSubscribeMiniDlg::serviceOf(const QTreeWidgetItem* item) {
    if (!item) return nullptr;
    return static_cast<const channels::SmartSubscribeInfo*>(item->data(0, kServiceRole).value<const void*>());
}

bool CSmartSubscribeMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (QWidget* title = GetDlgItem(kIdTitle)) title->setFont(*getDerivedFont(true, false, 150));
    if (QWidget* caption = GetDlgItem(kIdCaption)) caption->setFont(*getBoldFont());
    if (QWidget* more = GetDlgItem(kIdMoreInfo)) more->hide();
    tree_ = qobject_cast<QTreeWidget*>(GetDlgItem(kIdTree));
    if (QWidget* placeholder = GetDlgItem(kIdGrid)) {
        grid_ = replaceControl(placeholder, new CAppPropList(this));
        grid_->show();
    }
    const channels::SmartSubscribeInfo* current = selected_;
    QTreeWidgetItem* currentItem = nullptr;
    if (tree_) {
        tree_->setHeaderHidden(true);
        channels::SmartSubscribeTable& table = channels::SmartSubscribeTable::instance();
        // The shared lock covers the walk through the table. The tree items keep raw service
        // pointers after it is released, so they don't own what they point to.
        CThreadSafetyExSharedLock guard(&table.getLock(), "SmartSubscribeMiniDlg", 1);
        for (const auto& service : table.getList()) {
            // Display ids separate their levels with backslashes, the tree helper takes slashes:
            // "Search\News" becomes "Search/News", a node News under Search. A service without an
            // id is placed by its name.
            std::string path = service->getDisplayId();
            std::replace(path.begin(), path.end(), '\\', '/');
            if (path.empty()) path = service->getDisplayName();
            // A negative image id means the service has none of its own; picture 2 is used then.
            const int image = service->getImageListId() < 0 ? 2 : service->getImageListId();
            QTreeWidgetItem* item = findTreeItemByPath(tree_, path, image);
            if (!item) continue;
            item->setData(0, kServiceRole, QVariant::fromValue(static_cast<const void*>(service.get())));
            if (service.get() == current) currentItem = item;
        }
        // Connected after the tree is filled, so that adding items doesn't run the handler, but
        // before the current item is set below, which has to run it.
        connect(tree_, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* now, QTreeWidgetItem* before) { onSelectionChanged(now, before); });
    }
    if (currentItem) {
        tree_->setCurrentItem(currentItem);
        tree_->scrollToItem(currentItem);
    } else {
        // No selection signal comes in this case, so the handler is called directly to hide the
        // info button and disable OK.
        onSelectionChanged(nullptr, nullptr);
    }
    return true;
}

void CSmartSubscribeMiniDlg::onSelectionChanged(QTreeWidgetItem* now, QTreeWidgetItem* before) {
    // The old values must be read before the grid is cleared below. The result of the read is
    // ignored here, so half-finished input doesn't block switching; OnOK() is where it counts.
    if (const channels::SmartSubscribeInfo* old = serviceOf(before); old && grid_ && values_) {
        channels::ParameterValueMap read;
        readPropertyGrid(*grid_, read, false);
        (*values_)[old] = std::map<std::string, std::string>(read.begin(), read.end());
    }
    // Reset first, so that a service without further information doesn't inherit the address of
    // the one before.
    moreInfoUrl_.clear();
    const channels::SmartSubscribeInfo* service = serviceOf(now);
    auto* caption = qobject_cast<QLabel*>(GetDlgItem(kIdCaption));
    auto* more = qobject_cast<QPushButton*>(GetDlgItem(kIdMoreInfo));
    if (grid_) grid_->clear();
    if (service) {
        std::string text = service->getCaption();
        // Drops a single full stop at the end: "Enter a search term." shows as "Enter a search
        // term".
        if (!text.empty() && text.back() == '.') text.pop_back();
        if (caption) caption->setText(QString::fromStdString(text));
        const std::string& info = service->getMoreInfo();
        if (!info.empty()) {
            // The text is either "label|address" or just an address. "About| address" labels the
            // button "About" and keeps "address", trimmed.
            const size_t bar = info.find('|');
            if (bar != std::string::npos) {
                if (more) more->setText(QString::fromStdString(info.substr(0, bar)));
                moreInfoUrl_ = std::string(misc::trimmedRef(info.substr(bar + 1)));
            } else {
                moreInfoUrl_ = std::string(misc::trimmedRef(info));
            }
        }
        if (grid_) {
            // operator[] adds an empty set for a service seen for the first time, so the caller's
            // map also gains entries for services that were only looked at.
            std::map<std::string, std::string> typed =
                values_ ? (*values_)[service] : std::map<std::string, std::string>{};
            fillPropertyGrid(*grid_, service->getParameterDefinitions(), toParameters(typed));
        }
    } else if (caption) {
        caption->clear();
    }
    if (more) {
        more->setVisible(!moreInfoUrl_.empty());
        more->setEnabled(!moreInfoUrl_.empty());
    }
    if (QWidget* ok = GetDlgItem(1)) ok->setEnabled(service != nullptr);
}

// A grouping node or no selection beeps, and a grid that fails its check keeps the dialog open;
// selected_ changes only past both. Cancel leaves selected_ alone, but values stored while
// switching services stay in the caller's map.
void CSmartSubscribeMiniDlg::OnOK() {
    UpdateData(true);
    const channels::SmartSubscribeInfo* service = tree_ ? serviceOf(tree_->currentItem()) : nullptr;
    if (!service) {
        frameSettings::beep();
        return;
    }
    channels::ParameterValueMap read;
    if (grid_ && !readPropertyGrid(*grid_, read, true)) return;
    if (values_) (*values_)[service] = std::map<std::string, std::string>(read.begin(), read.end());
    selected_ = service;
    done(uiLib::IDOK);
}

bool CSmartSubscribeMiniDlg::OnCommand(int32_t id) {
    if (id == kIdMoreInfo) {
        onMoreInfo();
        return true;
    }
    return CMiniDialog::OnCommand(id);
}

void CSmartSubscribeMiniDlg::onMoreInfo() {
    if (moreInfoUrl_.empty()) {
        frameSettings::beep();
        return;
    }
    // A failure to start the browser is shown in a box and doesn't leave the click handler.
    try {
        win32tools::openUrlInBrowser(moreInfoUrl_, false);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK);
    }
}
