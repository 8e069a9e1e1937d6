#pragma once
// The channel files that the one-time conversions change during one load
// of the global options: each is read at its first use, kept open for the
// later conversions and written once when the outermost scope ends.

#include "config/iniFileStore.h"
#include "options/globalOptions.h"

#include <map>
#include <memory>
#include <string>

namespace options {

// Each file as a store of its own, by path.
class GlobalOptions::ChannelFileChanges {
public:
    // The file's store, read from disk at the first call for its path.
    config::IniFileStore& open(const tools::FilePath& path);
    // Writes every file opened, whether or not anything changed in it (as a
    // conversion of its own would have). A file that cannot be written keeps
    // none of the others from being written; the first failure is raised
    // once all have been tried.
    void saveAll();

private:
    std::map<std::string, std::unique_ptr<config::IniFileStore>> files_;
};

// Gathers the conversions' channel-file changes while it lives; a scope
// opened inside another joins it. The outermost scope owns the changes:
// finish writes them (errors reach the caller). A scope left by an
// exception writes them as well, since the key of every step that made
// them is already cleared and reaches config.ini when the load's deferral
// ends during the unwinding.
class GlobalOptions::ChannelFileScope {
public:
    explicit ChannelFileScope(GlobalOptions& owner);
    ~ChannelFileScope();
    ChannelFileScope(const ChannelFileScope&) = delete;
    ChannelFileScope& operator=(const ChannelFileScope&) = delete;
    void finish();

private:
    GlobalOptions& owner_;
    std::unique_ptr<ChannelFileChanges> owned_;
};

}  // namespace options
