#pragma once
// The global options that the frame widgets read when they act (section
// "Global Options" of the user's configuration), with the defaults the
// options keep. Once the program has loaded its global options object it
// hands it in, and the widgets read and change the values it holds: the
// object writes all its keys when it saves, so a change made only in the
// store would be undone at exit. Tests hand in a store of their own.

#include <cstdint>
#include <string>

namespace config {
class Store;
}

namespace options {
class GlobalOptions;
}

namespace frameSettings {

inline constexpr const char* kSection = "Global Options";

// Not owned; null (the default) reads the current profile's user store.
void setStore(config::Store* store);
config::Store* store();
// Not owned; null (the default): values are read from the store alone.
// A store handed in by setStore comes first.
void setOptions(options::GlobalOptions* options);

bool getBool(const std::string& key, bool defaultValue);
int32_t getInt(const std::string& key, int32_t defaultValue);
void setBool(const std::string& key, bool value);

// The keys with their shipped defaults.
inline bool lockMainFrameToolbars() { return getBool("LockMainFrameToolbars", true); }
inline bool enableDockingControlBarKeyboardClose() { return getBool("EnableDockingControlBarKeyboardClose", true); }
inline int32_t navBarMode() { return getInt("NavBarMode", 0); }
inline bool simpleNavbars() { return getBool("SimpleNavbars", false); }
inline bool autoShowMyChannels() { return getBool("AutoShowMyChannels", true); }
inline bool disableAllAnimation() { return getBool("DisableAllAnimation", false); }
inline int32_t dockMode() { return getInt("DockMode", 2); }
inline bool enableXpThemes() { return getBool("EnableXpThemes", true); }

// The beep of refused actions (QApplication::beep unless a test records).
void beep();
void setBeepHook(void (*hook)());

}  // namespace frameSettings
