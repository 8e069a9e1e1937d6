#include "pellard/common/deleteChannelsDlg.h"

#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QLabel>
#include <QTreeWidget>

#include <algorithm>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using D = CDeleteChannelsDlg;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{D::kDialogId,
                          uiLib::DS_SETFONT,
                          260,
                          180,
                          "Delete channel",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", D::kIdIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
                              {"STATIC", D::kIdPrompt, "*** PROMPT ***", 34, 9, 219, 16, kChild},
                              {"SysListView32", D::kIdList, "", 7, 30, 246, 122, kTab | uiLib::WS_BORDER},
                              {"BUTTON", D::kIdShow, "&Show", 7, 159, 50, 14, kTab},
                              {"BUTTON", D::kIdDelete, "&Delete", 149, 159, 50, 14, kTab},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 159, 50, 14, kTab},
                          }}};

constexpr int kChannelRole = Qt::UserRole + 1;

}  // namespace

CDeleteChannelsDlg::CDeleteChannelsDlg(const std::set<channels::Channel*>& channels, QWidget* parent, bool ticked)
    : CAppDialog(kDialogId, parent), channels_(channels.begin(), channels.end()), ticked_(ticked) {}

QTreeWidget* CDeleteChannelsDlg::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kIdList)); }

int CDeleteChannelsDlg::DoModal() { return channels_.empty() ? uiLib::IDCANCEL : CAppDialog::DoModal(); }

bool CDeleteChannelsDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    positionWindowOverParent(this);
    if (QWidget* prompt = GetDlgItem(kIdPrompt)) {
        prompt->setFont(*getDerivedFont(false, false, 150));
        const auto count = static_cast<int32_t>(channels_.size());
        setWindowText(prompt, istring(20535, count == 1 ? 1 : 2).format(std::to_string(count)));
    }
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIdIcon))) {
        const QIcon picture = loadGroupIcon(kIdIcon);
        if (!picture.isNull()) icon->setPixmap(picture.pixmap(32, 32));
    }
    QTreeWidget* rows = list();
    if (!rows) return true;
    channel_organisation::setUpList(rows, QAbstractItemView::SingleSelection);
    std::vector<std::pair<QString, channels::Channel*>> named;
    for (channels::Channel* channel : channels_)
        named.emplace_back(QString::fromStdString(channel_organisation::plainName(*channel)), channel);
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    for (const auto& [text, channel] : named) {
        auto* item = new QTreeWidgetItem(rows);
        item->setText(0, text);
        item->setData(0, kChannelRole, qulonglong(reinterpret_cast<uintptr_t>(channel)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, ticked_ ? Qt::Checked : Qt::Unchecked);
    }
    fitListColumnToClient(rows, 0);
    if (rows->topLevelItemCount() > 0) selectListItem(rows, 0, true);
    QObject::connect(rows, &QTreeWidget::itemChanged, this, [this] { updateButtons(); });
    QObject::connect(rows, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    updateButtons();
    return true;
}

void CDeleteChannelsDlg::updateButtons() {
    QTreeWidget* rows = list();
    if (QWidget* show = GetDlgItem(kIdShow)) show->setEnabled(rows && !rows->selectedItems().isEmpty());
    if (QWidget* del = GetDlgItem(kIdDelete)) del->setEnabled(rows && isAnyListItemChecked(rows));
}

void CDeleteChannelsDlg::OnOK() { frameSettings::beep(); }

bool CDeleteChannelsDlg::OnCommand(int32_t id) {
    if (id == kIdDelete) {
        onDelete();
        return true;
    }
    if (id == kIdShow) {
        onShow();
        return true;
    }
    return false;
}

void CDeleteChannelsDlg::onDelete() {
    QTreeWidget* rows = list();
    if (!rows) return;
    std::vector<channels::Channel*> ticked;
    for (int i = 0; i < rows->topLevelItemCount(); ++i)
        if (rows->topLevelItem(i)->checkState(0) == Qt::Checked)
            ticked.push_back(
                reinterpret_cast<channels::Channel*>(rows->topLevelItem(i)->data(0, kChannelRole).value<qulonglong>()));
    for (channels::Channel* channel : ticked) {
        try {
            channels::deleteChannel(*channel, false);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
    }
    EndDialog(uiLib::IDOK);
}

void CDeleteChannelsDlg::onShow() {
    QTreeWidget* rows = list();
    if (!rows || rows->selectedItems().isEmpty()) return frameSettings::beep();
    // The page form; Shift held shows the text instead, as everywhere.
    sheets::showFeedSource(
        reinterpret_cast<channels::Channel*>(rows->selectedItems().front()->data(0, kChannelRole).value<qulonglong>()),
        nullptr, false);
}
