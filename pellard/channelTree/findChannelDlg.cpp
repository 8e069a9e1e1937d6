/*
 * Searches the engine's channels for a text or pattern and opens the matches. OnOK() either runs
 * search() or, once results are listed and the focus is outside the query controls, calls open().
 * search() reads the controls, stores the query in the options, scans the channels under a shared
 * lock, and then opens a lone match directly or fills the list. The first filled list calls
 * enterResultsState(), which sets results_ and grows the window; layoutControls() and OnOK()
 * depend on that flag. The window placement and the replaceable opener for many channels are
 * static, so they outlive a single dialog.
 */
#include "pellard/channelTree/findChannelDlg.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/dialogs/openChannelsWorkerThreadDlg.h"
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
#include "xpcre/compiledRe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;

// Positions are in dialog units. The separator at y 101 divides the template: what lies below it,
// and the "Search again" button, stay hidden until there are results. OnInitDialog() derives the
// compact height from the separator, so moving it also changes the size of the compact window.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CFindChannelDlg::kDialogId,
    uiLib::DS_SETFONT,
    240,
    200,
    "Find channel",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CFindChannelDlg::kIdSearchLabel, "&Search for:", 7, 7, 170, 8, kChild},
        {"EDIT", CFindChannelDlg::kIdSearchText, "", 7, 18, 170, 13, kTab | uiLib::WS_BORDER},
        {"BUTTON", CFindChannelDlg::kIdRegex, "&Regular expression", 7, 34, 170, 10, kCheck},
        {"STATIC", CFindChannelDlg::kIdSearchInLabel, "Search in...", 7, 50, 170, 8, kChild},
        {"BUTTON", CFindChannelDlg::kIdNames, "Channel &names", 14, 61, 163, 10, kCheck},
        {"BUTTON", CFindChannelDlg::kIdDescriptions, "Channel &descriptions", 14, 73, 163, 10, kCheck},
        {"BUTTON", CFindChannelDlg::kIdUrls, "Channel &URL's", 14, 85, 163, 10, kCheck},
        {"BUTTON", uiLib::kIdOk, "Search", 183, 7, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 183, 24, 50, 14, kTab},
        {"BUTTON", CFindChannelDlg::kIdSearchAgain, "Search a&gain", 183, 41, 50, 14, kTab},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 183, 81, 50, 14, kTab},
        {"STATIC", CFindChannelDlg::kIdSeparator, "", 7, 101, 226, 1, kChild | uiLib::SS_ETCHEDHORZ},
        {"STATIC", CFindChannelDlg::kIdMatchesLabel, "&Matching channels:", 7, 107, 150, 8, kChild},
        {"BUTTON", CFindChannelDlg::kIdSelectAll, "", 203, 105, 14, 12, kTab},
        {"BUTTON", CFindChannelDlg::kIdSelectNone, "", 219, 105, 14, 12, kTab},
        {"SysListView32", CFindChannelDlg::kIdList, "", 7, 119, 226, 74, kTab | uiLib::WS_BORDER},
    }}};

// Empty unless setManyChannelsOpener() has filled it; open() tests for that and falls back to the
// worker dialog.
CFindChannelDlg::ManyChannelsOpener& manyOpener() {
    static CFindChannelDlg::ManyChannelsOpener opener;
    return opener;
}

// Shared by successive dialogs, so a new one can take up the position and size stored when an
// earlier one closed.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

using channel_organisation::openChannelWindow;

std::string displayName(const channels::Channel& channel) { return channel_organisation::plainName(channel); }

// The channel pointer is kept as an integer beside the visible text of column 0. Rows are sorted,
// so a row's index says nothing about which channel it stands for.
constexpr int kChannelRole = Qt::UserRole + 1;

channels::Channel* channelOf(const QTreeWidgetItem* item) {
    return reinterpret_cast<channels::Channel*>(item->data(0, kChannelRole).value<qulonglong>());
}

using channel_organisation::isChecked;
using channel_organisation::setChecked;

// An empty search text is contained in every string and would match all non-empty texts; search()
// refuses it before getting this far.
bool containsNoCase(const std::string& text, const std::string& what) {
    return QString::fromStdString(text).contains(QString::fromStdString(what), Qt::CaseInsensitive);
}

}  // namespace

// ---- FindChannelQuery

void FindChannelQuery::load(const std::map<std::string, std::string>& keys) {
    // Only a missing key takes the fallback; a key stored with an empty value stays empty.
    auto text = [&](const char* key, const std::string& fallback) {
        auto it = keys.find(key);
        return it == keys.end() ? fallback : it->second;
    };
    // A missing or empty value takes the fallback, "0" and "false" in any letter case turn the
    // flag off, and any other text turns it on. So "FALSE" gives false, while "no" gives true.
    auto flag = [&](const char* key, bool fallback) {
        auto it = keys.find(key);
        if (it == keys.end() || it->second.empty()) return fallback;
        return it->second != "0" && misc::compareNoCaseStr(it->second, "false") != 0;
    };
    *this = FindChannelQuery();
    searchText = text("SearchText", std::string());
    regularExpression = flag("EnableRegularExpressions", false);
    // The fallbacks repeat the defaults of the struct, so an empty record gives the same query as
    // a new one: names searched, the rest off.
    searchNames = flag("SearchInChannelTitles", true);
    searchDescriptions = flag("SearchInChannelDescriptions", false);
    searchUrls = flag("SearchInChannelUrls", false);
}

// Flags are written as "1" or "0", both of which load() understands, so a saved query loads back
// unchanged. The keys must stay the same in both methods.
std::map<std::string, std::string> FindChannelQuery::save() const {
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    return {{"SearchText", searchText},
            {"EnableRegularExpressions", flag(regularExpression)},
            {"SearchInChannelTitles", flag(searchNames)},
            {"SearchInChannelDescriptions", flag(searchDescriptions)},
            {"SearchInChannelUrls", flag(searchUrls)}};
}

FindChannelQuery FindChannelQuery::last() {
    FindChannelQuery query;
    query.load(options::GlobalOptions::instance().search().getFindChannelQuery());
    return query;
}

void FindChannelQuery::storeLast(const FindChannelQuery& query) {
    options::GlobalOptions::SearchOptions2& search = options::GlobalOptions::instance().search();
    search.setFindChannelQuery(query.save());
    search.save(false);
}

bool FindChannelQuery::matches(const channels::Channel& channel) const {
    std::unique_ptr<xpcre::CompiledRe> re;
    if (regularExpression) {
        try {
            // Compiled once per call and shared by up to three tests below. Case is ignored as in
            // the plain search, and DotAll lets a dot match line breaks, which a description may
            // contain.
            re = xpcre::newCompiledRe(searchText, xpcre::Caseless | xpcre::DotAll);
        } catch (const std::exception&) {
            return false;
        }
    }
    auto test = [&](const std::string& text) {
        // An empty text never matches, not even a pattern such as ".*" that accepts an empty
        // string. A channel without a description is therefore not found through its description.
        if (text.empty()) return false;
        if (re) {
            try {
                return re->match(text);
            } catch (const std::exception&) {
                // An error while matching counts as no match for this text, so one troublesome
                // channel does not end the whole search.
                return false;
            }
        }
        return containsNoCase(text, searchText);
    };
    if (searchNames && test(channel.getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText()))
        return true;
    if (searchDescriptions && test(channel.getConfig().getDescription().asText())) return true;
    return searchUrls && channel.hasFeedUrl() && test(channel.getFeedUrl().toString());
}

// ---- CFindChannelDlg

void CFindChannelDlg::setManyChannelsOpener(ManyChannelsOpener opener) { manyOpener() = std::move(opener); }

CFindChannelDlg::CFindChannelDlg(QWidget* parent) : CAppDialog(kDialogId, parent) {}

QTreeWidget* CFindChannelDlg::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(kIdList)); }

bool CFindChannelDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    for (int32_t id : {kIdSearchLabel, kIdSearchInLabel, kIdMatchesLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getDerivedFont(true, false, 100));
    // Taken before any resizing: this is the template's size, which enterResultsState() later
    // needs as its minimum.
    fullSize_ = size();
    QWidget* separator = GetDlgItem(kIdSeparator);
    QWidget* ok = GetDlgItem(uiLib::kIdOk);
    // The compact window ends half an OK button below the separator's position. With the separator
    // at 150 and a button 22 pixels high that is 150 + 11 = 161.
    compactHeight_ = (separator ? separator->y() : height()) + (ok ? ok->height() / 2 : 0);
    setMinimumSize(fullSize_.width(), compactHeight_);
    // The stored placement is used only under the main window, the same test as in
    // enterResultsState(); with another parent the dialog is positioned over that parent.
    if (placement().saved && parentWidget() == placementMainWindow()) {
        restoreOrPositionWindow(this, parentWidget(), placement());
        // The restored size may come from a dialog closed with its results showing, so the compact
        // size is set again after restoring.
        resize(fullSize_.width(), compactHeight_);
    } else {
        // The size is set before positioning, so that the position is worked out for the compact
        // window and not for the full template.
        resize(fullSize_.width(), compactHeight_);
        positionWindowOverParent(this);
    }
    if (QTreeWidget* rows = list()) {
        channel_organisation::setUpList(rows, QAbstractItemView::ExtendedSelection);
        rows->setSortingEnabled(true);
        rows->sortByColumn(0, Qt::AscendingOrder);
        // OnOK() can end the dialog, so it runs from the event loop after the list has finished
        // handling the double-click. With this as the context object, the call is dropped if the
        // dialog is destroyed first.
        QObject::connect(rows, &QTreeWidget::itemDoubleClicked, this,
                         [this] { QTimer::singleShot(0, this, [this] { OnOK(); }); });
    }
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kIdSelectNone)));
    const FindChannelQuery query = FindChannelQuery::last();
    auto* box = qobject_cast<QLineEdit*>(GetDlgItem(kIdSearchText));
    if (box) {
        // The limit is set before the text, so a longer stored query is cut to 100 characters as
        // well.
        box->setMaxLength(kMaxSearchText);
        box->setText(QString::fromStdString(query.searchText));
    }
    setChecked(this, kIdRegex, query.regularExpression);
    setChecked(this, kIdNames, query.searchNames);
    setChecked(this, kIdDescriptions, query.searchDescriptions);
    setChecked(this, kIdUrls, query.searchUrls);
    // The search state.
    setWindowText(GetDlgItem(uiLib::kIdOk), istring(21180));
    for (int32_t id : {kIdSearchAgain, kIdSeparator, kIdMatchesLabel, kIdList, kIdSelectAll, kIdSelectNone})
        if (QWidget* w = GetDlgItem(id)) w->hide();
    if (box) {
        box->setFocus();
        // Selecting waits until the event loop runs, after the focus change has been handled, so
        // typing replaces the previous search text.
        QTimer::singleShot(0, box, [box] { box->selectAll(); });
    }
    return true;
}

FindChannelQuery CFindChannelDlg::readControls() const {
    FindChannelQuery query;
    query.searchText = ::getDlgItemText(this, kIdSearchText, true);
    query.regularExpression = isChecked(this, kIdRegex);
    query.searchNames = isChecked(this, kIdNames);
    query.searchDescriptions = isChecked(this, kIdDescriptions);
    query.searchUrls = isChecked(this, kIdUrls);
    return query;
}

void CFindChannelDlg::OnOK() {
    const FindChannelQuery query = readControls();
    // Checked before choosing between searching and opening, because a pattern that does not
    // compile would otherwise just look like a search without matches. The focus returns to the
    // text so that it can be corrected.
    if (query.regularExpression && !xpcre::isValidRe(query.searchText)) {
        uiLib::appMessageBox(istring(20095));
        if (QWidget* box = GetDlgItem(kIdSearchText)) box->setFocus();
        return;
    }
    // The dialog's own focus child, also while another window is active.
    QWidget* focus = focusWidget();
    const int32_t focused = focus ? controlId(focus) : 0;
    // Enter in a query control means a new search even when results are listed. With the focus on
    // the list or on the OK button itself, the same command opens the selected rows.
    const bool inQueryControls = focused == kIdSearchText || focused == kIdRegex || focused == kIdNames ||
                                 focused == kIdDescriptions || focused == kIdUrls;
    if (!results_ || inQueryControls) {
        search(true);
        return;
    }
    open();
}

bool CFindChannelDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdSearchAgain:
            // This button is visible only in the results state, so the list is refilled without
            // changing the dialog's layout.
            search(false);
            return true;
        case kIdSelectAll:
        case kIdSelectNone:
            if (QTreeWidget* rows = list()) {
                selectAllListItems(rows, id == kIdSelectAll);
                rows->setFocus();
            }
            return true;
        default:
            return false;
    }
}

// False does not mean that nothing was found: a single match is opened, the dialog ends, and the
// result is still false because no rows were shown.
bool CFindChannelDlg::search(bool fromOk) {
    const FindChannelQuery query = readControls();
    if (query.searchText.empty()) {
        uiLib::appMessageBox(istring(21184));
        if (QWidget* box = GetDlgItem(kIdSearchText)) box->setFocus();
        return false;
    }
    if (!query.searchNames && !query.searchDescriptions && !query.searchUrls) {
        uiLib::appMessageBox(istring(21185));
        if (QWidget* names = GetDlgItem(kIdNames)) names->setFocus();
        return false;
    }
    // Stored once the query is usable and before scanning, so it is remembered even if nothing
    // matches.
    FindChannelQuery::storeLast(query);
    std::vector<channels::Channel*> found;
    if (channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager()) {
        // The lock keeps the channel list steady during the scan. Its scope ends before any
        // message box or channel window, so other threads do not wait for the user.
        CThreadSafetyExSharedLock lock(&manager->getChannelsLock());
        for (channels::Channel* channel : manager->getChannels())
            if (query.matches(*channel)) found.push_back(channel);
    }
    // A lone match needs no choice and is opened at once. The debug setting turns this off, and
    // the match is then listed like several would be.
    if (found.size() == 1 && !uiLib::getDebugBool("DisableFindChannelAutoOpen", false)) {
        if (!openChannelWindow(found.front(), true)) {
            frameSettings::beep();
            return false;
        }
        EndDialog(uiLib::IDOK);
        return false;
    }
    if (found.empty()) {
        // This returns before the list is cleared, so matches from an earlier search remain on
        // view.
        uiLib::appMessageBox(istring(21186));
        if (QWidget* box = GetDlgItem(kIdSearchText)) box->setFocus();
        return false;
    }
    QTreeWidget* rows = list();
    if (!rows) return false;
    rows->clear();
    for (channels::Channel* channel : found) {
        // The list owns the item through its parent argument, and clear() deletes it at the next
        // search. The channel itself is not owned by the row.
        auto* item = new QTreeWidgetItem(rows);
        item->setText(0, QString::fromStdString(displayName(*channel)));
        item->setData(0, kChannelRole, qulonglong(reinterpret_cast<uintptr_t>(channel)));
    }
    rows->clearSelection();
    // Selecting the first row and moving the focus to the list lets the next Enter open the top
    // match: OnOK() then sees a focus outside the query controls.
    selectListItem(rows, 0, true);
    rows->setFocus();
    if (fromOk && !results_) enterResultsState();
    return true;
}

void CFindChannelDlg::enterResultsState() {
    // Set before anything is resized, because a resize event runs layoutControls(), which leaves
    // the list area alone while this is false.
    results_ = true;
    setWindowText(GetDlgItem(uiLib::kIdOk), istring(21181));
    for (int32_t id : {kIdSearchAgain, kIdSeparator, kIdMatchesLabel, kIdList, kIdSelectAll, kIdSelectNone})
        if (QWidget* w = GetDlgItem(id)) w->show();
    setMinimumSize(fullSize_);
    if (placement().saved && parentWidget() == placementMainWindow()) {
        // Only the stored size is wanted here. The restore may also move the window, so the
        // position where the user has it now is put back.
        const QPoint at = pos();
        restoreOrPositionWindow(this, parentWidget(), placement());
        move(at);
    } else {
        // Grows only where needed: a window already widened to 500 pixels with a full width of 360
        // stays at 500, while its compact height rises to the full height.
        resize(std::max(width(), fullSize_.width()), std::max(height(), fullSize_.height()));
    }
    // Called explicitly, since no resize event arrives if the size happened to be right already.
    layoutControls();
    if (QTreeWidget* rows = list()) rows->setFocus();
}

void CFindChannelDlg::open() {
    std::vector<channels::Channel*> chosen;
    if (QTreeWidget* rows = list())
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (rows->topLevelItem(i)->isSelected()) chosen.push_back(channelOf(rows->topLevelItem(i)));
    if (chosen.empty()) {
        frameSettings::beep();
        return;
    }
    const int threshold = uiLib::getDebugInt("OpenChannelsThreshold", 5);
    // The threshold itself still opens directly: with the default of 5, five channels are opened
    // here one by one, and six go to the replaceable opener or the worker dialog.
    if (static_cast<int>(chosen.size()) > threshold) {
        if (manyOpener()) {
            manyOpener()(chosen, this);
        } else {
            std::vector<COpenChannelsWorkerThreadDlg::Entry> entries;
            for (channels::Channel* channel : chosen) entries.push_back({channel, displayName(*channel)});
            COpenChannelsWorkerThreadDlg(std::move(entries), this).DoModal();
        }
    } else {
        bool first = true;
        // The flag stays true until a window has really opened, so if the first channel fails, the
        // second is opened as the first.
        for (channels::Channel* channel : chosen)
            if (openChannelWindow(channel, first)) first = false;
    }
    EndDialog(uiLib::IDOK);
}

void CFindChannelDlg::closeEvent(QCloseEvent* event) {
    // A close event can arrive more than once; only the first one records the placement.
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    CAppDialog::closeEvent(event);
}

void CFindChannelDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    layoutControls();
}

void CFindChannelDlg::layoutControls() {
    // Resize events can arrive before the template's controls have been created.
    if (!isBuilt()) return;
    const QRect area = rect().adjusted(15, 15, -15, -15);
    QWidget* ok = GetDlgItem(uiLib::kIdOk);
    if (!ok) return;
    // QRect::right() is the last pixel inside, hence the + 1. In a window 400 wide the area runs
    // from 15 to 384, so a button 75 wide starts at 385 - 75 = 310.
    const int buttonsLeft = area.right() + 1 - ok->width();
    for (int32_t id : {int32_t(uiLib::kIdOk), int32_t(uiLib::kIdCancel), kIdSearchAgain, int32_t(uiLib::kIdHelpCommand)})
        if (QWidget* b = GetDlgItem(id)) b->move(buttonsLeft, b->y());
    // These end 7 pixels before the buttons but keep at least 40 pixels: with buttons at 310 and a
    // control at x 15 the width is 310 - 7 - 15 = 288.
    for (int32_t id : {kIdSearchText, kIdRegex, kIdSearchInLabel, kIdSearchLabel})
        if (QWidget* w = GetDlgItem(id)) w->resize(std::max(40, buttonsLeft - 7 - w->x()), w->height());
    if (!results_) return;
    QWidget* separator = GetDlgItem(kIdSeparator);
    QWidget* rows = GetDlgItem(kIdList);
    QWidget* none = GetDlgItem(kIdSelectNone);
    QWidget* all = GetDlgItem(kIdSelectAll);
    if (separator) separator->setGeometry(area.left(), separator->y(), area.width(), separator->height());
    // This button is placed first, because the "select all" button is then set 2 pixels to the
    // left of its new position.
    if (none) none->move(area.right() + 1 - none->width(), none->y());
    if (all && none) all->move(none->x() - 2 - all->width(), all->y());
    if (rows)
        rows->setGeometry(area.left(), rows->y(), area.width(), std::max(30, area.bottom() + 1 - rows->y()));
    // The column is fitted last, once the list has its new width.
    if (QTreeWidget* list = this->list()) fitListColumnToClient(list, 0);
}
