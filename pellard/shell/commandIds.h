#pragma once
// Commands that cross an area: the Control Center's panes, the channel
// window, the notifications and the keys all send these to the main window,
// which runs them on the current object. The numbers are the menus' and the
// hot keys' own; a window's private commands stay in its class.

#include <cstdint>

inline constexpr uint32_t kCmdOpen = 32845;
inline constexpr uint32_t kCmdShowSummary = 32858;
inline constexpr uint32_t kCmdProperties = 32827;
inline constexpr uint32_t kCmdUpdateNow = 32828;
