/*
 * Runs a list whose items carry raw hook pointers, with ownership tracked beside it: added_ owns
 * the hooks loaded here, while removed_ only notes hooks of the channel that were taken off the
 * list. Adding, deleting and ordering stay inside the widget until the page finishes. To accept,
 * collectHooks comes first, then the channel takes the resulting list, then commitRemovals; to
 * cancel, discardChanges is enough.
 */
#include "pellard/common/channelHooksEditListBox.h"

#include "channels/channelHook.h"
#include "pellard/common/channelHookPropSheet.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/path.h"
#include "uiLib/messageSink.h"
#include "users/systemFolders.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTimer>

namespace {

std::function<std::string(QWidget*)>& chooser() {
    static std::function<std::string(QWidget*)> f;
    return f;
}

// One folder shared by all lists of this type for the whole run; it starts empty and newHook gives
// it a default.
tools::DirPath& rememberedHooksFolder() {
    static tools::DirPath folder;
    return folder;
}

}  // namespace

void ChannelHooksEditListBox::setHookFileChooser(std::function<std::string(QWidget*)> f) { chooser() = std::move(f); }

ChannelHooksEditListBox::ChannelHooksEditListBox(QWidget* host) : CAppEditListBox(host), host_(host) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { postProperties(); });
    // The buttons are children of the host, not of the list, so they are looked up there by id.
    for (auto [id, f] : {std::pair<int32_t, std::function<void()>>{kNew, [this] { newHook(); }},
                         {kDelete, [this] { deleteHook(); }},
                         {kUp, [this] { moveHook(-1); }},
                         {kDown, [this] { moveHook(1); }},
                         {kProperties, [this] { openHookProperties(); }}})
        sheets::onClicked(host_, id, f);
}

ChannelHooksEditListBox::~ChannelHooksEditListBox() = default;

// The pointer travels through the item data as an integer and gives no ownership. A row without an
// item, such as -1 when nothing is selected, yields null.
channels::ChannelHook* ChannelHooksEditListBox::hookAt(int row) const {
    QListWidgetItem* i = item(row);
    return i ? reinterpret_cast<channels::ChannelHook*>(i->data(Qt::UserRole).value<qlonglong>()) : nullptr;
}

void ChannelHooksEditListBox::fillHookList(const channels::ChannelHookList& hooks, const channels::ChannelHook* find,
                                           int* found) {
    clear();
    if (found) *found = -1;
    for (const auto& hook : hooks) {
        const int row = addEntry(hook->getDisplayName(false), reinterpret_cast<intptr_t>(hook.get()));
        item(row)->setFlags(item(row)->flags() & ~Qt::ItemIsEditable);
        if (find && hook.get() == find && found) *found = row;
    }
    updateButtons();
}

// With items A, N, B and only N in added_, the result is A, N, B, where N is moved out of added_
// and A and B are wrapped from their raw pointers. Call it once per handover: a second call would
// no longer find N in added_ and would create another owner for it.
void ChannelHooksEditListBox::collectHooks(channels::ChannelHookList& out) {
    for (int row = 0; row < count(); ++row) {
        channels::ChannelHook* hook = hookAt(row);
        auto it = std::find_if(added_.begin(), added_.end(), [hook](const auto& h) { return h.get() == hook; });
        if (it != added_.end()) {
            out.push_back(std::move(*it));
            added_.erase(it);
        } else {
            // The channel's own list owns it; the new list takes it over.
            out.emplace_back(hook);
        }
    }
}

void ChannelHooksEditListBox::commitRemovals() {
    // The channel destroyed the hooks its new list no longer holds.
    removed_.clear();
    added_.clear();
}

// Destroys the added hooks but leaves their items in place, so the list must be filled again
// before its pointers are used.
void ChannelHooksEditListBox::discardChanges() {
    added_.clear();
    removed_.clear();
}

void ChannelHooksEditListBox::updateButtons() {
    const int row = currentRow();
    const bool selected = row >= 0 && row < count();
    sheets::enable(host_, kProperties, selected);
    sheets::enable(host_, kDelete, selected);
    sheets::enable(host_, kUp, selected && row > 0);
    // With three rows, row 0 allows only Down, row 1 both directions, and row 2 only Up, since 2 +
    // 1 is not below 3.
    sheets::enable(host_, kDown, selected && row + 1 < count());
}

// Opens the modal sheet from the event loop, so the mouse or key handler that asked for it has
// returned before the sheet starts its own loop.
void ChannelHooksEditListBox::postProperties() {
    QTimer::singleShot(0, this, [this] { openHookProperties(); });
}

void ChannelHooksEditListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (currentItem()) postProperties();
        return;
    }
    CAppEditListBox::keyPressEvent(event);
}

void ChannelHooksEditListBox::newHook() {
    std::string path;
    if (chooser()) {
        path = chooser()(this);
    } else {
        if (rememberedHooksFolder().isEmpty())
            rememberedHooksFolder() = tools::DirPath(users::getInstallFolder().str() + "ChannelHooks/");
        OpenFileBrowserDlg browser(sheets::text(25485), this,
                                   sheets::text(25486) + " (*.hook);;" + sheets::text(25409) + " (*)", ".hook",
                                   &rememberedHooksFolder());
        tools::FilePath chosen;
        if (browser.browse(chosen)) path = chosen.str();
    }
    if (path.empty()) return;
    std::unique_ptr<channels::ChannelHook> hook;
    try {
        hook = channels::ChannelHook::create(tools::FilePath(path));
        hook->loadDefinition(tools::FilePath(path));
    } catch (const std::exception& e) {
        sheets::message(sheets::text(25487, e.what()));
        return;
    }
    const int row = addEntry(hook->getDisplayName(false), reinterpret_cast<intptr_t>(hook.get()));
    item(row)->setFlags(item(row)->flags() & ~Qt::ItemIsEditable);
    // Moving the unique_ptr does not move the hook, so the pointer already stored in the item
    // stays valid.
    added_.push_back(std::move(hook));
    setCurrentRow(row);
    postProperties();
}

void ChannelHooksEditListBox::deleteHook() {
    const int row = currentRow();
    channels::ChannelHook* hook = hookAt(row);
    if (!hook) return frameSettings::beep();
    auto it = std::find_if(added_.begin(), added_.end(), [hook](const auto& h) { return h.get() == hook; });
    delete takeItem(row);
    // A hook loaded here is destroyed at once, after its item is gone. A hook of the channel is
    // only noted, because the channel still owns it and keeps it on Cancel.
    if (it != added_.end())
        added_.erase(it);
    else
        removed_.insert(hook);
    updateButtons();
}

void ChannelHooksEditListBox::moveHook(int delta) {
    const int row = currentRow();
    const int to = row + delta;
    if (row < 0 || to < 0 || to >= count()) return frameSettings::beep();
    // The index needs no correction after the removal: moving A down in A, B, C takes it out,
    // leaving B, C, and inserting at 1 gives B, A, C.
    QListWidgetItem* moved = takeItem(row);
    insertItem(to, moved);
    setCurrentRow(to);
    updateButtons();
}

void ChannelHooksEditListBox::openHookProperties() {
    QListWidgetItem* selected = currentItem();
    channels::ChannelHook* hook = hookAt(currentRow());
    if (!selected || !hook) {
        frameSettings::beep();
        return;
    }
    CChannelHookPropSheet sheet(*hook, this);
    // The sheet can rename the hook, so the item's text is refreshed after OK.
    if (sheet.DoModal() == uiLib::IDOK) selected->setText(QString::fromStdString(hook->getDisplayName(false)));
    setFocus();
}
