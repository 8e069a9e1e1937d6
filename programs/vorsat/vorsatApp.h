#pragma once
// The channel maintenance program's start-up: its settings file beside the
// program, the application lock (the program works on channel files only
// while no main program runs, and no main program starts while it does),
// the setting definitions and the users with their channel files. Each
// failure ends the program after one message box.

#include "config/iniFileStore.h"
#include "shared/appLock.h"
#include "tools/path.h"
#include "users/allUsers.h"
#include "vorsatDlg.h"

#include <memory>
#include <string>
#include <vector>

namespace vorsat {

class CVorsatApp {
public:
    // programFile: the program's own path, whose name with ".ini" is the
    // settings file; its folder (the one above, for a bin/ folder) is the
    // install folder.
    CVorsatApp(std::string programFile, tools::DirPath lockDir);

    // False after the message box that says why the program ends.
    bool initInstance();
    // The window, built from what start-up found.
    std::unique_ptr<CVorsatDlg> makeDialog();

    const std::vector<SettingDefinition>& definitions() const { return definitions_; }
    const std::vector<UserChannels>& users() const { return users_; }

private:
    std::string programFile_;
    tools::DirPath lockDir_;
    config::IniFileStore settings_;
    std::unique_ptr<shared::AppLock> lock_;
    std::vector<SettingDefinition> definitions_;
    users::UserProfileSet profiles_;
    std::vector<UserChannels> users_;
};

}  // namespace vorsat
