/*
 * Shows a channel's items as a list in the item pane and turns clicks, keys and menu picks into
 * opening, marking or sending them. The first update that finds a channel registers the view for
 * events; reloadItems then fills the rows and caches read states, images and sort keys by item id,
 * from which the drawing and sorting callbacks answer. Changes of read state go out through the
 * channel's desktop settings, and an event for the channel makes the view read the states again.
 * The document's item lock guards item pointers and the list of shown ids. onDestroy ends this
 * cycle, after which there is no frame and no document to ask.
 */
#include "pellard/channelWindow/channelItemView.h"

#include "archive/item.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "archive2/archiveDb.h"
#include "archive2/workpadItem.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "net/url.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/channelWindow/channelUserTools.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "platform/event.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/htmlToText.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/userTool.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QSignalBlocker>
#include <QMimeData>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <sstream>

using uiLib::internal::istring;

namespace {

// The item list's context menu; its states and texts are set as it opens.
const bool kMenuRegistered = [] {
    // Runs during static initialization, so the menu is known before a view exists. Order matters
    // here: showContextMenu puts its sub-menu before the entry at index 4, the first one with id
    // 0, and skips entries with id 0 when it sets states and texts.
    registerContextMenu(CChannelItemView::kContextMenu,
                        {{CChannelItemView::ID_OPEN_ITEM, "&Open item"},
                         {CChannelItemView::ID_OPEN_IN_NEW_WINDOW, "Open in &new window"},
                         {CChannelItemView::ID_OPEN_IN_NEW_TAB, "Open in new &tab"},
                         {CChannelItemView::ID_OPEN_IN_BACKGROUND_TAB, "Open in &background tab"},
                         {0, ""},
                         {CChannelItemView::ID_MARK_AS_READ, "&Mark as read"},
                         {CChannelItemView::ID_MARK_ALL_AS_READ, "Mark &all as read"},
                         {CChannelItemView::ID_DOWNLOAD_FOR_OFFLINE, "&Download for offline reading"},
                         {CChannelItemView::ID_SHOW_REVISIONS, "Show &revisions"},
                         {0, ""},
                         {CChannelItemView::kCmdSearchAgents, "Search a&gents"},
                         {0, ""},
                         {108, "Size to &fit"},
                         {kCmdUpdateNow, "&Update now"},
                         {0, ""},
                         {57602, "C&lose"},
                         {kCmdProperties, "&Properties"}});
    return true;
}();

// Red sits in the lowest byte and blue in the third, so 255 gives pure red and 16711680 (0xFF0000)
// pure blue. A negative value gives an invalid QColor, which stands for "no colour set";
// createFonts tests for it with isValid.
QColor channelItemViewColourOf(int32_t colorRef) {
    if (colorRef < 0) return {};
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

// Pads with spaces on the left to 20 characters so that comparing texts character by character
// orders whole numbers by value: "9" becomes 19 spaces and a 9, and sorts before "10", because a
// space is less than a digit. Longer texts stay as they are.
std::string padded(const std::string& text) {
    return text.size() >= 20 ? text : std::string(20 - text.size(), ' ') + text;
}

// A spec with this tag is a whole template already. One without it is a bare parameter, which
// columnText and timeColumnText wrap in the tag themselves.
bool containsItemMetadata(const std::string& spec) { return spec.find("{%ITEM-METADATA%") != std::string::npos; }

// The result can be null, so each caller tests it before registering, locking or asking for
// scores.
search::SearchManager* channelItemViewSearchManager() { return feedEngine::FeedEngine::instance().getSearchManager(); }

// Writes highlight only when the first score's agent has a colour, so the caller must preset it
// (textColour uses -1). The score list belongs to the manager and is read under its lock.
// reloadItems calls this while it holds the document's item lock, which fixes the order: item lock
// first, then the manager's.
bool hasAgentScores(uint32_t itemId, int32_t* highlight = nullptr) {
    search::SearchManager* manager = channelItemViewSearchManager();
    if (!manager) return false;
    CThreadSafetyExSharedLock guard(&manager->getLock());
    const search::AgentScoreList* scores = manager->getAgentScoresForItem(itemId);
    if (!scores || scores->empty()) return false;
    if (highlight && scores->front().agent) {
        int32_t colour = -1;
        if (scores->front().agent->getItemHighlightColour(colour)) *highlight = colour;
    }
    return true;
}

// Makes two spellings of one address compare equal: a path ending in "/news/" and one ending in
// "/news" both give "/news". The parameter is a copy because the slashes are removed in place.
std::string strippedUrl(std::string url) {
    net::removeTrailingSlashes(url);
    return url;
}

// Draws each row in the font its item's state asks for (the model gives
// weights only): italic for read items, underlined under the mouse.
class RowFontDelegate : public QStyledItemDelegate {
public:
    RowFontDelegate(const CChannelItemView* view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

protected:
    // The font must be set after the base call, which fills the option from the model and would
    // overwrite it. The metrics have to follow the font, or text would be measured and cut for the
    // wrong one. The row's user data is the item id that rowFont expects.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const intptr_t data = index.data(Qt::UserRole).toLongLong();
        option->font = view_->rowFont(data, (option->state & QStyle::State_MouseOver) != 0);
        option->fontMetrics = QFontMetrics(option->font);
    }

private:
    const CChannelItemView* view_;
};

// Restores a flag whatever way a scope ends.
struct FlagScope {
    // The flag ends as false, not as the value it had before, so two scopes on the same flag must
    // not be nested.
    bool& flag;
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

}  // namespace

// ---- The list

CChannelItemViewAppListCtrl::CChannelItemViewAppListCtrl(CChannelItemView* view, QWidget* parent)
    : CAppListCtrl(view, 0, parent), view_(view) {
    // The object name is the list's numeric id written as text.
    setObjectName(QString::number(CChannelItemView::kListId));
    // The view's commands take the first selected row as the whole selection, which holds because
    // one row at most can be selected.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // setItemDelegate does not take ownership; the list as parent deletes the delegate.
    setItemDelegate(new RowFontDelegate(view, this));
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) { onColumnClick(section); });
}

// Each column goes through ascending, descending and unsorted. Click column 2 three times: the
// first sorts ascending and stores 2 as the last column, the second sorts descending and makes
// previous and last both 2, the third finds them equal and sorts by -1. As sortColumn_ is then -1,
// a fourth click starts again with ascending.
void CChannelItemViewAppListCtrl::onColumnClick(int column) {
    // A column not sorted yet starts as if descending, so that the toggle
    // below makes its first click ascending.
    if (sortColumn_ != column) {
        sortColumn_ = column;
        sortAscending_ = false;
    }
    // The third click on the same column goes back to the load order.
    if (lastColumn_ == previousColumn_ && column == lastColumn_) {
        previousColumn_ = lastColumn_ = -1;
        sortItems(-1, true);
        return;
    }
    // Shifted before the sort, so that the pair always describes the two latest clicks. A click on
    // another column breaks the pair, and the count towards the unsorted state starts over.
    previousColumn_ = lastColumn_;
    lastColumn_ = column;
    sortItems(column, !sortAscending_);
}

// Column -1 means no column is sorted. The choice is stored for the channel first, but a failure
// to store it is only logged and the rows are sorted all the same.
void CChannelItemViewAppListCtrl::sortItems(int column, bool ascending) {
    if (channels::Channel* channel = view_->getChannel()) {
        try {
            channels::getChannelDesktopSettings(*channel).setSortColumn(column, ascending);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't save the item pane's sort column: " << e.what() << std::endl;
        }
    }
    sortColumn_ = column;
    sortAscending_ = ascending;
    // Must come before the sort, since the view's sortKey looks at this column to decide which set
    // of keys to hand out.
    view_->setSortKeyColumn(column);
    // The model has no column -1, so it is asked for column 0 instead; sortKey then replaces that
    // column by the keys stored under -1.
    rows().sort(std::max(column, 0), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    header()->setSortIndicatorShown(column >= 0);
    if (column >= 0) header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Comes last because it copies the item ids in their new row order.
    view_->afterSort();
}

// Returns null without a document, for a row out of range or when the item is no longer in the
// document; the caller then has nothing to drag. Otherwise the caller owns the result.
QMimeData* CChannelItemViewAppListCtrl::dragData(int row) const {
    CChannelDoc* document = view_->document();
    channels::Channel* channel = view_->getChannel();
    if (!document || row < 0 || row >= rows().count()) return nullptr;
    const auto itemId = static_cast<uint32_t>(rows().rowData(row));
    archive2::WorkpadItem workpadItem;
    {
        // The item pointer is used under the lock only. What the drag needs is put into
        // workpadItem, so that the data can be built after the lock is released.
        CThreadSafetyExSharedLock guard(&document->itemLock());
        archive::Item* item = document->findItem(itemId);
        if (!item) return nullptr;
        tools::TextVal title = item->getTitle(false);
        // An item without a title is dragged under its URL, so that the receiver has something to
        // show.
        if (title.asText().empty()) title = tools::TextVal(item->getUrl(), tools::textValText);
        workpadItem = archive2::WorkpadItem(
            item->getUrl(), title, item->getSummaryText(), tools::TextVal(std::string(), tools::textValText), {},
            channel ? channel->getChannelGuid() : std::string(), item->getSecondaryItemId());
    }
    // Created after the last early return, so no path loses it.
    auto* data = new QMimeData;
    const std::vector<uint8_t> block = workpadItem.toGlobalMemory();
    const QByteArray bytes(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
    // The same bytes are offered under two format names, so a receiver that knows either one can
    // read the item.
    data->setData(QString::fromLatin1(archive2::kWorkpadItemClipboardFormat), bytes);
    data->setData(QStringLiteral("application/x-rivno-workpaditem"), bytes);
    // Without a URL the drag carries just the two item formats, and programs that take links or
    // text find nothing to accept.
    if (!workpadItem.getUrl().empty()) {
        const QString url = QString::fromStdString(workpadItem.getUrl());
        data->setUrls({QUrl(url)});
        data->setText(url);
    }
    return data;
}

// With no selection the row is -1, which dragData turns into null, so the person hears a beep and
// no drag starts. Just copying is offered, so a drop takes nothing from the list.
void CChannelItemViewAppListCtrl::startDrag(Qt::DropActions) {
    const int row = firstSelected();
    QMimeData* data = dragData(row);
    if (!data) {
        frameSettings::beep();
        return;
    }
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data here.
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

// ---- The view

CChannelItemView::CChannelItemView(CChannelMdiChildWnd* frame, QWidget* parent)
    : QWidget(parent), EventListener("ChannelItemView:"), frame_(frame) {
    (void)kMenuRegistered;
    setObjectName(QStringLiteral("channelItemView"));
    setFocusPolicy(Qt::StrongFocus);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    // The list has to exist before createFonts and applyListStyle, which both work on it.
    list_ = new CChannelItemViewAppListCtrl(this, this);
    box->addWidget(list_);
    // From here the model asks this view for icons, colours and sort keys. The pointer is taken
    // back in the destructor.
    list_->rows().setRowLook(this);
    createFonts();
    images_.load(253, 253, 510, 0xFF00FF, 16, 16);
    applyListStyle();
    // A selected row arrives as one index per column, so just column 0 is counted and each row is
    // reported once. The connection belongs to this selection model; giving the list another model
    // would replace it and lose the connection.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                std::vector<int> in, out;
                for (const QModelIndex& index : selected.indexes())
                    if (index.column() == 0) in.push_back(index.row());
                for (const QModelIndex& index : deselected.indexes())
                    if (index.column() == 0) out.push_back(index.row());
                onSelectionChanged(in, out);
            });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        // Selects the row under the mouse first, because the menu's commands act on the selected
        // item. A click beside the rows keeps the selection as it is.
        if (index.isValid()) selectRow(index.row());
        showContextMenu(list_->viewport()->mapToGlobal(at));
    });
}

// Normally onDestroy has unregistered the view already and registered_ is false; this covers a
// view deleted without it. The handler and the search manager may be gone by then, so both are
// tested.
CChannelItemView::~CChannelItemView() {
    if (registered_) {
        if (UiHandler::hasCurrent()) UiHandler::getCurrent()->removeEventHandler(this);
        if (search::SearchManager* manager = channelItemViewSearchManager()) manager->removeHandler(this);
        registered_ = false;
    }
    // The list is a child widget, deleted by QWidget's destructor after this class's own members
    // are gone. Without this line the model could still ask a view that no longer has its caches.
    list_->rows().setRowLook(nullptr);
}

// Null before the frame has a document, and also after onDestroy, which clears frame_. Callers
// must test it.
CChannelDoc* CChannelItemView::document() const { return frame_ ? frame_->getDocument() : nullptr; }

int CChannelItemView::rowCount() const { return list_->rows().count(); }

// Builds six fonts in pairs, plain then underlined: 0 and 1 plain, 2 and 3 bold, 4 and 5 italic.
// rowFont computes its index from this layout, so both must change together.
void CChannelItemView::createFonts() {
    const auto& display = options::GlobalOptions::instance().display();
    const QString face = QString::fromStdString(display.getChannelItemViewFontName());
    // Qt accepts only point sizes above zero, so a stored 0 or negative size becomes 1, and
    // anything above 200 becomes 200.
    const int points = std::clamp(display.getChannelItemViewFontSize(), 1, 200);
    const bool bold = display.getEnableItemViewBoldFonts();
    for (int underline = 0; underline < 2; ++underline) {
        QFont plain(face);
        plain.setPointSize(points);
        plain.setUnderline(underline != 0);
        QFont heavy = plain;
        // With bold fonts switched off, the pair at 2 and 3 is still filled, with normal weight,
        // so rowFont needs no case for it.
        heavy.setWeight(bold ? QFont::Bold : QFont::Normal);
        QFont italic = plain;
        italic.setItalic(true);
        rowFonts_[0 + underline] = plain;
        rowFonts_[2 + underline] = heavy;
        rowFonts_[4 + underline] = italic;
    }
    list_->setFont(rowFonts_[0]);
    QPalette palette = list_->palette();
    if (const QColor back = channelItemViewColourOf(display.getChannelItemViewBgdCol()); back.isValid())
        palette.setColor(QPalette::Base, back);
    list_->setPalette(palette);
}

// Called by the constructor and again when the options change, so it must bear repeating. The
// one-click mode is set on the class, not on this list alone.
void CChannelItemView::applyListStyle() {
    const bool oneClick = options::GlobalOptions::instance().mouse().getOneClickMode();
    CAppListCtrl::setOneClickMode(oneClick);
    list_->create();
    list_->setMouseTracking(true);  // the hot row is underlined
}

// ---- First update and reload

void CChannelItemView::onUpdate(const uint32_t* itemHint) {
    if (destroyed_ || !frame_) return;
    CChannelDoc* doc = document();
    bool sizeToFit = false;
    // Runs once, on the first update that finds a channel. Until the document has one, an update
    // returns here without registering anything, and the next one tries again.
    if (!channel_) {
        channel_ = doc ? doc->getChannel() : nullptr;
        if (!channel_) return;
        if (UiHandler::hasCurrent()) UiHandler::getCurrent()->addEventHandler(this);
        if (search::SearchManager* manager = channelItemViewSearchManager()) manager->addHandler(this);
        // Tells the destructor and onDestroy that there are registrations to undo; whichever runs
        // first clears it.
        registered_ = true;
        // The item pane's size: the one saved for the layout, else fitted.
        const int32_t layout = frame_->getLayout();
        const auto& basic = options::GlobalOptions::instance().basic();
        if (!basic.getSaveItemViewSizes() || layout > 3) {
            sizeToFit = true;
        } else {
            const shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
            // In layouts 1 and 3 the pane's saved size is a width, in the others a height.
            int size =
                layout == 1 || layout == 3 ? desktop.getChannelItemViewWidth() : desktop.getChannelItemViewHeight();
            if (size < 0 || size == 0) {
                // Nothing saved yet (or a negative size): fitted.
                sizeToFit = true;
            } else {
                // Applied once the window has its size: a splitter not
                // laid out yet would cut the size to its own (and store that).
                QTimer::singleShot(0, this, [this, size] {
                    // The window may have been closed between the update and this call, which
                    // would leave no frame to ask.
                    if (destroyed_ || !frame_) return;
                    const int max = frame_->getMaxItemPaneSize();
                    // A saved 600 with a maximum of 400 gives 400. A maximum of 0 or less is taken
                    // as unknown and the saved size is used unchanged.
                    frame_->setItemPaneSize(max > 0 ? std::min(size, max) : size);
                });
            }
        }
    }
    // An update always loads the items again; sizeToFit can be true in the first one alone.
    reloadItems(true, sizeToFit, itemHint);
    // Updates can come often, so a line is logged just when the number of rows has changed since
    // the last one.
    if (rowCount() != loggedCount_) {
        loggedCount_ = rowCount();
        XLOG_ALWAYS() << "CChannelItemView: " << channels::getShortChannelName(channel_, false) << " lists "
                      << rowCount() << " items." << std::endl;
    }
}

// Returns 0 for blank, 2 for digits alone and 1 for any other text, ignoring white space at both
// ends. " 42 " gives 2, while "-5", "4.2" and "4 2" give 1. reloadItems uses the same numbers as
// column types and adds 3 for times.
int CChannelItemView::classifyText(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return 0;
    const size_t last = text.find_last_not_of(" \t\r\n");
    for (size_t i = first; i <= last; ++i)
        if (text[i] < '0' || text[i] > '9') return 1;
    return 2;
}

std::string CChannelItemView::rightAligned(const std::string& text) { return padded(text); }

// Tries two ways to get a cell's text. A bare spec is first evaluated directly; if that reports
// failure or throws, or the spec is a template already, it is run as a template and the HTML
// turned into plain text. If that fails too the text is empty, so one bad cell does not stop a
// reload.
std::string CChannelItemView::columnText(archive::Item& item, const std::string& spec) {
    std::string wrapped = spec;
    if (!containsItemMetadata(spec)) {
        tools::TextVal value;
        try {
            if (archive::evalItemTemplateParam(nullptr, item, spec, nullptr, value))
                return value.type() == tools::textValText ? value.text() : value.asText();
        } catch (const std::exception&) {
            // Taken as a template below.
        }
        // For the spec "name!" this gives "{%ITEM-METADATA% name!}".
        wrapped = "{%ITEM-METADATA% " + spec + "}";
    }
    try {
        archive::ItemMetadataTemplateProcessor processor(&item, nullptr);
        std::ostringstream output;
        processor.run(wrapped, tools::OutputFormat::null(), output, std::string());
        return tools::htmlToText(output.str());
    } catch (const std::exception&) {
        return std::string();
    }
}

bool CChannelItemView::timeColumnText(const std::string& plainText, const std::string& spec, archive::Item& item,
                                      std::string& key) {
    std::string timeSpec;
    // The extra words go in just before the tag's closing brace, so text around the tag is kept:
    // "{%ITEM-METADATA% name!}" becomes "{%ITEM-METADATA% name! noCaption format=time_t}". A tag
    // without a closing brace cannot be extended and counts as no time.
    if (const size_t at = spec.find("{%ITEM-METADATA%"); at != std::string::npos) {
        const size_t close = spec.find('}', at);
        if (close == std::string::npos) return false;
        timeSpec = spec.substr(0, close) + " noCaption format=time_t" + spec.substr(close);
    } else {
        timeSpec = "{%ITEM-METADATA% " + spec + " noCaption format=time_t}";
    }
    // A number is a number: its time form would sort it as a time.
    if (classifyText(plainText) == 2) return false;
    const std::string result = columnText(item, timeSpec);
    // Nothing at all is no time either: a column of them would sort as
    // one block.
    if (result == plainText || classifyText(result) == 0) return false;
    // Padded for the same reason as numbers, so that times with different numbers of digits still
    // compare by value.
    key = padded(result);
    return true;
}

// With rebuildRows the document loads its items and the rows are made anew. Without it the rows
// stay and their read states, images, sort keys and order are worked out again. Either way the
// selection and the scroll position are carried over. The steps depend on each other: states
// before images, keys before the sort, the sort before the list of ids.
void CChannelItemView::reloadItems(bool rebuildRows, bool sizeToFit, const uint32_t* itemHint) {
    CChannelDoc* doc = document();
    if (!doc || !channel_ || destroyed_) return;
    const bool wasEnabled = updatesEnabled();
    // Nothing is painted while the rows are half filled. The former setting is put back at the
    // end, so a caller that had switched updates off finds them off.
    setUpdatesEnabled(false);
    // Clearing and selecting rows below changes the selection, and onSelectionChanged would take
    // that as the person leaving an item and mark it read. This flag makes it return at once.
    FlagScope reloading(reloading_);
    AppListModel& rows = list_->rows();

    // Both are read before the rows are cleared. The selection is remembered by item id, since the
    // item may come back in another row.
    const int top = list_->topIndex();
    const uint32_t selectedId = getSelectedItemId();

    // An empty document is loaded even when the caller asked to keep the rows.
    if (rebuildRows || doc->getItemCount() == 0) {
        doc->loadItems(frame_->getShowFeedItemsWindow(), itemHint);
        rows.clear();
        rebuildRows = true;
    }

    // One column: the title.
    columns_.clear();
    // A negative width means no fixed width: for columns after the first, the loop below then fits
    // the column to its contents.
    columns_.push_back({istring(20500), "name!", -1});
    std::vector<QString> headers;
    for (const shared::ItemPaneColumn& column : columns_) headers.push_back(QString::fromStdString(column.columnName));
    // The columns are set anew only if their number or a title differs from what the model already
    // shows.
    bool sameHeaders = rows.columnCount() == static_cast<int>(headers.size());
    for (size_t j = 0; sameHeaders && j < headers.size(); ++j)
        sameHeaders = rows.headerData(static_cast<int>(j), Qt::Horizontal, Qt::DisplayRole).toString() == headers[j];
    if (!sameHeaders) rows.setColumns(headers);
    // With a single column there is nothing to tell apart, so the header is hidden.
    list_->setHeaderHidden(columns_.size() == 1);

    // One type per column, as classifyText numbers them plus 3 for times; 0 means no row has
    // decided it yet.
    std::vector<int> types(columns_.size(), 0);
    if (rebuildRows) {
        std::vector<AppListModel::Row> fresh;
        // Measured in the font of new items, which is the bold one if bold fonts are on, so that
        // the width also suits a row drawn that way.
        const QFontMetrics metrics(rowFonts_[2]);
        // Held over the whole loop, because the item pointers are used until the row's texts are
        // made.
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        const std::vector<uint32_t> ids = doc->getItemIds();
        fresh.reserve(ids.size());
        for (uint32_t id : ids) {
            archive::Item* item = doc->findItem(id);
            // An id whose item is gone gets no row, so there can be fewer rows than ids.
            if (!item) continue;
            AppListModel::Row row;
            row.data = static_cast<intptr_t>(id);
            row.texts.reserve(columns_.size());
            int total = 0;
            for (size_t j = 0; j < columns_.size(); ++j) {
                std::string text = columnText(*item, columns_[j].itemMetadataName);
                std::string timeKey;
                // The time test is tried until a row settles the type; a column found to hold
                // times stays one. Otherwise the types are merged: "12", "" and "abc" give 2,
                // still 2 because blank changes nothing, and then 1, as one text among numbers
                // makes the whole column text.
                if (types[j] == 0 && timeColumnText(text, columns_[j].itemMetadataName, *item, timeKey)) types[j] = 3;
                if (types[j] != 3) {
                    const int kind = classifyText(text);
                    if (types[j] == 0)
                        types[j] = kind;
                    else if (kind != 0 && kind != types[j])
                        types[j] = 1;
                }
                QString shown = QString::fromStdString(text);
                total += metrics.horizontalAdvance(AppListModel::shownText(shown));
                row.texts.push_back(std::move(shown));
            }
            widestRowWidth_ = std::max(widestRowWidth_, total);
            fresh.push_back(std::move(row));
        }
        rows.appendRows(std::move(fresh));
        for (size_t j = 1; j < columns_.size(); ++j) {
            if (columns_[j].width >= 0)
                list_->setColumnWidth(static_cast<int>(j), columns_[j].width);
            else
                list_->resizeColumnToContents(static_cast<int>(j));
        }
        list_->fitFillColumn();
    }

    // Read states and images.
    std::vector<uint32_t> listed;
    listed.reserve(static_cast<size_t>(rows.count()));
    for (int i = 0; i < rows.count(); ++i) listed.push_back(static_cast<uint32_t>(rows.rowData(i)));
    // Must come before the images, which are chosen from viewed_.
    refreshViewedStates(listed);
    {
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        rowImages_.clear();
        for (uint32_t id : listed) {
            if (!doc->findItem(id)) continue;
            const bool viewed = viewed_.count(id) != 0;
            // Read wins over new, and new over unread. A match by a search agent replaces all
            // three, so a read item with a match still shows the match. updateRowImage repeats
            // this choice and has to stay in step.
            int image = viewed ? kRead : frame_->isNewItem(id) ? kNew : kUnread;
            if (hasAgentScores(id)) image = kAgentMatch;
            rowImages_[id] = image;
        }
    }
    rows.rowLookChanged(0, rows.count() - 1);

    // Sort keys, once per reload.
    sortKeys_.clear();
    {
        // Keys are stored per item id and column, so that sorting compares ready texts and runs no
        // template for each comparison. Column -1 holds the keys used when no column is sorted.
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        const int n = rows.count();
        char natural[16];
        for (int i = 0; i < n; ++i) {
            const auto id = static_cast<uint32_t>(rows.rowData(i));
            for (size_t j = 0; j < columns_.size(); ++j) {
                std::string text = rows.text(i, static_cast<int>(j)).toStdString();
                std::string key;
                if (types[j] == 2) {
                    key = padded(text);
                } else if (types[j] == 3) {
                    archive::Item* item = doc->findItem(id);
                    // In a time column, a row that has no time of its own, or whose item is gone,
                    // is sorted by its shown text.
                    if (!item || !timeColumnText(text, columns_[j].itemMetadataName, *item, key)) key = text;
                } else {
                    key = std::move(text);
                }
                sortKeys_.emplace(std::make_pair(id, static_cast<int>(j)), std::move(key));
            }
            // The leading zeros make text order agree with number order: "00009" comes before
            // "00010".
            std::snprintf(natural, sizeof natural, "%05d", n - i);
            sortKeys_.emplace(std::make_pair(id, -1), natural);
        }
    }

    int32_t sortColumn = -1;
    bool ascending = true;
    // A stored column is used only if it exists among the present ones; -1, stored when the sort
    // was switched off, leaves the rows as they are.
    if (channels::getChannelDesktopSettings(*channel_).getSortColumn(sortColumn, ascending) && sortColumn >= 0 &&
        sortColumn < static_cast<int32_t>(columns_.size())) {
        setSortKeyColumn(sortColumn);
        // Sorts the model directly instead of through sortItems, so the setting just read is not
        // written back and the summary is not refreshed.
        rows.sort(sortColumn, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        list_->setLastClickedColumn(sortColumn);
    }
    // Has to follow the sort, as the ids are kept in row order.
    rebuildListedItemIds();

    if (selectedId != 0) {
        // If the item is no longer listed, this selects nothing. The first row is chosen only when
        // nothing was selected before.
        selectItemById(selectedId, true);
    } else if (rows.count() > 0) {
        list_->selectItem(0, true);
    }
    // Comes after the selection, which may itself scroll the list.
    list_->scrollToTop(top);
    if (sizeToFit) frame_->sizeItemPaneToFit(true, false);
    setUpdatesEnabled(wasEnabled);
}

// Replaces the whole set with one question to the archive for all listed ids. Without an archive
// the set stays empty and the items count as unread.
void CChannelItemView::refreshViewedStates(const std::vector<uint32_t>& itemIds) {
    viewed_.clear();
    if (itemIds.empty()) return;
    const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
    archive2::ArchiveDb* archive = services.archive ? services.archive() : nullptr;
    if (!archive) return;
    try {
        archive->checkForViewedItems(itemIds, viewed_);
    } catch (const std::exception& e) {
        // A failing archive shows every item unread, as one item's look-up does.
        XLOG_ALWAYS() << "CChannelItemView: can't read the viewed items: " << e.what() << std::endl;
        viewed_.clear();
    }
}

void CChannelItemView::rebuildListedItemIds() {
    CChannelDoc* doc = document();
    std::vector<uint32_t> ids;
    const AppListModel& rows = list_->rows();
    ids.reserve(static_cast<size_t>(rows.count()));
    for (int i = 0; i < rows.count(); ++i) ids.push_back(static_cast<uint32_t>(rows.rowData(i)));
    if (doc) {
        // Readers of the ids, such as getListedItemIds, hold the same lock shared, so the swap
        // needs it exclusively. The new list is built beforehand to keep the lock short.
        CThreadSafetyExLock guard(&doc->itemLock());
        listedItemIds_ = std::move(ids);
    } else {
        listedItemIds_ = std::move(ids);
    }
}

void CChannelItemView::afterSort() {
    rebuildListedItemIds();
    // The summary follows the new order unless Ctrl is held during the sort. While a change of
    // read state is handled it is not refreshed either, since onMarkFeedItemsAsViewed can update
    // the indicators alone.
    if (!markingViewed_ && !(QApplication::keyboardModifiers() & Qt::ControlModifier) && frame_)
        frame_->summaryView()->refresh();
}

// Hands out a copy, so the caller can go on without the lock while the list is sorted or reloaded.
void CChannelItemView::getListedItemIds(std::vector<uint32_t>& itemIds) const {
    CChannelDoc* doc = document();
    if (!doc) {
        itemIds = listedItemIds_;
        return;
    }
    CThreadSafetyExSharedLock guard(&doc->itemLock());
    itemIds = listedItemIds_;
}

// Changes the cached state and look of one row without a reload, and does not store the read state
// anywhere. Rows out of range and items no longer in the document are ignored.
void CChannelItemView::updateRowImage(int row, bool viewed) {
    CChannelDoc* doc = document();
    if (!doc || row < 0 || row >= rowCount()) return;
    const auto id = static_cast<uint32_t>(list_->rows().rowData(row));
    {
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        if (!doc->findItem(id)) return;
    }
    if (viewed)
        viewed_.insert(id);
    else
        viewed_.erase(id);
    int image = viewed ? kRead : frame_->isNewItem(id) ? kNew : kUnread;
    if (hasAgentScores(id)) image = kAgentMatch;
    rowImages_[id] = image;
    list_->rows().rowLookChanged(row, row);
}

void CChannelItemView::reloadAfterSearchAgents() {
    platform::Event* shutdown = feedEngine::FeedEngine::instance().getShutdownEvent();
    // The reload was queued from another thread, and the program may have begun to shut down
    // before it got its turn.
    if (shutdown && shutdown->isSet()) return;
    reloadItems(false, false, nullptr);
}

// ---- Row look

bool CChannelItemView::isViewed(uint32_t itemId) const { return viewed_.count(itemId) != 0; }

// The row's data is its item id. An id without a cached image counts as read, and an image number
// of 0 or less, or beyond the loaded images, gives no icon.
QIcon CChannelItemView::icon(int, int column, intptr_t data) const {
    if (column != 0) return {};
    const auto found = rowImages_.find(static_cast<uint32_t>(data));
    const int image = found == rowImages_.end() ? kRead : found->second;
    if (image <= 0 || image >= images_.count()) return {};
    return QIcon(images_.image(image));
}

// A read item keeps the read colour even if an agent matched it, unlike in icon, where the match
// wins. An agent without a colour leaves highlight at -1, and the colour for new items is used.
QColor CChannelItemView::textColour(int, intptr_t data) const {
    const auto& display = options::GlobalOptions::instance().display();
    const auto id = static_cast<uint32_t>(data);
    if (isViewed(id)) return channelItemViewColourOf(display.getChannelItemViewViewedFeedItemFgdCol());
    int32_t highlight = -1;
    if (hasAgentScores(id, &highlight) && highlight >= 0) return channelItemViewColourOf(highlight);
    return channelItemViewColourOf(display.getChannelItemViewNewFeedItemFgdCol());
}

QColor CChannelItemView::backgroundColour(int, intptr_t) const {
    return channelItemViewColourOf(options::GlobalOptions::instance().display().getChannelItemViewBgdCol());
}

// Adds 1 for the underlined font of each pair in createFonts. A new item under the mouse gets 2 +
// 1 = 3, bold and underlined; an unread item that is not new gets the plain font.
QFont CChannelItemView::rowFont(intptr_t data, bool hot) const {
    const auto id = static_cast<uint32_t>(data);
    int font = 0;
    if (isViewed(id))
        font = options::GlobalOptions::instance().display().getItalicizeViewedFeedItems() ? 4 : 0;
    else if (frame_ && frame_->isNewItem(id))
        font = 2;
    return rowFonts_[font + (hot ? 1 : 0)];
}

// While no column is sorted, the model still asks for column 0, and the request is turned to the
// keys stored under -1.
QVariant CChannelItemView::sortKey(int, int column, intptr_t data) const {
    const int keyColumn = sortKeyColumn_ < 0 ? -1 : column;
    const auto found = sortKeys_.find({static_cast<uint32_t>(data), keyColumn});
    if (found == sortKeys_.end()) return {};
    return QString::fromStdString(found->second);
}

// ---- Selection and read state

int CChannelItemView::selectedRow() const { return list_->firstSelected(); }

// Returns 0 when nothing is selected, which callers use as "no item".
uint32_t CChannelItemView::getSelectedItemId() const {
    const int row = selectedRow();
    return row < 0 ? 0 : static_cast<uint32_t>(list_->rows().rowData(row));
}

// Takes no lock itself. The item belongs to the document, so a caller should hold the item lock
// for as long as it uses the pointer.
archive::Item* CChannelItemView::getSelectedItem() const {
    CChannelDoc* doc = document();
    const uint32_t id = getSelectedItemId();
    return doc && id ? doc->findItem(id) : nullptr;
}

void CChannelItemView::selectRow(int row) {
    list_->selectItem(row, true);
    // Moves Qt's current index as well, so that the arrow keys go on from this row.
    list_->setCurrentIndex(list_->rows().index(row, 0));
}

bool CChannelItemView::selectItemById(uint32_t itemId, bool scroll) {
    const int row = list_->rows().findRowByData(static_cast<intptr_t>(itemId));
    if (row < 0) return false;
    list_->selectItem(row, scroll);
    return true;
}

// An empty list has no row to measure and gives a fixed height. If the first row has no visible
// height, the size hint is used.
int CChannelItemView::getRowHeight() const {
    if (rowCount() == 0) return kEmptyRowHeight;
    const int height = list_->visualRect(list_->rows().index(0, 0)).height();
    return height > 0 ? height : list_->sizeHintForRow(0);
}

// Goes through the channel's settings and leaves viewed_ alone. The row changes its look when a
// MarkFeedItemsAsViewedUiEvent for this channel makes the view read the states again.
void CChannelItemView::markViewed(uint32_t itemId, bool viewed, bool updateSummary) {
    if (!channel_) return;
    channels::getChannelDesktopSettings(*channel_).markFeedItemAsViewed(itemId, viewed, updateSummary, false);
}

// An item is marked read when the selection leaves it, not when it is selected. With the compact
// summary, or with the debug setting that turns this off, leaving an item marks nothing.
void CChannelItemView::onSelectionChanged(const std::vector<int>& selected, const std::vector<int>& deselected) {
    if (reloading_ || destroyed_ || !channel_ || !frame_) return;
    const bool compact = channels::getChannelDesktopSettings(*channel_).useCompactChannelSummary();
    if (!selected.empty() && !compact) frame_->summaryView()->showItem({}, nullptr, false);
    if (compact || uiLib::getDebugBool("DisableRiverOfNewsAutoMarkAsRead", false)) return;
    for (int row : deselected)
        if (row >= 0 && row < rowCount()) markViewed(static_cast<uint32_t>(list_->rows().rowData(row)), true, false);
}

void CChannelItemView::onMarkFeedItemsAsViewed(const MarkFeedItemsAsViewedUiEvent& event) {
    // Events reach the views of other channels too, so each view picks out its own.
    if (!channel_ || event.getChannel() != channel_) return;
    {
        FlagScope marking(markingViewed_);
        // Normally the rows are kept and just their states read again; the debug setting makes the
        // items load anew.
        reloadItems(uiLib::getDebugBool("ReloadChannelItemViewFeedAfterMarkFeedItemsAsViewed", false), false, nullptr);
    }
    if (event.updateChannelSummary() && frame_)
        frame_->summaryView()->updateViewedItemIndicators(event.getItemIds(), event.isViewed());
}

void CChannelItemView::onUrlOpened(const UrlOpenedUiEvent& event) {
    if (!channel_ || event.getChannel() != channel_) return;
    CChannelDoc* doc = document();
    if (!doc) return;
    const std::string opened = strippedUrl(event.getUrl().toString());
    uint32_t match = 0;
    int matches = 0;
    {
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        // Compares without trailing slashes, and counts the matches instead of stopping at the
        // first.
        for (uint32_t id : listedItemIds_) {
            archive::Item* item = doc->findItem(id);
            if (item && strippedUrl(item->getUrl()) == opened) {
                match = id;
                ++matches;
            }
        }
    }
    // If two listed items share the address, it is not known which one was opened, so neither is
    // marked.
    if (matches != 1) return;
    // The lock ended with the block above. A reload that follows the marking takes it exclusively
    // in rebuildListedItemIds, so it must not be held here.
    markViewed(match, true, false);
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    desktop.noteFeedItemOpened();
    try {
        if (config::Store* store = channel_->getStore()) desktop.saveUsageCounters(*store);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save the channel's usage counters: " << e.what() << std::endl;
    }
}

// ---- Opening items

std::string CChannelItemView::itemUrl(uint32_t itemId, bool* found) const {
    // found tells a missing item from one whose URL is empty, as both return an empty string. It
    // must not be null.
    CChannelDoc* doc = document();
    *found = false;
    if (!doc) return {};
    CThreadSafetyExSharedLock guard(&doc->itemLock());
    archive::Item* item = doc->findItem(itemId);
    if (!item) return {};
    *found = true;
    return item->getUrl();
}

void CChannelItemView::openFeedItem(uint32_t itemId, bool newWindow) {
    // The current UI handler decides how an item is shown; without one, or without a channel, the
    // call does nothing.
    if (!UiHandler::hasCurrent() || !channel_) return;
    UiHandler::getCurrent()->onFeedItemActivate(this, channel_, itemId, newWindow);
}

bool CChannelItemView::useCompactChannelSummary() {
    return channel_ && channels::getChannelDesktopSettings(*channel_).useCompactChannelSummary();
}

void CChannelItemView::navigateSummary(uint32_t itemId) {
    bool found = false;
    const std::string url = itemUrl(itemId, &found);
    if (frame_) frame_->navigateSummary(itemId, url, false);
}

void CChannelItemView::openAndUpdate(uint32_t itemId) {
    bool found = false;
    const std::string url = itemUrl(itemId, &found);
    if (!found) {
        frameSettings::beep();
        return;
    }
    // Opened from the item pane's own click or key: the page shown takes
    // no focus from the list, so that the person reads on with its keys.
    const bool fromList = list_->hasFocus();
    CChannelDoc::openAndShowItemPage(channel_, itemId, url);
    if (fromList && list_->isVisible()) list_->setFocus(Qt::OtherFocusReason);
}

void CChannelItemView::openItemInBrowser(uint32_t itemId) {
    bool found = false;
    const std::string url = itemUrl(itemId, &found);
    if (!found || !channel_) {
        frameSettings::beep();
        return;
    }
    // As the shared item-URL opener does: read, told to the windows, then
    // the default browser; counted for the channel.
    markViewed(itemId, true, true);
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->fireEvent(UrlOpenedUiEvent(net::Url(url), channel_));
    try {
        // The item is already marked read and announced at this point, so a browser that fails to
        // start costs a beep and a log line but does not undo that.
        win32tools::openUrlInBrowser(url, false, win32tools::UrlOrigin::document);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't open the item in the browser: " << e.what() << std::endl;
        frameSettings::beep();
    }
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    desktop.noteFeedItemOpened();
    try {
        if (config::Store* store = channel_->getStore()) desktop.saveUsageCounters(*store);
    } catch (const std::exception&) {
        // Only a counter.
    }
}

void CChannelItemView::moveToItem(bool previous) {
    if (previous)
        showPreviousItem();
    else
        showNextItem();
}

void CChannelItemView::refreshSummaryBrowser() {
    if (frame_) frame_->summaryView()->refresh();
}

// Wraps around: with 5 rows, row 4 is followed by (4 + 1) % 5 = 0. With no selection it starts at
// row 0.
void CChannelItemView::showNextItem() {
    const int count = rowCount();
    if (count == 0) return;
    const int at = selectedRow();
    const int row = at < 0 ? 0 : (at + 1) % count;
    const auto id = static_cast<uint32_t>(list_->rows().rowData(row));
    bool found = false;
    itemUrl(id, &found);
    // Tested before the selection moves, so a vanished item leaves the person where they were.
    if (!found) {
        frameSettings::beep();
        return;
    }
    // Moving the selection also lets onSelectionChanged mark the item just left as read.
    selectRow(row);
    openFeedItem(id, false);
}

void CChannelItemView::showPreviousItem() {
    const int count = rowCount();
    if (count == 0) return;
    const int at = selectedRow();
    // Both the first row and no selection lead to the last row: with 5 rows, 0 and -1 give 4.
    const int row = at <= 0 ? count - 1 : at - 1;
    const auto id = static_cast<uint32_t>(list_->rows().rowData(row));
    bool found = false;
    itemUrl(id, &found);
    if (!found) {
        frameSettings::beep();
        return;
    }
    selectRow(row);
    openFeedItem(id, false);
}

void CChannelItemView::openItemInTab(bool background) {
    const uint32_t id = getSelectedItemId();
    bool found = false;
    const std::string url = id ? itemUrl(id, &found) : std::string();
    if (!found) {
        frameSettings::beep();
        return;
    }
    auto* main = dynamic_cast<IMainWindow*>(window());
    // The item is marked read only after the tab has opened. A window that is not a main window
    // cannot open tabs and ends in the same beep.
    if (!main || !main->openInBrowserTab(url, background)) {
        frameSettings::beep();
        return;
    }
    markViewed(id, true, true);
}

// ---- List owner

bool CChannelItemView::onListItemActivate(CAppListCtrl*, int item, int) {
    if (item < 0 || item >= rowCount()) return false;
    const auto id = static_cast<uint32_t>(list_->rows().rowData(item));
    bool found = false;
    itemUrl(id, &found);
    if (!found) return false;
    const bool shift = (UiHandler::modifiers() & kShift) != 0;
    const bool reverse = options::GlobalOptions::instance().mouse().getReverseItemShiftClickBehaviour();
    if (!UiHandler::hasCurrent() || !channel_) return false;
    // Opens in a new window when exactly one of the two holds: Shift is down, or the option
    // reverses its meaning. With the option on, a plain click opens a new window and a Shift click
    // does not.
    return UiHandler::getCurrent()->onFeedItemActivate(this, channel_, id, shift != reverse);
}

// Translates the action number stored in the options into a menu command. Unlisted numbers do
// nothing, though the callers still report the click as handled.
void CChannelItemView::runMiddleAction(int32_t action) {
    switch (action) {
        case 5:
            onCommand(ID_OPEN_IN_NEW_WINDOW);
            break;
        case 6:
            onCommand(ID_OPEN_IN_NEW_TAB);
            break;
        case 7:
            onCommand(ID_OPEN_IN_BACKGROUND_TAB);
            break;
        case 8:
            onCommand(ID_MARK_AS_READ);
            break;
        case 9:
            if (frame_) frame_->onCommand(ID_SEND_VIA_EMAIL);
            break;
        default:
            break;
    }
}

bool CChannelItemView::onListItemMiddleClick(CAppListCtrl*, int, int, uint32_t modifiers) {
    const options::MiddleMouseButtonHandler handler =
        options::GlobalOptions::instance().mouse().getItemPaneMiddleMouseButtonHandler();
    // Each combination of modifier keys has its own entry. Without one the click is reported as
    // not handled; double clicks have a separate table.
    const auto found = handler.clickActions.find(static_cast<int32_t>(modifiers));
    if (found == handler.clickActions.end()) return false;
    runMiddleAction(found->second);
    return true;
}

bool CChannelItemView::onListItemMiddleDblClk(CAppListCtrl*, int, int, uint32_t modifiers) {
    const options::MiddleMouseButtonHandler handler =
        options::GlobalOptions::instance().mouse().getItemPaneMiddleMouseButtonHandler();
    const auto found = handler.doubleClickActions.find(static_cast<int32_t>(modifiers));
    if (found == handler.doubleClickActions.end()) return false;
    runMiddleAction(found->second);
    return true;
}

bool CChannelItemView::onListKeyDown(CAppListCtrl*, int item, int key, uint32_t modifiers) {
    // The UI handler is asked for listed rows whose item still exists; otherwise the key is
    // reported as not handled.
    if (item < 0 || item >= rowCount() || !channel_ || !UiHandler::hasCurrent()) return false;
    const auto id = static_cast<uint32_t>(list_->rows().rowData(item));
    bool found = false;
    itemUrl(id, &found);
    if (!found) return false;
    return UiHandler::getCurrent()->onFeedItemKey(this, channel_, id, key, static_cast<int>(modifiers), true);
}

// ---- Commands

bool CChannelItemView::onCommand(uint32_t id) {
    // The ids of user tools are positions in menuTools_, filled when the context menu last opened:
    // the first id means tool 0. An id past the end beeps and still counts as handled, so it is
    // not passed on to the frame.
    if (id >= ID_USER_TOOL_FIRST && id <= ID_USER_TOOL_LAST) {
        const size_t index = id - ID_USER_TOOL_FIRST;
        if (index < menuTools_.size() && menuTools_[index])
            runUserTool(*menuTools_[index]);
        else
            frameSettings::beep();
        return true;
    }
    const uint32_t selected = getSelectedItemId();
    bool found = false;
    switch (id) {
        case ID_OPEN_ITEM:
            if (selected) itemUrl(selected, &found);
            if (!found) {
                frameSettings::beep();
                return true;
            }
            openFeedItem(selected, false);
            return true;
        case ID_OPEN_IN_NEW_WINDOW:
            if (!selected) {
                frameSettings::beep();
                return true;
            }
            openItemInBrowser(selected);
            return true;
        case ID_OPEN_IN_NEW_TAB:
        case ID_OPEN_IN_BACKGROUND_TAB:
            openItemInTab(id == ID_OPEN_IN_BACKGROUND_TAB);
            return true;
        case ID_MARK_AS_READ:
            if (selected) itemUrl(selected, &found);
            if (!found) {
                frameSettings::beep();
                return true;
            }
            // Works as a toggle: a read item becomes unread and the other way round, as the menu
            // text set in onUpdateCommand says.
            markViewed(selected, !isViewed(selected), true);
            return true;
        case ID_MARK_ALL_AS_READ: {
            if (!channel_ || listedItemIds_.empty()) return true;
            uiLib::CommandState state;
            // Works out markAllViewed_ afresh, since it may be out of date or the command may come
            // without the menu having been opened.
            updateMarkAllState(state);
            // A copy, because marking can lead to a reload that replaces listedItemIds_.
            const shared::FeedItemIdSet all(listedItemIds_.begin(), listedItemIds_.end());
            channels::getChannelDesktopSettings(*channel_).markFeedItemsAsViewed(all, markAllViewed_);
            return true;
        }
        case ID_DOWNLOAD_FOR_OFFLINE:
        case ID_SHOW_REVISIONS:
            return true;
        default:
            return false;
    }
}

// Decides both the menu text and what "mark all" will do. With a selected item, all items get the
// opposite of its state. With none, they become unread only if the rows looked at are all read; a
// mixture or an empty list gives "read".
void CChannelItemView::updateMarkAllState(uiLib::CommandState& state) {
    state.enabled = rowCount() > 0;
    markAllViewed_ = true;
    if (const uint32_t selected = getSelectedItemId()) {
        markAllViewed_ = !isViewed(selected);
    } else if (CChannelDoc* doc = document()) {
        bool seenRead = false, seenUnread = false;
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        for (int row = 0; row < rowCount(); ++row) {
            const auto id = static_cast<uint32_t>(list_->rows().rowData(row));
            if (!doc->findItem(id)) continue;
            (isViewed(id) ? seenRead : seenUnread) = true;
            // Stops once both states have been seen, as more rows cannot change the answer, or
            // after the scan limit, beyond which a long list is judged by its first rows.
            if ((seenRead && seenUnread) || row > kMarkAllScanLimit) break;
        }
        markAllViewed_ = !(seenRead && !seenUnread);
    }
    state.hasText = true;
    state.text = istring(markAllViewed_ ? 20106 : 20107);
}

// False means the command is not the view's, and showContextMenu then asks the frame.
bool CChannelItemView::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    const bool selected = getSelectedItemId() != 0;
    switch (id) {
        case ID_OPEN_ITEM:
        case ID_OPEN_IN_NEW_WINDOW:
            state.enabled = selected;
            return true;
        case ID_OPEN_IN_NEW_TAB:
        case ID_OPEN_IN_BACKGROUND_TAB:
            // Tabs are offered only with UI handler type 1.
            state.enabled = selected && options::GlobalOptions::instance().basic().getUiHandlerType() == 1;
            return true;
        case ID_MARK_AS_READ:
            state.enabled = selected;
            state.hasText = true;
            state.text = istring(selected && isViewed(getSelectedItemId()) ? 20105 : 20104);
            return true;
        case ID_MARK_ALL_AS_READ:
            updateMarkAllState(state);
            return true;
        case ID_DOWNLOAD_FOR_OFFLINE:
        case ID_SHOW_REVISIONS:
            state.enabled = false;
            return true;
        default:
            return false;
    }
}

// Builds the menu, sets its states, adds the entries known only now, and runs what was picked.
// Some entries carry out their own command when triggered, so the end must sort out which picks
// are still to be run here.
void CChannelItemView::showContextMenu(const QPoint& globalPoint) {
    std::unique_ptr<QMenu> menu(buildContextMenu(kContextMenu, ID_OPEN_ITEM, true, this));
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        const uint32_t id = action->data().toUInt();
        if (id == 0) continue;
        uiLib::CommandState state;
        if (!onUpdateCommand(id, state) && frame_) frame_->onUpdateCommand(id, state);
        action->setEnabled(state.enabled);
        if (state.hasText) action->setText(QString::fromStdString(state.text));
    }
    // "Send to": the main window's entries for the selected item (the
    // clipboard, e-mail, a workpad, the send-to tools), filled as the
    // sub-menu opens and carried out by the window; then the user tools,
    // run on the selected item here.
    menuTools_ = loadChannelItemUserTools();
    auto* main = dynamic_cast<IMainWindow*>(window());
    QMenu* sendTo = nullptr;
    if (main || !menuTools_.empty()) {
        // The fifth entry, so the sub-menu follows the four open commands. If there is no such
        // entry, value returns null and the sub-menu goes to the end.
        QAction* before = menu->actions().value(4);
        sendTo = new QMenu(QStringLiteral("&Send to"), menu.get());
        // Gives the sub-menu an entry before it is filled, and marks it as not filled yet.
        if (main) sendTo->addAction(QStringLiteral("&Send to"))->setData(kCmdSendToPlaceholder);
        const bool selected = getSelectedItemId() != 0;
        QPointer<QMenu> guard(sendTo);
        // main is a plain pointer, so fill uses it only while this guarded pointer to the same
        // window is set. Without a main window it is null and that step is left out.
        QPointer<QWidget> owner(main ? window() : nullptr);
        std::vector<std::string> toolTexts;
        for (const std::unique_ptr<uiLib::UserTool>& tool : menuTools_)
            toolTexts.push_back(userToolMenuLabel(tool->getMenuText(), tool->getName()));
        auto fill = [guard, owner, main, toolTexts, selected] {
            if (!guard) return;
            if (owner) {
                // Filled once: the window's filling takes the placeholder away.
                if (guard->actions().isEmpty() || guard->actions().front()->data().toUInt() != kCmdSendToPlaceholder)
                    return;
                main->prepareMenu(guard);
            }
            if (!toolTexts.empty() && !guard->actions().isEmpty()) guard->addSeparator();
            // Stops at the last id reserved for user tools, so that no tool takes the id of
            // another command. The ids follow the order of menuTools_.
            for (size_t i = 0; i < toolTexts.size() && i <= ID_USER_TOOL_LAST - ID_USER_TOOL_FIRST; ++i) {
                QAction* action = guard->addAction(QString::fromStdString(toolTexts[i]));
                action->setData(static_cast<uint32_t>(ID_USER_TOOL_FIRST + i));
                action->setEnabled(selected);
            }
        };
        // With a main window, filling waits until the sub-menu opens. Without one there is no
        // placeholder, and the tools are added at once.
        if (main)
            connect(sendTo, &QMenu::aboutToShow, sendTo, fill);
        else
            fill();
        menu->insertMenu(before, sendTo);
    }
    // The search agents that matched this channel's items, as the main
    // window's Search menu lists them.
    if (main)
        for (QAction* action : menu->actions())
            if (action->data().toUInt() == kCmdSearchAgents) {
                main->prepareMatchingSearchAgentsMenu(menu.get(), action, channel_);
                break;
            }
    uint32_t chosen = 0;
    if (QAction* picked = runContextMenu(menu.get(), globalPoint)) {
        // The agents' entries, and the main window's in "Send to", run
        // their own command when triggered.
        const uint32_t id = picked->data().toUInt();
        const bool userTool = id >= ID_USER_TOOL_FIRST && id <= ID_USER_TOOL_LAST;
        // User tools sit in this sub-menu too but have no action of their own, so they are
        // excepted here and run through onCommand.
        const bool sentBySendTo = sendTo && sendTo->actions().contains(picked) && !userTool;
        const bool agentsEntry = main && main->isMatchingSearchAgentMenuEntry(picked);
        if (!agentsEntry && !sentBySendTo) chosen = id;
    }
    // The view gets the command first, and the frame gets what the view does not know, such as its
    // properties.
    if (chosen && !onCommand(chosen) && frame_) frame_->onCommand(chosen);
}

void CChannelItemView::runUserTool(const uiLib::UserTool& tool) {
    CChannelDoc* doc = document();
    const uint32_t id = getSelectedItemId();
    if (!doc || !id) {
        frameSettings::beep();
        return;
    }
    // A copy of the item: the tool may prompt, and the document may load
    // its items again meanwhile.
    std::unique_ptr<archive::Item> item;
    {
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        if (archive::Item* held = doc->findItem(id)) item = held->clone();
    }
    if (!item) {
        frameSettings::beep();
        return;
    }
    // Runs on the copy, with the item lock released, so a tool that waits for the person does not
    // hold up a reload.
    runUserToolOnItem(tool, *item, channel_, frame_);
}

// Leaves scores untouched when it returns false. Entries without an agent are skipped, so the list
// can be empty even on true. The two locks are taken one after the other, never together.
bool CChannelItemView::getSelectedItemAgentScores(std::vector<std::pair<std::string, float>>& scores) const {
    CChannelDoc* doc = document();
    const uint32_t id = getSelectedItemId();
    if (!doc || !id) return false;
    {
        CThreadSafetyExSharedLock guard(&doc->itemLock());
        if (!doc->findItem(id)) return false;
    }
    search::SearchManager* manager = channelItemViewSearchManager();
    if (!manager) return false;
    CThreadSafetyExSharedLock guard(&manager->getLock());
    const search::AgentScoreList* found = manager->getAgentScoresForItem(id);
    if (!found || found->empty()) return false;
    scores.clear();
    for (const search::AgentScore& s : *found)
        if (s.agent) scores.emplace_back(s.agent->getName(), s.score);
    return true;
}

// ---- Events

void CChannelItemView::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) {
    // Fonts and list style are set again; colours are read from the options at each painting, so a
    // repaint is enough for them.
    createFonts();
    applyListStyle();
    list_->viewport()->update();
}

void CChannelItemView::onSearchAgentConfigChanged(const SearchAgentConfigChangedUiEvent&) {
    // The rows stay the same, but matches and their highlight colours may differ.
    reloadItems(false, false, nullptr);
}

void CChannelItemView::onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent&) {
    // The search manager's thread: the reload is the GUI thread's.
    QMetaObject::invokeMethod(
        this, [this] { reloadAfterSearchAgents(); }, Qt::QueuedConnection);
}

std::string CChannelItemView::getHandlerName() const {
    return "CChannelItemView: " + (channel_ ? channels::getShortChannelName(channel_, false) : std::string());
}

// Can be called more than once; just the first call does anything. The order matters: the channel
// is checked before it is used, the item being left is marked while the view still counts as
// alive, and the view unregisters before all items are marked.
void CChannelItemView::onDestroy() {
    if (destroyed_) return;
    // At the program's end the channels may be gone before the windows.
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    if (!manager || !manager->isValidChannel(channel_)) channel_ = nullptr;
    // The item selected now is left, so it is read; with the compact
    // summary too, where a deselection reads nothing (the item shown first
    // in a window that opens selected and read nothing).
    if (!reloading_) {
        // The ids are collected first, because clearing the selection loses them.
        std::vector<uint32_t> left;
        for (const QModelIndex& index : list_->selectionModel()->selectedRows())
            if (index.row() < rowCount()) left.push_back(static_cast<uint32_t>(list_->rows().rowData(index.row())));
        {
            // Keeps selectionChanged from reaching onSelectionChanged, which would mark the same
            // items a second time.
            const QSignalBlocker quiet(list_->selectionModel());
            list_->selectionModel()->clearSelection();
        }
        if (channel_ && !uiLib::getDebugBool("DisableRiverOfNewsAutoMarkAsRead", false))
            for (uint32_t id : left) markViewed(id, true, false);
    }
    destroyed_ = true;
    if (registered_) {
        if (UiHandler::hasCurrent()) UiHandler::getCurrent()->removeEventHandler(this);
        if (search::SearchManager* manager = channelItemViewSearchManager()) manager->removeHandler(this);
        registered_ = false;
    }
    // Done after unregistering, so the events that marking may send do not make a closing window
    // reload its list.
    if (channel_ && channels::getChannelDesktopSettings(*channel_).getAutoMarkAllAsViewedOnClose() &&
        !listedItemIds_.empty()) {
        const shared::FeedItemIdSet all(listedItemIds_.begin(), listedItemIds_.end());
        try {
            // A failure is logged and goes no further, so that the window can still close.
            channels::getChannelDesktopSettings(*channel_).markFeedItemsAsViewed(all, true);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't mark the items as read: " << e.what() << std::endl;
        }
    }
    // The window is going: nothing of it is asked from here on.
    frame_ = nullptr;
}

void CChannelItemView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The view has nothing to do with keys itself, so focus given to it goes on to the list.
    list_->setFocus();
}

void CChannelItemView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width leaves the column too wide or too narrow, so it is fitted again.
    list_->fitFillColumn();
}
