// The main frame's menus: built once, and prepared each time a popup
// opens, so that the items name what they act on and the lists (the
// favourite channels, the languages, the user tools) are current.

#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/frame/frameItemServices.h"
#include "pellard/frame/mainFrameCommands.h"
#include "pellard/panes/searchWindows.h"

#include "channels/channel.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "i18n/language.h"
#include "i18n/languagePacks.h"
#include "misc/stringHelpers.h"
#include "options/globalOptions.h"
#include "pellard/shell/commandIds.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/commandActions.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/displayNames.h"
#include "uiLib/istring.h"
#include "uiLib/userTool.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <cctype>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

MessageGroup languagePacksGroup("FindLanguagePacks", "the interface language packs the menu finds");

using uiLib::internal::istring;

// Zero is also what idOf gives for an item without an id, so no real command can have this number.
constexpr uint32_t kSeparator = 0;
// These ids mark places in a menu rather than plain commands. createMenus gives the item at each
// place the number as its object name, and prepareMenu finds it again through findItem.
constexpr uint32_t kHookPlaceholder = 32966, kLanguageItem = 33129, kToolBarList = 32771, kSearchAgentsItem = 33050;
constexpr uint32_t kFavoriteCommand = 32926, kLanguageFirst = 33130;
// The pack limit leaves out English, which is added after the packs. A full language list
// therefore has 19 + 1 = 20 items, with the commands 33130 to 33149.
constexpr size_t kMaxLanguagePacks = 19, kMaxFavoritesShown = 5;
// The name of the dynamic property that marks items added by prepareMenu. Its value is the kind of
// list ("favorite", "hook", "tool"), so one list can be cleared without touching the others.
constexpr const char* kGenerated = "generated";

// One top-level menu as createMenus reads it: a title with its accelerator mark, and the item ids
// in the order they are shown.
struct MenuSpec {
    const char* title;
    std::vector<uint32_t> items;  // 0: a separator
};

// Menu 128. The sub-menus (tool bars, language, matching search agents)
// and the generated lists are added where their placeholders stand.
const MenuSpec kMainMenu[] = {
    {"&File", {kCmdNewChannel, kCmdOpen, kCmdOpenNextChannel, 32964, 0, 33052, 0, 33159, 33160, 0, 32993, 32994, 0, 57607, 57609, 57606, 0, 57665}},
    {"&Edit", {kCmdDelete, 33067, 33068, 0, kCmdMarkChannelAllAsRead, kCmdMarkAllAsRead, 0, kHookPlaceholder, kCmdProperties}},
    {"&View",
     {kCmdViewMyChannels, kCmdViewMySearches, 32832, 0, kCmdViewWorkspaceBar, kCmdViewOutputBar, kCmdViewTasksPane, 32806, 0, 32833, 32834, 0, 32816, 59393, 0, kToolBarList, 32997, 0,
      kLanguageItem}},
    {"&Channel", {kCmdUpdateNow, kCmdUpdateAll, kCmdShowLastFeed, 32979, 0, kCmdChannelPacks, kCmdCleanUpChannels}},
    {"F&avorites", {kCmdAddToFavorites, kCmdRemoveFromFavorites, kCmdOrganizeFavorites}},
    {"&Search", {kCmdFind, kCmdFindNow, kCmdNewSearchAgent, kCmdFindChannel, 0, kSearchAgentsItem}},
    {"&Tools", {kCmdOptions, 0, kCmdChannelFilters, kCmdChannelReports, kCmdWorkpads, 0, 32999, 0, kCmdOrganizeUserTools, 33179}},
    {"&Workpad", {kCmdAddFromClipboard}},
    {"&Window", {57650, 57651, 57649, 32848, 0, 32823}},
    {"&Help", {57667, 0, 32889, 32891, 32951, 33192, 32955, 32998, 0, 33163, 0, 57664}},
};

// The item's data comes first, as the generated items carry their command there. Otherwise the
// object name is read as a number: "32771" gives 32771, while an empty or non-numeric name fails
// the conversion and gives 0.
uint32_t idOf(const QAction* a) {
    if (a->data().isValid()) return a->data().toUInt();
    bool ok = false;
    const uint32_t id = a->objectName().toUInt(&ok);
    return ok ? id : 0;
}

// Looks at the popup's own items only, not into its sub-menus, and returns the first match. The
// null result is how prepareMenu learns that a popup has no such item.
QAction* findItem(QMenu* menu, uint32_t id) {
    for (QAction* a : menu->actions())
        if (idOf(a) == id) return a;
    return nullptr;
}

// Takes out what an earlier opening added for one kind of list. An item without the property reads
// as an empty string and so matches no kind.
void removeGenerated(QMenu* menu, const char* kind) {
    // actions() returns a list by value, so removing items from the menu does not disturb this
    // loop.
    for (QAction* a : menu->actions())
        if (a->property(kGenerated).toString() == QLatin1String(kind)) {
            // The item leaves the menu at once, so code that reads the menu next no longer sees
            // it. The object itself is deleted later from the event loop, not in the middle of the
            // signal being handled.
            menu->removeAction(a);
            // A sub-menu's item is the sub-menu's own: the sub-menu goes.
            if (QMenu* sub = a->menu())
                sub->deleteLater();
            else
                a->deleteLater();
        }
}

// The accelerator letters the popup's items already use.
std::set<char> usedAccelerators(QMenu* menu) {
    std::set<char> used;
    for (QAction* a : menu->actions()) {
        const std::string text = a->text().toStdString();
        // Writing the bound as i + 1 < size keeps text[i + 1] inside the string, and an empty text
        // runs no pass. A lone ampersand at the end is ignored.
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '&') continue;
            // A doubled ampersand is a literal one, so both characters are skipped. In "A && B&c"
            // the pair is passed over and the later mark gives 'C'.
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            // Letters are kept in upper case, so "&f" and "&F" count as the same accelerator. The
            // cast to unsigned char is needed because toupper is undefined for negative values,
            // which the bytes of UTF-8 text can be where char is signed.
            used.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))));
            break;
        }
    }
    return used;
}

// Works on a copy, so the caller's text stays as it was. Callers pass the same set for item after
// item of one popup, so that the letters are shared out over the whole popup.
std::string menuCaption(const std::string& text, std::set<char>& used) {
    std::string caption = text;
    autoAssignMenuAccelerator(caption, used);
    return caption;
}

}  // namespace

// Builds each menu of the table in order. Ordinary ids become shared actions from actions_, while
// the special ids become a sub-menu or separator named with the id, to be filled or moved around
// by prepareMenu.
void CMainFrame::createMenus() {
    for (const MenuSpec& spec : kMainMenu) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(spec.title));
        // Prepared first, then the items' states are asked for.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { prepareMenu(menu); });
        for (uint32_t id : spec.items) {
            if (id == kSeparator) {
                menu->addSeparator();
                continue;
            }
            if (id == kToolBarList) {
                QMenu* bars = menu->addMenu(QStringLiteral("T&oolbars"));
                // The name goes on the sub-menu's menuAction, since that is the object the
                // parent's actions() lists and idOf examines.
                bars->menuAction()->setObjectName(QString::number(kToolBarList));
                for (uint32_t bar : {32838u, 32839u, 33063u, 33020u, 33098u})
                    bars->addAction(actions_->action(bar, CommandHandlers::menuTextOf(bar)));
                bars->addSeparator();
                // The action and its text come from different ids here: the action is that of
                // kCmdLockToolBarsOption, the text is the one kept under 33118.
                bars->addAction(actions_->action(kCmdLockToolBarsOption, CommandHandlers::menuTextOf(33118)));
                actions_->attachMenu(bars);
                continue;
            }
            if (id == kLanguageItem) {
                // The sub-menu stays empty here. prepareMenu fills it when the parent popup opens,
                // and connects each language item itself.
                QMenu* languages = menu->addMenu(QString::fromStdString(CommandHandlers::menuTextOf(id)));
                languages->menuAction()->setObjectName(QString::number(kLanguageItem));
                continue;
            }
            if (id == kSearchAgentsItem) {
                QMenu* agents = menu->addMenu(QStringLiteral("Search a&gents"));
                agents->menuAction()->setObjectName(QString::number(kSearchAgentsItem));
                agents->addAction(actions_->action(33049, CommandHandlers::menuTextOf(33049)));
                actions_->attachMenu(agents);
                continue;
            }
            if (id == kHookPlaceholder) {
                // Where the commands of the channel's hooks go.
                QAction* placeholder = menu->addSeparator();
                // The name turns an otherwise anonymous separator into something findItem can
                // find; without it the hook sub-menus would have no place to go.
                placeholder->setObjectName(QString::number(kHookPlaceholder));
                continue;
            }
            menu->addAction(actions_->action(id, CommandHandlers::menuTextOf(id)));
        }
        // Has to stay behind the connect above, because Qt calls the slots of a signal in the
        // order they were connected.
        actions_->attachMenu(menu);
    }
    // The title is known only at run time, so this text cannot come from the table and is set once
    // the menus are built.
    QAction* about = actions_->action(kCmdAbout);
    about->setText(QStringLiteral("&About %1...").arg(QString::fromStdString(title_)));
    about->setStatusTip(QStringLiteral("Show information about %1").arg(QString::fromStdString(title_)));
    actions_->action(kCmdAddFromClipboard)->setStatusTip(QStringLiteral("Add a URL to the workpad from the clipboard"));
    actions_->action(kCmdPrintSetup)->setStatusTip(QStringLiteral("Change the printer and printing options"));
}

// Serves every popup with the same code: each block first looks for its own item and does nothing
// when the popup lacks it. The result is false only for a null menu, not when there was nothing to
// prepare.
bool CMainFrame::prepareMenu(QMenu* menu) {
    if (!menu) return false;
    const FrameSelection current = currentObject();
    // -1 stands for a hidden workspace. Tabs 0 to 2 choose the strings 20676 to 20678, so tab 2
    // gives 20678; a hidden workspace or another tab gives 20679.
    const int shownTab = workspace_->isVisible() ? (workspace_state_ ? workspace_state_->shownTab() : 0) : -1;
    if (QAction* open = findItem(menu, kCmdOpen))
        open->setText(QString::fromStdString(istring(shownTab >= 0 && shownTab <= 2 ? 20676 + shownTab : 20679)));
    if (QAction* rename = findItem(menu, 33067))
        rename->setText(QString::fromStdString(istring(current.kind == SelectionKind::Channel  ? 20680
                                                       : current.kind == SelectionKind::Folder ? 20681
                                                                                               : 20682)));
    if (QAction* del = findItem(menu, kCmdDelete)) {
        // 20686 is the text for a selection that is none of the three kinds tested below,
        // including no selection.
        int32_t text = 20686;
        if (current.kind == SelectionKind::Channel) text = 20683;
        if (current.kind == SelectionKind::Folder) text = 20684;
        if (current.kind == SelectionKind::SearchAgent) text = 20685;
        del->setText(QString::fromStdString(istring(text)));
    }
    options::GlobalOptions* globalOptions = services_.options ? services_.options : &options::GlobalOptions::instance();

    // The favourite channels, after "Organize favorites...".
    if (findItem(menu, kCmdOrganizeFavorites)) {
        // Must come before usedAccelerators, or the letters of the previous opening's favourites
        // would still count as taken.
        removeGenerated(menu, "favorite");
        // Channels are collected first, so that the separator is added only if there is something
        // to put under it. The limit counts channels found, not GUIDs read: with eight favourites
        // of which the second is gone, the first, third, fourth, fifth and sixth are shown.
        std::vector<channels::Channel*> found;
        if (channels::ChannelManager* manager = channelManager())
            for (const std::string& guid : globalOptions->channelFavorites().getFavorites()) {
                if (found.size() >= kMaxFavoritesShown) break;
                // A favourite whose channel is gone takes no place.
                if (channels::Channel* channel = manager->findChannelByGuid(guid)) found.push_back(channel);
            }
        if (!found.empty()) {
            std::set<char> used = usedAccelerators(menu);
            QAction* separator = menu->addSeparator();
            separator->setProperty(kGenerated, QStringLiteral("favorite"));
            for (channels::Channel* channel : found) {
                std::string name = channel->getDisplayName(tools::DisplayNameMode::singleLine, false, -1).text();
                if (name.empty()) name = channel->getFeedUrl().toString();
                if (name.empty()) name = "???";
                // Escaping comes first, so that an ampersand in the name is not read as an
                // accelerator mark. The other way round, the mark just assigned would be escaped
                // too.
                QAction* item = menu->addAction(QString::fromStdString(menuCaption(escapeMenuAmpersands(name), used)));
                item->setData(kFavoriteCommand);
                item->setProperty(kGenerated, QStringLiteral("favorite"));
                // All favourites share one command id, so the channel has to be handed to
                // handlers_ before the command is routed.
                connect(item, &QAction::triggered, this, [this, channel] {
                    handlers_->setClickedFavorite(channel);
                    router_.route(kFavoriteCommand);
                });
            }
        }
    }

    // The search agents that matched the current channel: the one selected
    // in My Channels, else the one whose window is in front (the person
    // reading it may have My Searches or a folder showing in the bar).
    if (QAction* agents = findItem(menu, kSearchAgentsItem)) {
        // The channel stays null when neither selection is a channel, and the sub-menu is still
        // prepared with that null.
        channels::Channel* channel = current.kind == SelectionKind::Channel ? current.channel : nullptr;
        if (!channel) {
            const FrameSelection front = activeChildSelection();
            if (front.kind == SelectionKind::Channel) channel = front.channel;
        }
        ::prepareMatchingSearchAgentsMenu(*this, menu, agents, channel);
    }

    // Exactly one of Add to and Remove from favorites.
    if (QAction* add = findItem(menu, kCmdAddToFavorites)) {
        // For a folder, a search agent or no selection this is false, so Add to is shown and
        // Remove from is hidden.
        const bool favorite = current.kind == SelectionKind::Channel && current.channel &&
                              globalOptions->channelFavorites().isFavorite(current.channel->getChannelGuid());
        add->setVisible(!favorite);
        if (QAction* remove = findItem(menu, kCmdRemoveFromFavorites)) remove->setVisible(favorite);
    }

    // The installed language packs, English last.
    if (QAction* language = findItem(menu, kLanguageItem)) {
        // The map is ordered by language id, so the list is too. When there are more than 19
        // packs, those with the last ids are left out.
        const std::map<std::string, std::string> packs = i18n::languagePackList();
        XLOG(languagePacksGroup) << "Language packs found: " << packs.size() << std::endl;
        for (const auto& [id, name] : packs) XLOG(languagePacksGroup) << "- " << id << ": " << name << std::endl;
        language->setVisible(!packs.empty());
        if (QMenu* list = language->menu(); list && !packs.empty()) {
            // The items belong to this sub-menu alone, so clear() can drop them all and they need
            // no generated mark.
            list->clear();
            // A reference to the map kept by handlers_, so the pairing of command and language
            // outlasts this call. It must be emptied along with the list, as the next command
            // number is taken from its size.
            std::map<uint32_t, std::string>& map = handlers_->languageMap();
            map.clear();
            std::set<char> used;
            const std::string currentId = i18n::getLanguageId();
            auto add = [&](const std::string& id, const std::string& name) {
                // Worked out before the entry is inserted: the first language gets 33130 + 0, the
                // second 33131. A command therefore names a language only until the list is built
                // again.
                const uint32_t command = kLanguageFirst + static_cast<uint32_t>(map.size());
                map[command] = id;
                QAction* item = list->addAction(QString::fromStdString(menuCaption(escapeMenuAmpersands(name), used)));
                item->setData(command);
                item->setCheckable(true);
                item->setChecked(misc::compareNoCaseStr(id, currentId) == 0);
                connect(item, &QAction::triggered, this, [this, command] { runCommand(command); });
            };
            for (const auto& [id, name] : packs) {
                if (map.size() >= kMaxLanguagePacks) break;
                add(id, name);
            }
            add("eng", "English");
        }
    }

    // The commands of the current channel's hooks, a sub-menu per hook
    // after the placeholder, which stays as their separator when there are
    // any.
    if (QAction* hooks = findItem(menu, kHookPlaceholder)) {
        // Clearing is done before the channel is looked at, so the sub-menus and commands of the
        // last channel also go when no channel is selected now.
        removeGenerated(menu, "hook");
        std::map<uint32_t, CommandHandlers::HookCommand>& commands = handlers_->hookCommands();
        commands.clear();
        channels::ChannelManager* manager = channelManager();
        // The manager is asked about the pointer before this block reaches through it for the
        // settings.
        if (current.kind == SelectionKind::Channel && current.channel && manager &&
            manager->isValidChannel(current.channel)) {
            const QList<QAction*> items = menu->actions();
            const qsizetype at = items.indexOf(hooks);
            // The item behind the placeholder is looked up after the old sub-menus are gone, so it
            // cannot be one of them. Inserting each sub-menu before this same item keeps the hooks
            // in list order; with null, when the placeholder is last, they are appended.
            QAction* before = at + 1 < items.size() ? items[at + 1] : nullptr;
            channels::ChannelSettings& settings = current.channel->getSettings();
            // The settings' lock is held in shared mode for the whole walk over the hook list.
            CThreadSafetyExSharedLock guard(&settings.getLock());
            for (const std::unique_ptr<channels::ChannelHook>& hook : settings.getHookList()) {
                if (!hook) continue;
                const channels::ChannelHookCommandDefinitionList definitions = hook->getCommandDefinitions();
                // A hook without commands gets no sub-menu, so an empty one never shows.
                if (definitions.empty()) continue;
                auto* sub = new QMenu(QString::fromStdString(escapeMenuAmpersands(hook->getDisplayName(false))), menu);
                for (const channels::ChannelHookCommandDefinition& definition : definitions) {
                    // Numbers run on from hook to hook. If the first hook has two commands they
                    // get kHookCommandFirst + 0 and + 1, and the next hook starts at + 2.
                    const uint32_t id = CommandHandlers::kHookCommandFirst + static_cast<uint32_t>(commands.size());
                    commands[id] = {current.channel, hook.get(), definition.name};
                    QAction* item = sub->addAction(QString::fromStdString(definition.displayName));
                    item->setData(id);
                    connect(item, &QAction::triggered, this, [this, id] { runCommand(id); });
                }
                // The mark goes on the menuAction, where removeGenerated looks for it before
                // deleting the sub-menu behind it.
                sub->menuAction()->setProperty(kGenerated, QStringLiteral("hook"));
                menu->insertMenu(before, sub);
            }
        }
        hooks->setVisible(!commands.empty());
    }

    // The user tools before "Organize user tools...": the branding's, then
    // the program's own search tool and the user's, each group ended by a
    // separator.
    if (QAction* organize = findItem(menu, kCmdOrganizeUserTools)) {
        removeGenerated(menu, "tool");
        // Taken once, after the old tools are removed, and used by both groups, so the second
        // group also sees the letters given out in the first.
        std::set<char> used = usedAccelerators(menu);
        auto addGroup = [&](const std::vector<const uiLib::UserTool*>& tools) {
            // An empty group adds no separator either, so a missing branding group leaves no stray
            // line at the top.
            if (tools.empty()) return;
            for (const uiLib::UserTool* tool : tools) {
                const std::string text = userToolMenuLabel(tool->getMenuText(), tool->getName());
                auto* item = new QAction(QString::fromStdString(menuCaption(text, used)), menu);
                item->setData(static_cast<uint32_t>(kCmdUserTool));
                item->setProperty(kGenerated, QStringLiteral("tool"));
                connect(item, &QAction::triggered, this, [this, tool] {
                    // The tools share one command, so the clicked tool must be set before the
                    // command runs.
                    handlers_->setClickedUserTool(tool);
                    runCommand(kCmdUserTool);
                });
                // Each item goes directly before the organiser, so the tools keep the order of
                // their list and the separator added afterwards closes the group.
                menu->insertAction(organize, item);
            }
            QAction* separator = menu->insertSeparator(organize);
            separator->setProperty(kGenerated, QStringLiteral("tool"));
        };
        addGroup({handlers_->brandingTools().begin(), handlers_->brandingTools().end()});
        // The search tool is in this group from the start, so the group is never empty and its
        // separator is always there.
        std::vector<const uiLib::UserTool*> own = {&handlers_->searchTool()};
        own.insert(own.end(), handlers_->userTools().begin(), handlers_->userTools().end());
        addGroup(own);
    }
    // A "Send to" menu (a channel window's or its item list's): the fixed
    // actions first, the organiser last. The send-to tools themselves come
    // with their organiser.
    QAction* sendTo = findItem(menu, AppMdiArea::kSendToPlaceholder);
    if (!sendTo) sendTo = findItem(menu, 33182);
    if (sendTo) {
        // Which of the two placeholders was found tells where the menu was opened from: 33182 sets
        // the flag, the other clears it.
        sendToFromItemView_ = idOf(sendTo) == 33182;
        // Remembered before anything is inserted. Putting every fixed action before this one item
        // lands them at the top in the order listed.
        QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        // They act on the active window's item (or page): the window
        // carries them out.
        const auto runInActiveWindow = [this](uint32_t id) {
            // The active child window is tried first. If there is none, or it does not take the
            // command, the router gets it, and a beep tells that nobody did.
            auto* area = qobject_cast<AppMdiArea*>(mdi_);
            if (CAppMdiChildWnd* child = area ? area->activeChild() : nullptr; child && child->onCommand(id)) return;
            if (!router_.route(id)) frameSettings::beep();
        };
        for (const auto& [id, text] :
             {std::pair<uint32_t, int32_t>{kCmdSendToCopyUrl, 21050}, {kCmdSendToCopyText, 21051}, {kCmdSendToEmail, 21052}, {kCmdSendToWorkpad, 21053}}) {
            auto* item = new QAction(QString::fromStdString(istring(text)), menu);
            item->setData(id);
            connect(item, &QAction::triggered, this, [runInActiveWindow, id] { runInActiveWindow(id); });
            menu->insertAction(first, item);
        }
        // The downloaded send-to tools, where the placeholder stood.
        std::vector<std::pair<std::string, std::string>> tools;
        {
            // Names and labels are copied while the lock is held, so the menu items built later
            // keep strings and do not use the tool pointers after the lock is released.
            std::shared_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
            for (const uiLib::UserTool* tool : getDownloadedSendToTools())
                if (tool) tools.emplace_back(tool->getName(), userToolMenuLabel(tool->getMenuText(), tool->getName()));
        }
        if (!tools.empty()) {
            QAction* separator = menu->insertSeparator(sendTo);
            separator->setProperty(kGenerated, QStringLiteral("sendTo"));
            for (const auto& [name, text] : tools) {
                auto* item = new QAction(QString::fromStdString(text), menu);
                item->setData(33178u);
                // The menu's owner runs the command on its item.
                connect(item, &QAction::triggered, this, [runInActiveWindow, name = name] {
                    // 33178 is the same for each of these tools, so the name must be chosen before
                    // the command runs.
                    frame::chooseSendToTool(name);
                    runInActiveWindow(33178u);
                });
                menu->insertAction(sendTo, item);
            }
        }
        menu->addSeparator();
        QAction* organize = menu->addAction(QString::fromStdString(istring(21054)));
        organize->setData(33179u);
        connect(organize, &QAction::triggered, this, [this] { runCommand(33179); });
        // Removed last, because the tools and their separator are inserted relative to it. With
        // the placeholder gone, preparing the same popup again does not find it and so does not
        // add these items twice.
        menu->removeAction(sendTo);
    }
    return true;
}
