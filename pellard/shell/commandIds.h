#pragma once
// Commands that cross an area: the Control Center's panes, the channel
// window, the notifications, the keys and the menus of the main window all
// name these, and the main window runs them on the current object. The
// numbers are the menus' and the hot keys' own; a window's private commands
// stay in its class. The widget set's own tables (the tool bars, the
// pictures, the Tasks pane, the middle button's actions, the Send-to
// entries) sit below this header and keep the numbers.

#include <cstdint>

// What the selection of the Control Center or of a window is.
inline constexpr uint32_t kCmdOpen = 32845;
inline constexpr uint32_t kCmdShowSummary = 32858;
inline constexpr uint32_t kCmdProperties = 32827;
inline constexpr uint32_t kCmdUpdateNow = 32828;
inline constexpr uint32_t kCmdShowLastFeed = 32888;
inline constexpr uint32_t kCmdMarkAllAsRead = 32970;
inline constexpr uint32_t kCmdMarkChannelAllAsRead = 32952;
inline constexpr uint32_t kCmdDelete = 33048;
inline constexpr uint32_t kCmdAddToFavorites = 33188;
inline constexpr uint32_t kCmdRemoveFromFavorites = 33189;
inline constexpr uint32_t kCmdOpenInNewWindow = 32880;
inline constexpr uint32_t kCmdMoveUp = 32920;
inline constexpr uint32_t kCmdMoveDown = 32921;

// The main window's menus, tool bars and Tasks pane.
inline constexpr uint32_t kCmdNewChannel = 32847;
inline constexpr uint32_t kCmdOpenNextChannel = 32963;
inline constexpr uint32_t kCmdUpdateAll = 33038;
inline constexpr uint32_t kCmdChannelPacks = 33000;
inline constexpr uint32_t kCmdCleanUpChannels = 33041;
inline constexpr uint32_t kCmdOrganizeFavorites = 32960;
inline constexpr uint32_t kCmdFind = 32976;
inline constexpr uint32_t kCmdFindNow = 32977;
inline constexpr uint32_t kCmdSearchBox = 33065;
inline constexpr uint32_t kCmdNewSearchAgent = 33045;
inline constexpr uint32_t kCmdFindChannel = 33078;
inline constexpr uint32_t kCmdOptions = 32835;
inline constexpr uint32_t kCmdChannelFilters = 32962;
inline constexpr uint32_t kCmdChannelReports = 32968;
inline constexpr uint32_t kCmdWorkpads = 33079;
inline constexpr uint32_t kCmdOrganizeUserTools = 33005;
inline constexpr uint32_t kCmdAddFromClipboard = 33084;
inline constexpr uint32_t kCmdViewMyChannels = 32831;
inline constexpr uint32_t kCmdViewMySearches = 33046;
inline constexpr uint32_t kCmdViewWorkspaceBar = 32803;
inline constexpr uint32_t kCmdViewOutputBar = 32804;
inline constexpr uint32_t kCmdViewTasksPane = 32805;

// A window's Send-to menu.
inline constexpr uint32_t kCmdSendToCopyUrl = 33183;
inline constexpr uint32_t kCmdSendToCopyText = 33184;
inline constexpr uint32_t kCmdSendToEmail = 33185;
inline constexpr uint32_t kCmdSendToWorkpad = 33186;

// The Downloads pane's, which the middle button also runs.
inline constexpr uint32_t kCmdOpenFilesChannel = 33110;
inline constexpr uint32_t kCmdHideDownloadedFile = 33112;
