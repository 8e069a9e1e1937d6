#pragma once
// The global options' environment in a test profile: the user's store, the
// profile's folders below one temporary folder, and the user "joe".

#include "options/globalOptions.h"

#include <string>
#include <vector>

namespace options_test {

// channelFiles is read whenever the options ask for the channel files, so
// a test may fill it later; it must outlive the environment.
inline options::GlobalOptionsEnvironment profileEnvironment(config::Store& store, const std::string& folder,
                                                            const std::vector<tools::FilePath>& channelFiles) {
    options::GlobalOptionsEnvironment env;
    env.userStore = &store;
    env.installDir = tools::DirPath(folder + "/install/");
    env.reportsDir = tools::DirPath(folder + "/reports/");
    env.channelSummaryTemplatesDir = tools::DirPath(folder + "/profile/Channel Summary Templates/");
    env.reportTemplatesDir = tools::DirPath(folder + "/profile/Report Templates/");
    env.userName = "joe";
    env.channelFiles = [&channelFiles] { return channelFiles; };
    return env;
}

}  // namespace options_test
