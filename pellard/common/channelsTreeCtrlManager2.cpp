// The manager's item texts and label editing, its check-box mode and the
// transfer to a channel store, and its self-check.

#include "esync/channelStore.h"
#include "misc/threadSafety.h"
#include "pellard/common/channelTreeSource.h"
#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/channelFolders.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>

#include <iomanip>
#include <sstream>

namespace {

// The function-local static is built on first use, so setActivityLog works however early it is
// called. Every manager shares this one log, and while it is empty validate() returns at once.
std::function<void(const std::string&)>& activityLog() {
    static std::function<void(const std::string&)> log;
    return log;
}

// A name is one line: the control characters an editor let through (a
// pasted line break, a tab) become spaces before the trim.
std::string trimmed(std::string text) {
    // Without the cast, a platform with signed char would see the bytes of a UTF-8 sequence as
    // negative, hence below 0x20, and turn accented letters into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    // A worked case: "\tNews\n" has become " News ", so first is 1, last is 4 and substr(1, 4)
    // gives "News". Text made of blanks alone comes back empty, which the caller treats
    // differently for folders and channels.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Text that holds a double quote is wrapped in single quotes instead. Nothing is escaped, so the
// result suits messages for a reader, not parsing.
std::string quoted(const std::string& text) {
    const char q = text.find('"') == std::string::npos ? '"' : '\'';
    return std::string(1, q) + text + q;
}

std::string hexHandle(const void* p) {
    std::ostringstream out;
    out << std::hex << reinterpret_cast<uintptr_t>(p);
    return out.str();
}

}  // namespace

// Passing an empty function switches validation off again. Whatever the function captures must
// stay alive until it is replaced, since it is kept for the rest of the program.
void ChannelsTreeCtrlManager::setActivityLog(std::function<void(const std::string&)> log) {
    activityLog() = std::move(log);
}

// ---- Texts

std::string ChannelsTreeCtrlManager::itemText(const QTreeWidgetItem* item) {
    // An item of another class, or one whose info has been forgotten, yields an empty text.
    if (const ChannelItemInfo* c = getChannelItemInfo(item)) return channelItemText(item, *c);
    if (const FolderItemInfo* f = getFolderItemInfo(item)) return folderItemText(item, *f);
    const auto* own = ownItem(item);
    return own && own->info() ? "???" : std::string();
}

std::string ChannelsTreeCtrlManager::folderItemText(const QTreeWidgetItem* item, const FolderItemInfo& info) {
    // Works on a copy: the count and the dots added below must not reach the stored folder name.
    std::string text = info.folder->getData().second;
    // The root has no parent and so shows no count, and a count of zero adds nothing. A folder
    // "News" with 12 channels in its subtree reads "News (12)". The count is appended before the
    // truncation, so in a narrow tree it is the first part to be cut.
    if (item->parent() && showFolderChannelCounts_)
        if (const int count = subtreeChannelCount(info.folder)) text += " (" + std::to_string(count) + ")";
    truncateDisplayName(item, text);
    return text;
}

std::string ChannelsTreeCtrlManager::channelItemText(const QTreeWidgetItem* item, const ChannelItemInfo& info) {
    std::string text = source_->displayName(info.channel);
    truncateDisplayName(item, text);
    return text;
}

// The full name, with neither count nor dots. infoTip() shows it for a shortened row, and
// onEndLabelEdit() compares the edited text with it.
std::string ChannelsTreeCtrlManager::itemName(const QTreeWidgetItem* item) const {
    if (const ChannelItemInfo* c = getChannelItemInfo(item)) return source_->displayName(c->channel);
    if (const FolderItemInfo* f = getFolderItemInfo(item)) return f->folder->getData().second;
    return {};
}

// Shortens text to what fits the row and records in veryLongNameItems_ whether even the shortest
// allowed form is too wide. That set decides in updateHorzScrollBarStyle() whether the tree may
// scroll sideways, so merely asking for a text can change the scroll bar later.
void ChannelsTreeCtrlManager::truncateDisplayName(const QTreeWidgetItem* item, std::string& text) {
    // A minimum below 1 turns the shortening off: text and set stay as they are.
    const int minimum = minChannelDisplayNameLength();
    if (minimum < 1 || !tree_) return;
    int depth = 0;
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
    // The row's text starts further right with each level. With an indentation of 20 and two
    // ancestors, the offset is 16 + 20 * 2 = 56 pixels.
    const int offset = 16 + tree_->indentation() * depth;
    const int client = tree_->viewport()->width();
    // A view with no width yet would make every name look too long, so nothing is decided until it
    // has one.
    if (client < 1) return;
    // The room is the viewport's width, unless the horizontal bar is allowed and has a range; then
    // it is worked out from the bar's maximum less the fudge factor.
    int base = client;
    if (!noHorzScroll_ && tree_->horizontalScrollBar()->maximum() >= 1)
        base = tree_->horizontalScrollBar()->maximum() - horzScrollBarFudgeFactor();
    const int available = base - offset;
    // Measured with the item's own font, because a bold row is wider than a plain one.
    const QFontMetrics metrics(item->font(0));
    // Cutting is done on the QString, as cutting the UTF-8 bytes could split a character in the
    // middle.
    const QString wide = QString::fromStdString(text);
    const bool wasLong = veryLongNameItems_.count(item) != 0;
    if (metrics.horizontalAdvance(wide) <= available) {
        veryLongNameItems_.erase(item);
    } else {
        const int dots = metrics.horizontalAdvance(QStringLiteral("..."));
        int fits = -1;
        // Tries the longest cut first, so the first that fits keeps the most text. A name of 10
        // units with a minimum of 4 is tried at 9, 8 and so on down to 4; if none fits, fits stays
        // -1.
        for (int length = static_cast<int>(wide.size()) - 1; length >= minimum; --length)
            if (metrics.horizontalAdvance(wide.left(length)) + dots <= available) {
                fits = length;
                break;
            }
        if (fits >= 0) {
            text = (wide.left(fits) + QStringLiteral("...")).toStdString();
            veryLongNameItems_.erase(item);
        } else {
            // The minimum is kept although it overflows the row, and the item joins the set so
            // that the user can scroll to the rest.
            text = (wide.left(minimum) + QStringLiteral("...")).toStdString();
            veryLongNameItems_.insert(item);
        }
    }
    // The scroll bar can change only when an item joins or leaves the set.
    if (wasLong != (veryLongNameItems_.count(item) != 0))
        QMetaObject::invokeMethod(
            tree_,
            [this, alive = alive_] {
                // Queued because this runs while the tree is asking for a text, when a change of
                // scroll bar policy would alter the layout under it. The closure holds its own
                // share of the flag, so the flag can still be read if the manager has gone before
                // the call arrives.
                if (*alive) updateHorzScrollBarStyle();
            },
            Qt::QueuedConnection);
}

void ChannelsTreeCtrlManager::updateHorzScrollBarStyle() {
    if (!tree_) return;
    // One item in the set is enough to allow the bar, unless the debug setting forbids it.
    const bool none = disableHorzScrollBar() || veryLongNameItems_.empty();
    if (none == noHorzScroll_) return;
    // truncateDisplayName() reads this flag to choose its width, so it must change together with
    // the policy below.
    noHorzScroll_ = none;
    tree_->setHorizontalScrollBarPolicy(none ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void ChannelsTreeCtrlManager::refreshAncestorTexts(QTreeWidgetItem* item) {
    // Folder counts are the one part of a text that depends on items further down. With counts
    // off, a change below leaves the ancestors' texts as they were.
    if (!showFolderChannelCounts_) return;
    for (QTreeWidgetItem* i = item; i; i = i->parent())
        if (auto* own = ownItem(i)) own->refreshText();
}

void ChannelsTreeCtrlManager::refreshVisibleItemTexts() {
    if (!tree_) return;
    // Starts at the row in the top left corner and follows the rows as displayed, so children of
    // closed folders are skipped. The loop ends at the first row below the viewport, keeping the
    // cost to about a screenful even in a huge tree.
    for (QTreeWidgetItem* i = tree_->itemAt(1, 1); i; i = tree_->itemBelow(i)) {
        if (tree_->visualItemRect(i).top() > tree_->viewport()->height()) break;
        if (auto* own = ownItem(i)) own->refreshText();
    }
}

std::string ChannelsTreeCtrlManager::infoTip(const QTreeWidgetItem* item) {
    const auto* own = ownItem(item);
    if (!own || !own->info()) return {};
    // Shortening is recognised by the trailing dots of the freshly computed text, so a name that
    // itself ends in "..." gets a tip as well.
    const std::string shown = itemText(item);
    if (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "...") == 0) return itemName(item);
    return {};
}

bool ChannelsTreeCtrlManager::onEndLabelEdit(QTreeWidgetItem* item, const std::string* text) {
    // Comes ahead of every return, so that a cancelled or unchanged edit reaches it too.
    postPendingUpdates();
    if (!text) return false;
    const std::string name = trimmed(*text);
    // An edit left as it began (the editor closed by a click elsewhere)
    // stores nothing: a channel's name keeps following its feed's.
    if (name == trimmed(itemName(item))) return false;
    bool taken = false;
    if (const FolderItemInfo* f = getFolderItemInfo(item)) {
        // A folder has no other name to fall back on, so a blank one is refused with a beep and
        // the old name stays.
        if (name.empty()) {
            frameSettings::beep();
            return false;
        }
        // The name is written straight into the folder node. When the tree shows a store's folders
        // (storeRoot_ is set), the source's folders have not changed and are not saved.
        f->folder->getData().second = name;
        if (!storeRoot_) source_->saveFolders();
        taken = true;
    } else if (const ChannelItemInfo* c = getChannelItemInfo(item)) {
        // A blank name is the channel's own: it falls back to the feed's.
        source_->renameChannel(c->channel, name);
        source_->saveChannel(c->channel);
        taken = true;
    }
    // The typed text is not shown as it stands: the row asks for its text again, which brings back
    // the count and the shortening.
    if (taken)
        if (auto* own = ownItem(item)) own->refreshText();
    return taken;
}

// ---- Check-box mode

QTreeWidgetItem* ChannelsTreeCtrlManager::parentItem(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return item == pendingItem_ ? pendingParent_ : item->parent();
}

// Check marks are kept by folder GUID and channel, not by item, so they outlast a rebuilt row, and
// a channel filed in two folders can be checked in one alone. An item that is not a channel under
// a folder gets the empty key. parentItem() makes this work for a row not yet inserted.
std::pair<std::string, channels::Channel*> ChannelsTreeCtrlManager::channelItemKey(const QTreeWidgetItem* item) const {
    const ChannelItemInfo* c = getChannelItemInfo(item);
    const FolderItemInfo* parent = c ? getFolderItemInfo(parentItem(item)) : nullptr;
    if (!parent) return {};
    return {parent->folder->getData().first, c->channel};
}

bool ChannelsTreeCtrlManager::isChannelItemChecked(const QTreeWidgetItem* item) const {
    if (checkedChannels_.empty() || !getChannelItemInfo(item)) return false;
    return checkedChannels_.count(channelItemKey(item)) != 0;
}

// Does not ask the host whether the item may be checked; callers do that first. The set changes
// before the image and the host is told last, so isChannelItemChecked() already gives the new
// answer inside its callback. The host is called even when the state was the same before.
void ChannelsTreeCtrlManager::setChannelItemChecked(QTreeWidgetItem* item, bool checked) {
    const ChannelItemInfo* c = getChannelItemInfo(item);
    if (!c) return;
    if (checked)
        checkedChannels_.insert(channelItemKey(item));
    else
        checkedChannels_.erase(channelItemKey(item));
    setImage(item, checked ? kImageChecked : kImageUnchecked);
    updateChannelItemImage(item);
    host_->onChannelItemChecked(c->channel, checked);
}

void ChannelsTreeCtrlManager::toggleChannelItemChecked(QTreeWidgetItem* item) {
    if (!getChannelItemInfo(item)) return;
    // Clearing a check needs no permission. The true passed below marks the question as
    // interactive, where the bulk operations pass false.
    if (isChannelItemChecked(item))
        setChannelItemChecked(item, false);
    else if (host_->canCheckChannelItem(item, true))
        setChannelItemChecked(item, true);
}

// Leaves start itself alone and works on its children, or its whole subtree when recursive. The
// stack holds bare item pointers, so the host must not delete items from its
// onChannelItemChecked() during the walk.
void ChannelsTreeCtrlManager::checkChannelItemsUnder(QTreeWidgetItem* start, bool checked, bool recursive) {
    if (!start) return;
    std::vector<QTreeWidgetItem*> stack;
    // Pushed last to first so that they pop in display order: for children A and B, with a1 under
    // A, the visits run A, a1, B.
    for (int i = start->childCount() - 1; i >= 0; --i) stack.push_back(start->child(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        // When checking, an item the host refuses is actively unchecked rather than skipped. When
        // unchecking, the host is not asked at all.
        if (getChannelItemInfo(item)) setChannelItemChecked(item, checked && host_->canCheckChannelItem(item, false));
        if (recursive)
            for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
    }
}

void ChannelsTreeCtrlManager::checkSelectedFolderItems(bool checked, int modifiers) {
    if (!tree_) return;
    QTreeWidgetItem* selected = tree_->currentItem();
    if (!selected) {
        // With no current item the whole tree is meant, whatever the modifiers. An empty tree
        // passes null, which the callee ignores.
        checkChannelItemsUnder(tree_->topLevelItem(0), checked, true);
        return;
    }
    QTreeWidgetItem* folder = getFolderItemInfo(selected) ? selected : nullptr;
    // A selected channel stands for the folder it sits in, so its siblings are affected too.
    if (!folder && getChannelItemInfo(selected) && getFolderItemInfo(selected->parent())) folder = selected->parent();
    if (folder) checkChannelItemsUnder(folder, checked, (modifiers & 1) != 0);
}

// Counts items, not channels: one filed in two folders can count twice. With three checkable
// items, two of them checked, and two uncheckable ones, the result is 2, or 4 with
// includeUncheckable.
size_t ChannelsTreeCtrlManager::countCheckedChannelItems(bool includeUncheckable) {
    size_t n = 0;
    for (QTreeWidgetItem* item : sortedChannelItems()) {
        if (host_->canCheckChannelItem(item, false)) {
            if (isChannelItemChecked(item)) ++n;
        } else if (includeUncheckable) {
            ++n;
        }
    }
    return n;
}

// Copies the chosen channels to a new store that the caller owns. Folders are created when the
// first chosen channel below them turns up, so branches without one leave no trace. Both maps are
// optional and receive pointers obtained from the returned store.
std::unique_ptr<esync::ChannelStore> ChannelsTreeCtrlManager::getCheckedChannels(
    const std::string& rootName, std::map<std::string, tools::ChannelFolderNode*>* folderMap,
    std::map<const esync::ChannelEntry*, channels::Channel*>* entryMap, bool includeUncheckable) {
    auto store = std::make_unique<esync::ChannelStore>(rootName);
    if (!tree_ || tree_->topLevelItemCount() == 0) return store;
    // The tree's root stands for the store's own root from the start. It therefore takes rootName
    // rather than its folder's name and gets no entry in folderMap.
    std::map<const QTreeWidgetItem*, tools::ChannelFolderNode*> made{{tree_->topLevelItem(0), store->getRootFolder()}};
    std::function<tools::ChannelFolderNode*(QTreeWidgetItem*)> storeFolder = [&](QTreeWidgetItem* folderItem) {
        const auto it = made.find(folderItem);
        if (it != made.end()) return it->second;
        // Parents are made first. For a channel in Root/A/B, the call for B asks for A, which
        // finds Root; A is added, then B. The next channel in B finds it in made. A chain that
        // does not end at the first top-level item gives null, and its channels are left out.
        tools::ChannelFolderNode* parent = folderItem->parent() ? storeFolder(folderItem->parent()) : nullptr;
        if (!parent) return static_cast<tools::ChannelFolderNode*>(nullptr);
        const FolderItemInfo* info = getFolderItemInfo(folderItem);
        tools::ChannelFolderNode* node = store->addFolder(parent, info->folder->getData().second);
        if (folderMap) (*folderMap)[info->folder->getData().first] = node;
        made[folderItem] = node;
        return node;
    };
    ++treeWalks_;
    for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = getNextTreeItem(tree_, item, false, true)) {
        const ChannelItemInfo* c = getChannelItemInfo(item);
        if (!c || !getFolderItemInfo(item->parent())) continue;
        const bool checkable = host_->canCheckChannelItem(item, false);
        // The same choice as in countCheckedChannelItems(): checkable items must be checked,
        // uncheckable ones go in when asked for, whatever their state. The two must stay alike for
        // the count to match the store.
        if (!(checkable && isChannelItemChecked(item)) && !(includeUncheckable && !checkable)) continue;
        tools::ChannelFolderNode* folder = storeFolder(item->parent());
        if (!folder) continue;
        esync::ChannelEntry* entry =
            store->addChannelEntry(folder, source_->displayName(c->channel), net::Url(source_->feedUrl(c->channel)),
                                   net::Url(source_->homeUrl(c->channel)));
        if (entryMap && entry) (*entryMap)[entry] = c->channel;
    }
    return store;
}

// ---- Validation

void ChannelsTreeCtrlManager::reportValidationFailure(const std::string& text, bool wrap) {
    const std::string message = wrap ? "ERROR! My Channels validation failure!\n  " + text : text;
    if (activityLog()) activityLog()("- " + message);
    // The debug setting silences the message box alone; the log line above is written regardless.
    if (!uiLib::getDebugBool("DisableMyChannelsValidationErrorMessageBox", false)) uiLib::appMessageBox(message);
}

void ChannelsTreeCtrlManager::validate() {
    // During an update the tree and the maps may disagree, so nothing is checked then.
    // UpdateGuard's destructor just lowers the depth: call this after the guard has gone, or it
    // returns here.
    if (updateDepth_ > 0 || !tree_ || !activityLog() || !uiLib::getDebugBool("ValidateMyChannels", false)) return;
    activityLog()("Validating My Channels.");
    if (uiLib::getDebugBool("DumpMyChannelsFolderIndex", false)) dumpFolderIndex(XLOG_ALWAYS());
    if (uiLib::getDebugBool("DumpMyChannelsChannelIndex", false)) dumpChannelIndex(XLOG_ALWAYS());
    if (uiLib::getDebugBool("DumpMyChannelsFolderChannelCounts", false)) dumpFolderChannelCounts(XLOG_ALWAYS());
    if (uiLib::getDebugBool("DumpMyChannelsVeryLongDisplayNameItems", false))
        dumpVeryLongDisplayNameItems(XLOG_ALWAYS());
    ++treeWalks_;
    size_t folders = 0, channels = 0;
    for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = getNextTreeItem(tree_, item, false, true)) {
        // Caught per item, so one bad row does not hide the others. The checks throw at their
        // first finding, which means one report at most for each item.
        try {
            if (const ChannelItemInfo* c = getChannelItemInfo(item)) {
                ++channels;
                validateChannelItem(item, *c);
            } else if (const FolderItemInfo* f = getFolderItemInfo(item)) {
                ++folders;
                validateFolderItem(item, *f);
            } else {
                throw std::runtime_error("Unknown item type for " + quoted(describeItem(item)) + ".");
            }
        } catch (const std::exception& e) {
            reportValidationFailure(e.what(), true);
        }
    }
    // Finds what the walk cannot: a map entry whose item is no longer in the tree, or an item that
    // the map lacks.
    if (folders != folderItems_.size())
        reportValidationFailure("Folder count mismatch: expected " + std::to_string(folderItems_.size()) + ", found " +
                                    std::to_string(folders),
                                true);
    if (channels != countChannelInstances())
        reportValidationFailure("Channel count mismatch: expected " + std::to_string(countChannelInstances()) +
                                    ", found " + std::to_string(channels),
                                true);
}

void ChannelsTreeCtrlManager::validateFolderItem(const QTreeWidgetItem* item, const FolderItemInfo& info) {
    const std::string me = quoted(describeItem(item));
    if (QTreeWidgetItem* parent = item->parent()) {
        const FolderItemInfo* p = getFolderItemInfo(parent);
        if (!p)
            throw std::runtime_error("Invalid parent node for " + me + "\n- " + quoted(describeItem(parent)) +
                                     " is not a folder item.");
        // The tree must mirror the folder tree level by level; a folder shown under its
        // grandparent fails here.
        if (p->folder != info.folder->getParent())
            throw std::runtime_error("Unexpected parent node for " + me + "\n- expected " +
                                     folderPath(info.folder->getParent()) + "\n- found " + folderPath(p->folder));
    } else if (item != tree_->topLevelItem(0)) {
        throw std::runtime_error("Found multiple root items: " + me + "\n- " + folderPath(info.folder));
    }
    // Direct channels only, as folderChannelCounts_ holds them, unlike the subtree count in the
    // folder's text. A folder absent from the map counts as 0.
    int direct = 0;
    for (int i = 0; i < item->childCount(); ++i)
        if (getChannelItemInfo(item->child(i))) ++direct;
    const auto it = folderChannelCounts_.find(info.folder);
    const int expected = it == folderChannelCounts_.end() ? 0 : it->second;
    if (expected != direct)
        throw std::runtime_error("Unexpected folder channel count for " + me + "\n- expected " +
                                 std::to_string(expected) + " but found " + std::to_string(direct) + ".");
    const QString shown = item->text(0);
    const QString wanted = QString::fromStdString(folderItemText(item, info));
    if (shown.compare(wanted, Qt::CaseInsensitive) != 0)
        throw std::runtime_error("Unexpected folder display name for " + me + "\n- expected " + wanted.toStdString() +
                                 "\n- found " + shown.toStdString());
}

void ChannelsTreeCtrlManager::validateChannelItem(const QTreeWidgetItem* item, const ChannelItemInfo& info) {
    QTreeWidgetItem* parent = item->parent();
    const std::string name = quoted(source_->displayName(info.channel));
    if (!parent) throw std::runtime_error(name + " is a root item.");
    const FolderItemInfo* p = getFolderItemInfo(parent);
    if (!p)
        throw std::runtime_error("Invalid parent node for " + quoted(describeItem(item)) + "\n- " +
                                 quoted(describeItem(parent)) + " is not a folder item.");
    const std::set<std::string> ids = source_->folderIds(info.channel);
    // The root also takes channels with no folder ID. A channel with the single ID of folder A is
    // right under A and wrong under the root; one with no IDs is right under the root alone.
    const bool right = parent->parent() ? ids.count(p->folder->getData().first) != 0
                                        : ids.empty() || ids.count(p->folder->getData().first);
    if (!right) throw std::runtime_error(name + " is in the wrong folder.\n- " + folderPath(p->folder));
    // Passing true makes a wrong order throw, so that validate() reports it like the other
    // failures.
    checkSortOrder(const_cast<QTreeWidgetItem*>(item), info, true);
}

void ChannelsTreeCtrlManager::dumpFolderIndex(std::ostream& out) const {
    xlog::LogLineBuffer buffer(out);
    std::ostream& o = buffer.stream();
    o << "--- MY CHANNELS: Folder Index ---\n";
    if (folderItems_.empty()) o << "  Empty.\n";
    // The map is ordered by folder address, so the order of these lines can differ from run to
    // run.
    for (const auto& [folder, item] : folderItems_)
        o << "  " << folderPath(folder) << " => " << hexHandle(item) << " " << describeItem(item) << "\n";
}

void ChannelsTreeCtrlManager::dumpChannelIndex(std::ostream& out) const {
    xlog::LogLineBuffer buffer(out);
    std::ostream& o = buffer.stream();
    o << "--- MY CHANNELS: Channel Index ---\n";
    if (channelItems_.empty()) o << "  Empty.\n";
    for (const auto& [channel, items] : sortedChannelIndex()) {
        o << "  " << source_->shortName(channel) << "\n";
        for (const QTreeWidgetItem* item : items) o << "  - " << hexHandle(item) << " " << describeItem(item) << "\n";
    }
}

void ChannelsTreeCtrlManager::dumpFolderChannelCounts(std::ostream& out) const {
    xlog::LogLineBuffer buffer(out);
    std::ostream& o = buffer.stream();
    o << "--- MY CHANNELS: Folder Channel Counts ---\n";
    if (folderChannelCounts_.empty()) o << "  None.\n";
    // These are the direct counts, so a parent's figure does not include its sub-folders.
    for (const auto& [folder, count] : folderChannelCounts_) o << "  " << folderPath(folder) << " => " << count << "\n";
}

void ChannelsTreeCtrlManager::dumpVeryLongDisplayNameItems(std::ostream& out) const {
    xlog::LogLineBuffer buffer(out);
    std::ostream& o = buffer.stream();
    o << "--- MY CHANNELS: Very Long Display Name Items ---\n";
    if (veryLongNameItems_.empty()) o << "  None.\n";
    // The set holds bare pointers that are followed here, so an item must leave it no later than
    // its destruction.
    for (const QTreeWidgetItem* item : veryLongNameItems_)
        o << "  " << hexHandle(item) << " " << describeItem(item) << "\n";
}
