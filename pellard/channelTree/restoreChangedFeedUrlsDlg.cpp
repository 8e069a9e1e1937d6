/*
 * Lists the channels whose current feed URL differs from their original one and puts the original
 * back for the ticked rows. Each URL change comes in through the static onChannelFeedUrlChanged,
 * which gathers channels in the caller's set and, once there are enough, runs the dialog modally
 * or hands the channel to the one already open. Channels wait in pending_ until OnInitDialog has
 * set up the tree; from then on the tree rows, which carry the channel pointers, are the list.
 * OnOK writes the URLs back and saves each channel. File-wide variables hold the open dialog, the
 * program's start time and the window placement.
 */
#include "pellard/channelTree/restoreChangedFeedUrlsDlg.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "channels/channelState.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "tools/displayNames.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <ctime>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using D = CRestoreChangedFeedUrlsDlg;

// The icon's static control has the id -1, and OnInitDialog looks it up by that number. The
// positions here are only the starting layout: layoutControls moves most of the controls once the
// dialog is initialised.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    D::kDialogId,
    uiLib::DS_SETFONT,
    300,
    230,
    "Restore automatically changed feed URL's",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", D::kIdIntro, "The following channels have had their feed URL's changed during this session.", 34,
         7, 259, 18, kChild},
        {"STATIC", D::kIdChoose, "&Choose which ones you want to restore back.", 34, 27, 220, 8, kChild},
        {"BUTTON", D::kIdSelectAll, "", 262, 25, 14, 12, kTab},
        {"BUTTON", D::kIdSelectNone, "", 279, 25, 14, 12, kTab},
        {"SysTreeView32", D::kIdTree, "", 7, 40, 286, 90, kTab | uiLib::WS_BORDER},
        {"BUTTON", D::kIdProperties, "...", 279, 132, 14, 12, kTab},
        {"STATIC", D::kIdPreviousLabel, "Previous URL:", 7, 150, 60, 8, kChild},
        {"EDIT", D::kIdPrevious, "", 70, 148, 223, 13, kTab | uiLib::WS_BORDER | uiLib::ES_READONLY},
        {"STATIC", D::kIdCurrentLabel, "Current URL:", 7, 167, 60, 8, kChild},
        {"EDIT", D::kIdCurrent, "", 70, 165, 223, 13, kTab | uiLib::WS_BORDER | uiLib::ES_READONLY},
        {"BUTTON", D::kIdIgnore, "Ignore &future requests for URL changes", 7, 186, 200, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"STATIC", D::kIdMoreInfo, "More info", 7, 212, 60, 8, kChild},
        {"BUTTON", uiLib::kIdOk, "OK", 189, 209, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 243, 209, 50, 14, kTab},
    }}};

// Set at the start of OnInitDialog and cleared by the destructor, so it is null for a dialog that
// was constructed but not yet initialised.
CRestoreChangedFeedUrlsDlg* gOpen = nullptr;
// Seconds since the epoch, taken during static initialisation and compared with the creation times
// of channels.
int64_t gProgramStart = static_cast<int64_t>(std::time(nullptr));

// One record for all instances in this run, made on first use, so a dialog opened later gets the
// placement the earlier one stored.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

// The role in column 0 under which a row keeps its channel's address as a qulonglong.
constexpr int kChannelRole = Qt::UserRole + 1;
// The help article on feed redirection (the maker's site).
constexpr const char* kMoreInfoUrl = "https://rivno.example.org/help/feed-redirection.html";

// Gives null for a null item and also for a row without the role, as an empty QVariant converts to
// 0. The address itself is not checked here; OnOK asks the manager about it before using the
// channel.
channels::Channel* channelOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<channels::Channel*>(item->data(0, kChannelRole).value<qulonglong>()) : nullptr;
}

// The cast goes through a pointer, so a channel with another kind of configuration gives null
// instead of an exception.
channels::RssChannelConfig* rssConfig(channels::Channel* channel) {
    return channel ? dynamic_cast<channels::RssChannelConfig*>(&channel->getConfig()) : nullptr;
}

channels::ChannelManager* engineManager() { return feedEngine::FeedEngine::instance().getChannelManager(); }

}  // namespace

void CRestoreChangedFeedUrlsDlg::setProgramStartTime(int64_t seconds) { gProgramStart = seconds; }

CRestoreChangedFeedUrlsDlg* CRestoreChangedFeedUrlsDlg::getOpenDialog() { return gOpen; }

CRestoreChangedFeedUrlsDlg::CRestoreChangedFeedUrlsDlg(const std::set<channels::Channel*>& pending, QWidget* parent)
    : CAppDialog(kDialogId, parent), pending_(pending) {}

// The comparison keeps an instance that never became the open one from clearing another's entry.
CRestoreChangedFeedUrlsDlg::~CRestoreChangedFeedUrlsDlg() {
    if (gOpen == this) gOpen = nullptr;
}

QTreeWidget* CRestoreChangedFeedUrlsDlg::tree() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kIdTree)); }

// Decides for one changed channel whether it counts and whether the dialog is due. With a
// threshold of 3, the first and second channel are only collected, the third opens the dialog with
// all three, and a fourth that arrives while it is open is appended to it. After Cancel the set
// stays as it was, so the next change opens the dialog again with the earlier channels included.
void CRestoreChangedFeedUrlsDlg::onChannelFeedUrlChanged(const channels::ChannelFeedUrlChangedEvent& event,
                                                         std::set<channels::Channel*>& changed,
                                                         channels::ChannelManager* manager, QWidget* parent) {
    channels::Channel* channel = event.getChannel();
    channels::RssChannelConfig* config = rssConfig(channel);
    if (!config || !manager || !manager->isValidChannel(channel)) return;
    // The change was undone.
    if (config->getOriginalChannelUrl() == config->getChannelUrl()) return;
    // The comparison is strict: a channel created in the same second as the program start still
    // counts as an older one.
    if (channel->getState().getCreationTime() > gProgramStart || event.isXmlRedirect()) return;
    // A set, so a channel whose URL changes twice counts once towards the threshold.
    changed.insert(channel);
    const int32_t threshold = uiLib::getDebugInt("ChangedChannelFeedUrlsThreshold", 3);
    // A threshold of 0 or less keeps the dialog from opening, though the channels are still
    // collected. Without the first test, 0 would open it at the first change, since no size is
    // below 0.
    if (threshold <= 0 || changed.size() < static_cast<size_t>(threshold)) return;
    // DoModal below runs its own event loop, so this function can be entered again while an
    // earlier call is still waiting in it. The later call must not open a second dialog.
    if (CRestoreChangedFeedUrlsDlg* open = getOpenDialog()) {
        open->addChannel(channel);
        return;
    }
    CRestoreChangedFeedUrlsDlg dialog(changed, parent);
    // OK settles the whole collection, the rows left unticked included: they are not offered again
    // unless their URL changes once more.
    if (dialog.DoModal() == uiLib::IDOK) changed.clear();
}

// Works in two phases: before the dialog is initialised the channel goes into pending_, afterwards
// it becomes a row. OnInitDialog uses it to turn the first into the second.
void CRestoreChangedFeedUrlsDlg::addChannel(channels::Channel* channel) {
    channels::ChannelManager* manager = engineManager();
    if (!channel || (manager && !manager->isValidChannel(channel))) return;
    QTreeWidget* items = initialised_ ? tree() : nullptr;
    if (!items) {
        pending_.insert(channel);
        return;
    }
    // Events can name a channel that is already listed; it keeps its one row and its tick.
    for (int i = 0; i < items->topLevelItemCount(); ++i)
        if (channelOf(items->topLevelItem(i)) == channel) return;
    // Passing the tree to the constructor appends the row and makes the tree its owner.
    auto* item = new QTreeWidgetItem(items);
    item->setText(0, QString::fromStdString(
                         channel->getDisplayName(tools::DisplayNameMode::singleLine, false, -1).asText()));
    item->setData(0, kChannelRole, qulonglong(reinterpret_cast<uintptr_t>(channel)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so the unticked state has to
    // be set as well.
    item->setCheckState(0, Qt::Unchecked);
    if (channels::RssChannelConfig* config = rssConfig(channel))
        item->setToolTip(0, plainToolTip(QString::fromStdString(istring(20341).format(
                                config->getOriginalChannelUrl().toString(), config->getChannelUrl().toString()))));
}

// The order matters: the tree's columns and signals are set up first, then initialised_ is set,
// and only then are the pending channels added.
bool CRestoreChangedFeedUrlsDlg::OnInitDialog() {
    gOpen = this;
    CAppDialog::OnInitDialog();
    // The template's size is the smallest allowed. It is set before the stored placement is
    // applied.
    setMinimumSize(size());
    restoreOrPositionWindow(this, parentWidget(), placement());
    if (auto* more = qobject_cast<QLabel*>(GetDlgItem(kIdMoreInfo))) {
        // A link, not its markup: the template's static text is plain.
        more->setTextFormat(Qt::RichText);
        more->setText(QStringLiteral("<a href=\"%1\">More info</a>").arg(QString::fromUtf8(kMoreInfoUrl)));
        more->setOpenExternalLinks(true);
        // The rich text needs a size of its own, not that of the template's box; layoutControls
        // later reads this height to centre the link.
        more->resize(more->sizeHint());
    }
    for (int32_t id : {kIdIntro, kIdChoose, kIdIgnore})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    if (auto* intro = qobject_cast<QLabel*>(GetDlgItem(kIdIntro))) intro->setWordWrap(true);
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectNone)));
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(-1))) {
        const QIcon picture = loadGroupIcon(kIdIcon);
        if (!picture.isNull()) icon->setPixmap(picture.pixmap(32, 32));
    }
    // The box is the inverse of the option: automatic updating enabled means unticked. OnOK turns
    // it round again.
    if (auto* ignore = qobject_cast<QAbstractButton*>(GetDlgItem(kIdIgnore)))
        ignore->setChecked(!options::GlobalOptions::instance().basic().getEnableAutomaticFeedUrlUpdating());
    if (QTreeWidget* items = tree()) {
        items->setColumnCount(1);
        items->setHeaderHidden(true);
        items->setRootIsDecorated(false);
        QObject::connect(items, &QTreeWidget::itemSelectionChanged, this, [this] { onSelectionChanged(); });
        // A row ticked by its box shows its addresses as a selected one does:
        // the tick alone left the two boxes empty.
        QObject::connect(items, &QTreeWidget::itemChanged, this, [this, items](QTreeWidgetItem* item) {
            // Only ticking moves the selection; unticking leaves it alone. checkingAll_ holds this
            // back during Select all, which would otherwise drag the selection through row after
            // row.
            if (!checkingAll_ && item && item->checkState(0) == Qt::Checked && !item->isSelected()) {
                items->setCurrentItem(item);
                item->setSelected(true);
            }
            updateButtons();
        });
    }
    // Must come before the loop below: with the flag still false, addChannel would put each
    // channel back into pending_ and the tree would stay empty.
    initialised_ = true;
    // Goes over a copy, because addChannel may insert into pending_.
    for (channels::Channel* channel : std::set<channels::Channel*>(pending_)) addChannel(channel);
    if (QTreeWidget* items = tree()) items->clearSelection();
    // Called directly, as clearing a selection that is already empty sends no signal and the
    // labels and boxes would keep their template state.
    onSelectionChanged();
    // Resize events that came before initialised_ was set did no layout, so it is done once when
    // the event loop next runs.
    QTimer::singleShot(0, this, [this] { layoutControls(); });
    return true;
}

void CRestoreChangedFeedUrlsDlg::onSelectionChanged() {
    QTreeWidget* items = tree();
    QTreeWidgetItem* selected = items && !items->selectedItems().isEmpty() ? items->selectedItems().front() : nullptr;
    channels::Channel* channel = channelOf(selected);
    channels::RssChannelConfig* config = rssConfig(channel);
    // No selection empties and greys the URL fields, and an RSS channel fills them. A selected row
    // without an RSS configuration leaves them as they are.
    if (config || !selected) {
        for (int32_t id : {kIdPreviousLabel, kIdCurrentLabel})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(config != nullptr);
        if (auto* previous = qobject_cast<QLineEdit*>(GetDlgItem(kIdPrevious)))
            previous->setText(config ? QString::fromStdString(config->getOriginalChannelUrl().toString()) : QString());
        if (auto* current = qobject_cast<QLineEdit*>(GetDlgItem(kIdCurrent)))
            current->setText(config ? QString::fromStdString(config->getChannelUrl().toString()) : QString());
    }
    updateButtons();
}

void CRestoreChangedFeedUrlsDlg::updateButtons() {
    QTreeWidget* items = tree();
    if (QWidget* properties = GetDlgItem(kIdProperties))
        properties->setEnabled(items && !items->selectedItems().isEmpty());
}

bool CRestoreChangedFeedUrlsDlg::OnCommand(int32_t id) {
    QTreeWidget* items = tree();
    switch (id) {
        case kIdSelectAll:
        case kIdSelectNone:
            if (items) {
                // Raised around the bulk change only, so that the itemChanged handler leaves the
                // selection where the user put it.
                checkingAll_ = true;
                checkAllListItems(items, id == kIdSelectAll);
                checkingAll_ = false;
                items->setFocus();
            }
            updateButtons();
            return true;
        case kIdProperties: {
            QTreeWidgetItem* selected =
                items && !items->selectedItems().isEmpty() ? items->selectedItems().front() : nullptr;
            // The command can arrive without a selected row. It then beeps and still returns true,
            // which marks it as handled.
            if (!selected) {
                frameSettings::beep();
                return true;
            }
            channel_organisation::runChannelProperties(channelOf(selected), this);
            return true;
        }
        default:
            return false;
    }
}

// Stores the option, gathers the ticked channels, restores and saves them one by one, then closes.
// The option is written before the ticks are counted, so it is kept even when the dialog stays
// open because nothing is ticked.
void CRestoreChangedFeedUrlsDlg::OnOK() {
    auto* ignore = qobject_cast<QAbstractButton*>(GetDlgItem(kIdIgnore));
    options::GlobalOptions::instance().basic().setEnableAutomaticFeedUrlUpdating(!(ignore && ignore->isChecked()));
    // OnOK can run more than once, since it returns without closing when nothing is ticked.
    chosen_.clear();
    if (QTreeWidget* items = tree())
        for (int i = 0; i < items->topLevelItemCount(); ++i)
            if (items->topLevelItem(i)->checkState(0) == Qt::Checked) chosen_.insert(channelOf(items->topLevelItem(i)));
    if (chosen_.empty()) {
        uiLib::appMessageBox(istring(20662));
        return;
    }
    channels::ChannelManager* manager = engineManager();
    for (channels::Channel* channel : chosen_) {
        // A channel can be deleted while the dialog is open; the manager is asked before the
        // pointer is used.
        if (manager && !manager->isValidChannel(channel)) continue;
        channels::RssChannelConfig* config = rssConfig(channel);
        if (!config) continue;
        config->setChannelUrl(config->getOriginalChannelUrl(), false);
        // The address put back goes to the channel's file at once: kept in
        // memory only, the next start found the redirected one there.
        try {
            // A failed save is reported for that channel alone: the loop goes on with the others
            // and the dialog still ends with IDOK.
            channel->save(true);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(istring(20031).format(e.what()));
        }
    }
    // The placement is stored once per dialog, here or in closeEvent, whichever comes first.
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    EndDialog(uiLib::IDOK);
}

void CRestoreChangedFeedUrlsDlg::closeEvent(QCloseEvent* event) {
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    CAppDialog::closeEvent(event);
}

void CRestoreChangedFeedUrlsDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    layoutControls();
}

// Lays out from the bottom edge upwards: buttons, ignore box, the two URL rows, the properties
// button, and the tree in what is left. It does nothing before initialisation or when one of the
// required controls is absent.
void CRestoreChangedFeedUrlsDlg::layoutControls() {
    if (!initialised_) return;
    const QRect area = rect().adjusted(15, 15, -15, -15);
    QWidget* cancel = GetDlgItem(uiLib::kIdCancel);
    QWidget* ok = GetDlgItem(uiLib::kIdOk);
    QWidget* items = GetDlgItem(kIdTree);
    if (!cancel || !ok || !items) return;
    // QRect::right() is the last pixel inside, hence the + 1. In a window 600 wide the area runs
    // from 15 to 584; a Cancel button 75 wide then starts at 585 - 75 = 510, and an OK button of
    // the same width at 510 - 4 - 75 = 431.
    cancel->move(area.right() + 1 - cancel->width(), area.bottom() + 1 - cancel->height());
    ok->move(cancel->x() - 4 - ok->width(), cancel->y());
    // Level with the buttons, its whole height shown.
    if (QWidget* more = GetDlgItem(kIdMoreInfo))
        more->move(area.left(), cancel->y() + (cancel->height() - more->height()) / 2);
    QWidget* ignore = GetDlgItem(kIdIgnore);
    QWidget* current = GetDlgItem(kIdCurrent);
    QWidget* currentLabel = GetDlgItem(kIdCurrentLabel);
    QWidget* previous = GetDlgItem(kIdPrevious);
    QWidget* previousLabel = GetDlgItem(kIdPreviousLabel);
    QWidget* props = GetDlgItem(kIdProperties);
    if (!ignore || !current || !currentLabel || !previous || !previousLabel || !props) return;
    ignore->move(area.left(), cancel->y() - 10 - ignore->height());
    // The field keeps its left edge and height and stretches to the right margin; the previous
    // URL's field does the same above it.
    current->setGeometry(current->x(), ignore->y() - 8 - current->height(), area.right() + 1 - current->x(),
                         current->height());
    currentLabel->move(area.left(), current->y() + 2);
    previous->setGeometry(previous->x(), current->y() - 4 - previous->height(), area.right() + 1 - previous->x(),
                          previous->height());
    previousLabel->move(area.left(), previous->y() + 2);
    props->move(area.right() + 1 - props->width(), previous->y() - 6 - props->height());
    // The tree keeps its top and ends 2 pixels above the properties button, but is never lower
    // than 30. With the tree at 65 and the button at 200 it gets 200 - 2 - 65 = 133.
    items->setGeometry(area.left(), items->y(), area.width(), std::max(30, props->y() - 2 - items->y()));
    if (QWidget* none = GetDlgItem(kIdSelectNone)) {
        none->move(area.right() + 1 - none->width(), none->y());
        if (QWidget* all = GetDlgItem(kIdSelectAll)) all->move(none->x() - 2 - all->width(), none->y());
    }
}
