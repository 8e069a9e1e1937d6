// The My Channels tree's drag and drop, its own commands and its new
// folders.

#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/common/channelTreeSource.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/channelFolders.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>

#include <algorithm>
#include <iterator>

namespace {

// Serves twice: createFolder gives a folder this name, and onEndLabelEdit takes the same text as a
// sign that nothing was typed. A label left at this name therefore counts as a cancelled edit.
constexpr const char* kNewFolderName = "New folder";

options::GlobalOptions& globalOptions() { return options::GlobalOptions::instance(); }

// Blocks until the hint is answered. Any result other than OK counts as a refusal, so callers must
// not have changed anything before they ask.
bool hintAccepted(const char* name, QWidget* parent) { return CHintDlg(name, parent).DoModal() == uiLib::IDOK; }

using W = CControlCenterMyChannelsWnd;

// The folder commands, which the menu shows in its Folders sub-menu.
constexpr uint32_t kFolderCommands[] = {W::kCmdOpenAllFolders, W::kCmdCloseAllFolders, W::kCmdCloseOtherFolders,
                                        W::kCmdHideEmptyFolders, W::kCmdSortFolders};

// The tree's context menu. The pane runs its own commands; the main window
// runs the others on the selected item, relabels Open, Rename and Delete,
// fills Search agents and puts the channel's hook commands after the
// placeholder before the menu shows.
const bool kMenuRegistered = [] {
    // Runs during static initialisation, so the menu is known before any pane asks for it. The
    // order of the entries matters: prepareContextMenu puts the Folders sub-menu in front of the
    // first command that follows the folder commands, which here is New folder.
    registerContextMenu(W::kContextMenu, {{W::kCmdOpen, "&Open channel"},
                                          {kCmdUpdateNow, "&Update now"},
                                          {kCmdShowLastFeed, "Sho&w last feed"},
                                          {kCmdMarkAllAsRead, "Mark &all as read"},
                                          {0, ""},
                                          {33050, "Search a&gents"},
                                          {32966, " "},
                                          {0, ""},
                                          {W::kCmdOpenAllChannels, "Open all channels"},
                                          {W::kCmdRename, "&Rename"},
                                          {kCmdDelete, "&Delete"},
                                          {0, ""},
                                          {kCmdNewChannel, "&New channel..."},
                                          {kCmdChannelFilters, "Channel fi&lters..."},
                                          {W::kCmdOpenAllFolders, "&Open all folders"},
                                          {W::kCmdCloseAllFolders, "&Close all folders"},
                                          {W::kCmdCloseOtherFolders, "Close all o&ther folders"},
                                          {W::kCmdHideEmptyFolders, "&Hide empty folders"},
                                          {W::kCmdSortFolders, "Sort folders"},
                                          {W::kCmdNewFolder, "&New folder"},
                                          {0, ""},
                                          {W::kCmdNewChannelReport, "New channel report"},
                                          {W::kCmdNewChannelFilter, "New channel filter"},
                                          {0, ""},
                                          {kCmdProperties, "&Properties"}});
    return true;
}();

}  // namespace

// Runs over the menu once, setting states from onUpdateCommand and moving the entries listed in
// kFolderCommands into a sub-menu that is created when the first of them turns up.
void CControlCenterMyChannelsWnd::prepareContextMenu(QMenu* menu) {
    // The pane's own commands show their states; the folder commands go
    // into their sub-menu, where New channel's group ends.
    QAction* before = nullptr;
    QMenu* folders = nullptr;
    // actions() returns a copy of the list, so removing an action from the menu inside the loop
    // does not disturb the iteration.
    for (QAction* action : menu->actions()) {
        const uint32_t id = action->data().toUInt();
        // Separators carry no command id. Skipping them here also means that one can never become
        // the place where the sub-menu is inserted.
        if (id == 0) continue;
        uiLib::CommandState state;
        // Open, Rename and New folder are not asked for a state here and keep the one they have.
        // The same goes for a command that onUpdateCommand does not know.
        if (id != kCmdOpen && id != kCmdRename && id != kCmdNewFolder && onUpdateCommand(id, state)) {
            action->setEnabled(state.enabled);
            if (id == kCmdHideEmptyFolders || id == kCmdSortFolders) {
                action->setCheckable(true);
                action->setChecked(state.checked == 1);
            }
        }
        if (std::find(std::begin(kFolderCommands), std::end(kFolderCommands), id) == std::end(kFolderCommands)) {
            // Remembers only the first command after the folder group, and only once that group
            // has begun.
            if (folders && !before) before = action;
            continue;
        }
        // Owned by the menu, so it goes when the menu does.
        if (!folders) folders = new QMenu(QStringLiteral("&Folders"), menu);
        menu->removeAction(action);
        folders->addAction(action);
    }
    // With no command after the group, before is null and Qt appends the sub-menu at the end.
    if (folders) menu->insertMenu(before, folders);
    CAppTreeCtrl::prepareContextMenu(menu);
}

// ---- Drag and drop

CControlCenterMyChannelsWnd::Hit CControlCenterMyChannelsWnd::hitTest(const QPoint& at, QTreeWidgetItem** item,
                                                                      bool* upperHalf) const {
    *item = nullptr;
    *upperHalf = false;
    // The point is in viewport coordinates, the same ones itemAt and visualItemRect use.
    if (!viewport()->rect().contains(at)) return Hit::Outside;
    QTreeWidgetItem* under = itemAt(at);
    // Empty space counts as below the last item as soon as the tree has a root; None is left for
    // an empty tree.
    if (!under) return topLevelItemCount() > 0 ? Hit::Below : Hit::None;
    *item = under;
    // The upper half ends before the middle: in a row from 40 with height 20, y 49 is upper and y
    // 50 is lower.
    const QRect row = visualItemRect(under);
    *upperHalf = at.y() < row.top() + row.height() / 2;
    const int iconLeft = row.left();
    // The icon strip is the icon width, or 16 without a valid size, plus 4 pixels of gap. With a
    // row starting at x 20 and an icon 16 wide, x 20 to 39 is the icon and the label starts at 40.
    const int iconRight = iconLeft + (iconSize().isValid() ? iconSize().width() : 16) + 4;
    if (at.x() >= iconLeft && at.x() < iconRight) return Hit::Icon;
    // Measured with the item's own font, because bold names are wider than plain ones. A text 50
    // wide that starts at 40 makes x 40 to 95 the label.
    const int textRight = iconRight + QFontMetrics(under->font(0)).horizontalAdvance(under->text(0)) + 6;
    if (at.x() >= iconRight && at.x() < textRight) return Hit::Label;
    return Hit::Row;
}

// Applies separate rules to channels and folders, then the checks they share. The place is reset
// first and may be partly filled on refusal, so it is meaningful only when the result is true.
bool CControlCenterMyChannelsWnd::canDropAt(QTreeWidgetItem* dragged, QTreeWidgetItem* target, Hit hit, bool upperHalf,
                                            bool ctrl, DropPlace& place) {
    place = DropPlace();
    const ChannelsTreeCtrlManager::ChannelItemInfo* channel = manager_.getChannelItemInfo(dragged);
    const bool draggedFolder = manager_.getFolderItemInfo(dragged) != nullptr;
    // Only a channel or folder that has a parent can be moved, which keeps the root item where it
    // is.
    if (!dragged || (!channel && !draggedFolder) || !dragged->parent()) return false;
    QTreeWidgetItem* rootItem = topLevelItem(0);
    const bool filed = channel && !source_->folderIds(channel->channel).empty();
    const bool below = hit == Hit::Below;
    // The space under the last item acts as the label of the root, so a drop there goes to the top
    // level.
    if (below) {
        target = rootItem;
        hit = Hit::Label;
    }
    // Without a target, the one thing allowed is dragging a filed channel out of the tree.
    // newParent stays null, and drop reads that as removal from the source folder.
    if (!target) {
        if (!channel || !filed || hit != Hit::Outside) return false;
        place.cursor = DropCursor::Unfile;
        return true;
    }
    // The free part of a row, right of the label, takes no drop.
    if (hit != Hit::Icon && hit != Hit::Label) return false;
    if (channel) {
        // A channel under the pointer stands for the folder that holds it, so dropping beside a
        // channel files into the same folder.
        if (manager_.getChannelItemInfo(target)) target = target->parent() ? target->parent() : target;
        const ChannelsTreeCtrlManager::FolderItemInfo* folder = manager_.getFolderItemInfo(target);
        if (!folder || target == dragged->parent()) return false;
        // A channel already filed in the target folder is refused even with Ctrl, since the drop
        // would add nothing to its set of folders.
        if (source_->folderIds(channel->channel).count(folder->folder->getData().first)) return false;
        place.newParent = target;
    } else if (manager_.getFolderItemInfo(target)) {
        // The root has no siblings, so its icon and label mean the same: the folder becomes the
        // last folder at the top level.
        if (below || target == rootItem) {
            place.newParent = rootItem;
            place.insertAfter = manager_.lastFolderChild(rootItem, nullptr);
        } else if (hit == Hit::Label) {
            // The label means into the folder, after its existing sub-folders.
            place.newParent = target;
            place.insertAfter = manager_.lastFolderChild(target, nullptr);
        } else {
            // The icon means beside the folder, as a sibling under the same parent.
            QTreeWidgetItem* parent = target->parent();
            place.newParent = parent;
            if (upperHalf) {
                // Inserting above is expressed as inserting after the previous child. For a target
                // at index 2 that is child 1; for index 0 it is null, which means before all
                // children.
                const int at = parent->indexOfChild(target);
                place.insertAfter = at > 0 ? parent->child(at - 1) : nullptr;
                place.cursor = DropCursor::InsertAbove;
            } else {
                place.insertAfter = target;
                place.cursor = DropCursor::InsertBelow;
            }
        }
    } else if (manager_.getChannelItemInfo(target)) {
        // A folder dropped on a channel goes into that channel's folder, behind the last folder
        // there.
        place.newParent = target->parent();
        place.insertAfter = manager_.lastFolderChild(place.newParent, nullptr);
    } else {
        return false;
    }
    if (!place.newParent) return false;
    if (draggedFolder) {
        // Refuses a drop that would leave the folder where it is. With children A, B, C and B
        // dragged, inserting after B is refused directly, and inserting after A is refused because
        // the next child is B. With A dragged and no insertAfter, child 0 is A itself.
        if (place.newParent == dragged->parent()) {
            QTreeWidgetItem* parent = place.newParent;
            const int next = place.insertAfter ? parent->indexOfChild(place.insertAfter) + 1 : 0;
            if (place.insertAfter == dragged || parent->child(next) == dragged) return false;
        }
        // Walks from the new parent up to the root, because a folder moved into itself or its own
        // sub-folder would be cut off from the tree.
        for (QTreeWidgetItem* p = place.newParent; p; p = p->parent())
            if (p == dragged) return false;
    }
    // Affects the cursor only; whether the channel is copied is decided from pendingCopy_. filed
    // is false for folders, so their insert cursors are never replaced.
    if (ctrl && place.newParent != rootItem && filed) place.cursor = DropCursor::Copy;
    return true;
}

bool CControlCenterMyChannelsWnd::canDrop(QTreeWidgetItem* dragged, QTreeWidgetItem*, const QPoint& at,
                                          QTreeWidgetItem** highlight, intptr_t* dropValue) {
    // The target is looked up again here, because the rules also need the part of the row and the
    // half that was hit.
    QTreeWidgetItem* target = nullptr;
    bool upper = false;
    const Hit hit = hitTest(at, &target, &upper);
    DropPlace place;
    const bool ctrl = (currentModifierBits() & 2) != 0;
    if (!canDropAt(dragged, target, hit, upper, ctrl, place)) return false;
    // The place is kept in a member because onDrop gets no more than dropValue, which is just a
    // non-zero mark.
    pendingDrop_ = place;
    // The last call comes with the release: Ctrl held then copies.
    pendingCopy_ = ctrl;
    // Highlights the folder that will receive the item, not the item under the pointer; it is null
    // when the channel is being dragged out of the tree.
    if (highlight) *highlight = place.newParent;
    if (dropValue) *dropValue = 1;
    switch (place.cursor) {
        case DropCursor::Unfile:
            viewport()->setCursor(Qt::DragLinkCursor);
            break;
        case DropCursor::Copy:
            viewport()->setCursor(Qt::DragCopyCursor);
            break;
        case DropCursor::InsertAbove:
            viewport()->setCursor(Qt::SizeVerCursor);
            break;
        case DropCursor::InsertBelow:
            viewport()->setCursor(Qt::SizeVerCursor);
            break;
        default:
            break;
    }
    return true;
}

// Uses the place stored by the last accepted canDrop and ignores its own target. The place is
// cleared before the drop, so its item pointers are not kept after items have moved.
void CControlCenterMyChannelsWnd::onDrop(QTreeWidgetItem* dragged, QTreeWidgetItem*, intptr_t) {
    const DropPlace place = pendingDrop_;
    pendingDrop_ = DropPlace();
    drop(dragged, place.newParent, place.insertAfter, pendingCopy_);
}

void CControlCenterMyChannelsWnd::drop(QTreeWidgetItem* dragged, QTreeWidgetItem* newParent,
                                       QTreeWidgetItem* insertAfter, bool copy) {
    if (manager_.getFolderItemInfo(dragged)) {
        if (!newParent) return;
        // A hand-made order among siblings cannot last while folders are sorted, so the user must
        // agree to turn sorting off first. Moving to another parent does not ask.
        if (globalOptions().basic().getSortMyChannelsFolders() && newParent == dragged->parent()) {
            if (!hintAccepted("MyChannelsSortedFolders", this)) {
                frameSettings::beep();
                return;
            }
            globalOptions().basic().setSortMyChannelsFolders(false);
        }
        // Selects the item that the manager returns rather than the dragged one. A null result
        // leaves the selection alone.
        if (QTreeWidgetItem* moved = manager_.moveFolderItem(dragged, newParent, insertAfter)) {
            setCurrentItem(moved);
            scrollToItem(moved);
        }
        return;
    }
    const ChannelsTreeCtrlManager::ChannelItemInfo* info = manager_.getChannelItemInfo(dragged);
    if (!info) return;
    channels::Channel* channel = info->channel;
    const ChannelsTreeCtrlManager::FolderItemInfo* from = manager_.getFolderItemInfo(dragged->parent());
    // A channel directly under the root has no source folder to be taken out of, hence the test
    // for a grandparent.
    const bool fromFolder = from && dragged->parent()->parent();
    const std::string fromKey = from ? from->folder->getData().first : std::string();
    // Works on a copy of the ids. For a channel in A and B dragged from A: out of the tree leaves
    // B, onto C leaves B and C, onto C with Ctrl leaves A, B and C, and onto the root leaves none.
    std::set<std::string> ids = source_->folderIds(channel);
    std::string toKey;
    if (!newParent) {
        if (fromFolder) ids.erase(fromKey);
    } else if (newParent == topLevelItem(0)) {
        // The root clears every folder, not just the source, so the user is asked when more than
        // one would be lost.
        if (ids.size() > 1 && !hintAccepted("DragChannelToRoot", this)) return;
        ids.clear();
    } else if (const ChannelsTreeCtrlManager::FolderItemInfo* to = manager_.getFolderItemInfo(newParent)) {
        toKey = to->folder->getData().first;
        ids.insert(toKey);
        if (!copy && fromFolder) ids.erase(fromKey);
    } else {
        return;
    }
    // The ids are set before saving and before the tree is updated. A failed save is reported, but
    // the new ids stay set and the tree is still updated.
    source_->setFolderIds(channel, ids);
    if (!source_->saveChannel(channel)) uiLib::appMessageBox("Can't save the changes.");
    manager_.updateChannel(channel);
    // toKey is empty after a drop on the root or out of the tree, so there is no folder entry to
    // select then.
    if (!toKey.empty() && uiLib::getDebugBool("AutoSelectChannelAfterMyChannelsDrag", false))
        manager_.selectItemByKeys(source_->channelGuid(channel), toKey);
}

// ---- Commands

std::set<channels::Channel*> CControlCenterMyChannelsWnd::selectedFolderChannels(bool withSubFolders) {
    std::set<channels::Channel*> channels;
    QTreeWidgetItem* item = currentItem();
    if (manager_.getFolderItemInfo(item)) manager_.collectFolderChannels(item, withSubFolders, channels);
    return channels;
}

bool CControlCenterMyChannelsWnd::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    auto& basic = globalOptions().basic();
    const bool folderSelected = manager_.getFolderItemInfo(currentItem()) != nullptr;
    switch (id) {
        case kCmdOpenAllFolders:
        case kCmdCloseAllFolders:
            // The root is itself a folder item, so a tree with nothing but the root leaves these
            // disabled.
            state.enabled = hasFolderBesidesRoot();
            return true;
        case kCmdCloseOtherFolders:
        case kCmdUpdateAllChannels:
            state.enabled = folderSelected;
            return true;
        case kCmdHideEmptyFolders:
            state.enabled = true;
            state.checked = basic.getHideEmptyFoldersInMyChannels() ? 1 : 0;
            return true;
        case kCmdSortFolders:
            state.enabled = true;
            state.checked = basic.getSortMyChannelsFolders() ? 1 : 0;
            return true;
        case kCmdOpenAllChannels:
            state.enabled = folderSelected && basic.getUiHandlerType() == 1;
            return true;
        case kCmdNewChannelReport:
        case kCmdNewChannelFilter:
            // The root is excluded here, and onCommand repeats the test, so the command also
            // refuses when its state was not asked for.
            state.enabled = folderSelected && currentItem() != topLevelItem(0);
            return true;
        default:
            return CAppTreeCtrl::onUpdateCommand(id, state);
    }
}

// Returns true for the pane's own commands even when they only beep, so that they are not passed
// on; unknown ids go to the base class.
bool CControlCenterMyChannelsWnd::onCommand(uint32_t id) {
    auto& basic = globalOptions().basic();
    // Read once at the start, before any dialog can open. The bit with value 1 is Shift, which
    // extends folder commands to sub-folders.
    const int modifiers = currentModifierBits();
    switch (id) {
        case kCmdOpenAllFolders:
            expandAllFolders();
            return true;
        case kCmdCloseAllFolders:
            collapseAllFolders();
            return true;
        case kCmdCloseOtherFolders:
            collapseOtherFolders();
            return true;
        case kCmdHideEmptyFolders:
            basic.setHideEmptyFoldersInMyChannels(!basic.getHideEmptyFoldersInMyChannels());
            // The option is stored first because the tree is built anew; the open folders are not
            // restored.
            reload(false);
            return true;
        case kCmdSortFolders:
            basic.setSortMyChannelsFolders(!basic.getSortMyChannelsFolders());
            reload(false);
            return true;
        case kCmdOpenAllChannels: {
            const std::set<channels::Channel*> channels = selectedFolderChannels((modifiers & 1) != 0);
            if (channels.empty()) {
                frameSettings::beep();
                return true;
            }
            for (channels::Channel* channel : channels) UiHandler::frame().openChannelWindow(channel, true);
            return true;
        }
        case kCmdUpdateAllChannels: {
            const std::set<channels::Channel*> channels = selectedFolderChannels((modifiers & 1) != 0);
            if (channels.empty()) {
                frameSettings::beep();
                return true;
            }
            for (channels::Channel* channel : channels) source_->requestUpdate(channel);
            return true;
        }
        case kCmdNewChannelReport:
        case kCmdNewChannelFilter: {
            const ChannelsTreeCtrlManager::FolderItemInfo* folder = manager_.getFolderItemInfo(currentItem());
            if (!folder || currentItem() == topLevelItem(0)) {
                frameSettings::beep();
                return true;
            }
            IMainWindow* main = mainWindowOf(this);
            if (!main) {
                frameSettings::beep();
                return true;
            }
            // Held as copies, so that the calls below do not depend on the folder node staying
            // unchanged.
            const auto [guid, name] = static_cast<std::pair<std::string, std::string>>(folder->folder->getData());
            if (id == kCmdNewChannelReport)
                main->newChannelReportForFolder(guid, name, (modifiers & 1) != 0, this);
            else
                main->newChannelFilterForFolder(
                    guid, name, (modifiers & 1) != 0, this, [this](const shared::ChannelFilter& filter) {
                        // The filter list is refilled before the filter is applied, because
                        // applying it makes the combo box look up the filter's position.
                        if (IMainFrameWorkspace* center = IMainFrameWorkspace::controlCenter())
                            center->refillChannelFilters();
                        applyChannelFilter(filter, false);
                    });
            return true;
        }
        case kCmdNewFolder:
            if (!createFolder()) frameSettings::beep();
            return true;
        default:
            return CAppTreeCtrl::onCommand(id);
    }
}

// Chooses a parent and a preceding sibling from the selection, creates the folder in the shared
// folders, saves it, and only then adds the tree item. With nothing selected, or the root, the
// folder goes last at the top level.
QTreeWidgetItem* CControlCenterMyChannelsWnd::createFolder(const QPoint* pointer) {
    QTreeWidgetItem* rootItem = topLevelItem(0);
    shared::ChannelFolders* folders = source_->folders();
    if (!rootItem || !folders) return nullptr;
    QTreeWidgetItem* selected = currentItem();
    QTreeWidgetItem* parent = rootItem;
    QTreeWidgetItem* after = manager_.lastFolderChild(rootItem, nullptr);
    if (selected && manager_.getChannelItemInfo(selected) && selected->parent()) {
        parent = selected->parent();
        after = manager_.lastFolderChild(parent, nullptr);
    } else if (selected && selected != rootItem && manager_.getFolderItemInfo(selected)) {
        // A caller without a pointer position gets the cursor's place at this moment.
        const QPoint at = pointer ? *pointer : viewport()->mapFromGlobal(QCursor::pos());
        QTreeWidgetItem* under = nullptr;
        bool upper = false;
        // Only the icon of the selected folder itself means beside it; anywhere else means inside
        // it. hitTest must come first in the condition, since it fills under.
        if (hitTest(at, &under, &upper) == Hit::Icon && under == selected) {
            parent = selected->parent();
            const int index = parent->indexOfChild(selected);
            after = upper ? (index > 0 ? parent->child(index - 1) : nullptr) : selected;
        } else {
            parent = selected;
            after = manager_.lastFolderChild(selected, nullptr);
        }
    }
    const auto* parentInfo = manager_.getFolderItemInfo(parent);
    // The tree thinks in terms of the sibling before, the folder list in terms of the sibling
    // after. With children A, B, C, after A gives before B, no after gives A, and after C leaves
    // before null.
    tools::ChannelFolderNode* before = nullptr;
    {
        const auto& children = parentInfo->folder->getChildren();
        if (!after) {
            before = children.empty() ? nullptr : children.front();
        } else {
            auto it = std::find(children.begin(), children.end(), manager_.getFolderItemInfo(after)->folder);
            if (it != children.end() && ++it != children.end()) before = *it;
        }
    }
    tools::ChannelFolderNode* folder = nullptr;
    {
        // The lock covers just the change to the shared folders and is released before saving and
        // before the tree is touched.
        CThreadSafetyExLock guard(&folders->getLock());
        folder = folders->createFolder(parentInfo->folder, kNewFolderName, before);
    }
    source_->saveFolders();
    QTreeWidgetItem* item = manager_.insertFolderItem(folder, parent, after);
    setCurrentItem(item);
    scrollToItem(item);
    // Must be set before editing starts, because onEndLabelEdit compares against it to tell a new
    // folder from a renamed one.
    newFolderItem_ = item;
    // In a hidden pane no editor opens, and the folder keeps its default name.
    if (isVisible()) editItem(item);
    return item;
}

// Null text means the edit was cancelled. For a folder just created, that or an unchanged name
// removes the folder again; for other items the label simply stays as it was.
bool CControlCenterMyChannelsWnd::onEndLabelEdit(QTreeWidgetItem* item, const std::string* text) {
    if (!text || *text == kNewFolderName) {
        if (item && item == newFolderItem_)
            if (const auto* info = manager_.getFolderItemInfo(item)) {
                // Cleared before the deletion, so that no call made during it can find a pointer
                // to a vanishing item.
                newFolderItem_ = nullptr;
                manager_.deleteFolderItem(info->folder);
            }
        newFolderItem_ = nullptr;
        // This path does not reach the manager's onEndLabelEdit, so its pending updates are
        // processed here.
        manager_.processPendingUpdates();
        return false;
    }
    newFolderItem_ = nullptr;
    const bool folder = manager_.getFolderItemInfo(item) != nullptr;
    const bool taken = manager_.onEndLabelEdit(item, text);
    // A renamed folder may sort elsewhere. The reload is posted rather than called, so the tree is
    // not rebuilt while the view is still finishing this edit.
    if (taken && folder && globalOptions().basic().getSortMyChannelsFolders())
        uiLib::MessageBus::instance().post(handle_, kReloadMsg);
    return taken;
}
