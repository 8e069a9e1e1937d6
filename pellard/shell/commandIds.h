#pragma once
// Commands that cross an area: the Control Center's panes, the channel
// window, the notifications, the keys and the menus of the main window all
// name these, and the main window runs them on the current object. The
// numbers are the menus' and the hot keys' own; a window's private commands
// stay in its class.

#include <cstdint>

inline constexpr uint32_t kCmdOpen = 32845;
inline constexpr uint32_t kCmdShowSummary = 32858;
inline constexpr uint32_t kCmdProperties = 32827;
inline constexpr uint32_t kCmdUpdateNow = 32828;
inline constexpr uint32_t kCmdNewChannel = 32847;
inline constexpr uint32_t kCmdShowLastFeed = 32888;
inline constexpr uint32_t kCmdChannelFilters = 32962;
inline constexpr uint32_t kCmdMarkAllAsRead = 32970;
inline constexpr uint32_t kCmdNewSearchAgent = 33045;
inline constexpr uint32_t kCmdDelete = 33048;
inline constexpr uint32_t kCmdAddFromClipboard = 33084;
inline constexpr uint32_t kCmdAddToFavorites = 33188;
inline constexpr uint32_t kCmdRemoveFromFavorites = 33189;
