/*
 * Shows the engine's channels in a sorted list and returns the one the user picks. DoModal refuses
 * to start without an active manager and at least one channel; OnInitDialog then fills the list
 * under the manager's lock, storing the channel's pointer in its row. OK and a double click both
 * end in OnOK, which moves the selected row's pointer into chosen_ for the caller to read after
 * IDOK. The window placement is kept for the next opening, whether the dialog ends by OnOK or by a
 * close event.
 */
#include "pellard/channelTree/selectChannelsDlg.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "tools/displayNames.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/resourceTable.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CSelectChannelsDlg::kDialogId,
    uiLib::DS_SETFONT,
    220,
    200,
    "*** SELECT CHANNELS ***",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CSelectChannelsDlg::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", CSelectChannelsDlg::kIdInfo, "*** INFO ***", 34, 10, 179, 16, kChild},
        {"BUTTON", CSelectChannelsDlg::kIdSelectAll, "", 183, 30, 14, 12, kTab},
        {"BUTTON", CSelectChannelsDlg::kIdSelectNone, "", 199, 30, 14, 12, kTab},
        {"SysListView32", CSelectChannelsDlg::kIdList, "", 7, 32, 206, 140, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 179, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 179, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 179, 50, 14, kTab},
    }}};

// Shared by all instances in the process, so the next dialog opens where the last one was stored.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

constexpr int kChannelRole = Qt::UserRole + 1;

}  // namespace

CSelectChannelsDlg::CSelectChannelsDlg(const std::string& caption, const std::string& info, QWidget* parent)
    : CAppDialog(kDialogId, parent), caption_(caption), info_(info) {}

QTreeWidget* CSelectChannelsDlg::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kIdList)); }

// The checks come before any window exists, so a refusal shows just a message. The caller gets
// IDCANCEL, the same as when the user cancels.
int CSelectChannelsDlg::DoModal() {
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    if (!manager || manager->getState() != channels::ChannelManager::ACTIVE) {
        uiLib::appMessageBox(istring(20325));
        return uiLib::IDCANCEL;
    }
    if (manager->getChannelCount() == 0) {
        uiLib::appMessageBox(istring(20132));
        return uiLib::IDCANCEL;
    }
    return CAppDialog::DoModal();
}

bool CSelectChannelsDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    // Fixes the template's size as the minimum before a stored placement is applied.
    setMinimumSize(size());
    restoreOrPositionWindow(this, parentWidget(), placement());
    setWindowTitle(QString::fromStdString(caption_));
    if (QWidget* info = GetDlgItem(kIdInfo)) {
        setWindowText(info, info_);
        info->setFont(*getBoldFont());
    }
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIdIcon))) {
        const QIcon picture = loadGroupIcon(646);
        if (!picture.isNull()) icon->setPixmap(picture.pixmap(32, 32));
    }
    auto* all = qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectAll));
    auto* none = qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectNone));
    setSelectAllNoneButtons(all, none);
    // The list allows a single selection, so selecting all or none has no use here; the template's
    // two buttons are hidden.
    for (QAbstractButton* b : {all, none})
        if (b) hideAndDisableWindow(b, true);
    QTreeWidget* rows = list();
    // Without the list there is nothing more to set up, but the dialog still opens.
    if (!rows) return true;
    rows->setColumnCount(1);
    rows->setHeaderLabels({QString::fromStdString(istring(20374))});
    rows->setHeaderHidden(true);
    rows->setRootIsDecorated(false);
    rows->setSelectionMode(QAbstractItemView::SingleSelection);
    if (channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager()) {
        // The shared lock keeps the channel collection from changing while it is walked. It is
        // released before the sorting and the signal connection below.
        CThreadSafetyExSharedLock lock(&manager->getChannelsLock());
        for (channels::Channel* channel : manager->getChannels()) {
            auto* item = new QTreeWidgetItem(rows);
            item->setText(0, QString::fromStdString(
                                 channel->getDisplayName(tools::DisplayNameMode::singleLine, false, -1).asText()));
            // The pointer travels as a number under a private role; OnOK converts it back.
            item->setData(0, kChannelRole, qulonglong(reinterpret_cast<uintptr_t>(channel)));
        }
    }
    // Must come before the first row is selected, or row 0 would not be the first in alphabetical
    // order.
    rows->sortItems(0, Qt::AscendingOrder);
    // OnOK runs from the event loop and not inside the signal, so the dialog isn't ended while the
    // tree is still handling the click. With this as context, the call is dropped if the dialog is
    // gone by then.
    QObject::connect(rows, &QTreeWidget::itemDoubleClicked, this,
                     [this] { QTimer::singleShot(0, this, [this] { OnOK(); }); });
    selectListItem(rows, 0, true);
    rows->setFocus();
    QTimer::singleShot(0, this, [this] { resize(size()); });
    return true;
}

// Rebuilds chosen_ on each call. With a row selected it stores the placement and ends the dialog;
// with none it beeps, selects the first row again and stays open.
void CSelectChannelsDlg::OnOK() {
    chosen_.clear();
    QTreeWidget* rows = list();
    if (rows)
        for (QTreeWidgetItem* item : rows->selectedItems())
            chosen_.insert(reinterpret_cast<channels::Channel*>(item->data(0, kChannelRole).value<qulonglong>()));
    if (!chosen_.empty()) {
        // A close event that follows EndDialog finds the flag set and doesn't store the placement
        // again.
        if (!placementSaved_) {
            placementSaved_ = true;
            storeWindowPlacement(this, parentWidget(), placement());
        }
        EndDialog(uiLib::IDOK);
        return;
    }
    frameSettings::beep();
    if (rows) {
        selectListItem(rows, 0, true);
        rows->setFocus();
    }
}

void CSelectChannelsDlg::closeEvent(QCloseEvent* event) {
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    CAppDialog::closeEvent(event);
}

void CSelectChannelsDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    // Resize events can arrive before the controls exist.
    if (!isBuilt()) return;
    const QRect area = rect().adjusted(15, 15, -15, -15);
    QWidget* cancel = GetDlgItem(uiLib::kIdCancel);
    QWidget* ok = GetDlgItem(uiLib::kIdOk);
    QWidget* help = GetDlgItem(uiLib::kIdHelpCommand);
    QWidget* rows = GetDlgItem(kIdList);
    if (!cancel || !ok || !rows) return;
    cancel->move(area.right() + 1 - cancel->width(), area.bottom() + 1 - cancel->height());
    ok->move(cancel->x() - 4 - ok->width(), cancel->y());
    if (help) help->move(area.left(), cancel->y());
    // The list fills the space down to 7 pixels above the buttons, but keeps a height of at least
    // 30.
    rows->setGeometry(area.left(), rows->y(), area.width(), std::max(30, cancel->y() - 7 - rows->y()));
    // Needs the list's new width, so it comes after setGeometry.
    if (QTreeWidget* items = list()) fitListColumnToClient(items, 0);
}
