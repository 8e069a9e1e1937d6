#pragma once
// Start with the session: the desktop's autostart entry of the program, a
// file rivno.desktop in the autostart folder of the user's configuration
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), written when the
// option AutoStartApp is on and removed when it is off.

#include <string>

// The entry's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string autoStartFilePath();

// The Exec value that starts the program: the path in double quotes, with
// the characters the desktop entry format reserves escaped.
std::string autoStartExecValue(const std::string& programPath);

// Writes (enable) or removes the entry; programPath empty: the running
// program. Removing an entry that is not there succeeds. Throws
// RuntimeError with the user's message on failure.
void setAutoStart(bool enable, const std::string& programPath = {});
