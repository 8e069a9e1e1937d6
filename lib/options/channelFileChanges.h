#pragma once
// The channel files that the one-time conversions change during one load
// of the global options: each is read at its first use (the listing's test
// for a deleted channel included), kept open for the later conversions and
// written once when the outermost scope ends, unless the file already holds
// exactly what would be written.

#include "config/iniFileStore.h"
#include "options/globalOptions.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace options {

// Each file as a store of its own, by path.
class GlobalOptions::ChannelFileChanges {
public:
    // The file's store, read from disk at the first call for its path.
    config::IniFileStore& open(const tools::FilePath& path);
    // The same, for a conversion: the file is written by saveAll.
    config::IniFileStore& change(const tools::FilePath& path);
    // The "*.channel" files of the folder whose channel is not deleted
    // ("IsDeleted" of "State"), each tested on its store from open: a
    // conversion that then changes it reads it no second time.
    std::vector<tools::FilePath> list(const tools::DirPath& folder);
    // Writes every file a conversion changed, with a forced save as a
    // conversion of its own would have, except a file that already holds
    // those very bytes: writing it again would change nothing but its time
    // stamp, and cost a flush and a rename per file. A file that cannot be
    // written keeps none of the others from being written; the first failure
    // is raised once all have been tried.
    void saveAll();

private:
    struct File {
        std::unique_ptr<config::IniFileStore> store;
        bool changed = false;
    };
    std::map<std::string, File> files_;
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
