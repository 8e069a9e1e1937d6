// The configuration side of tools::ExternalCommand: six keys under the
// caller's prefix. The display name is not stored.

#include "config/store.h"
#include "tools/externalCommand.h"

namespace tools {

namespace {

std::string key(const std::string& prefix, const char* word) { return prefix + word; }

}  // namespace

void ExternalCommand::load(const config::StoreSection* section, const std::string& prefix) {
    // Both are path values: a folder macro at their start is expanded.
    command_ = config::getPathOr(section, key(prefix, "Command"), tools::Path()).str();
    showWindow_ = config::getIntOr(section, key(prefix, "ShowWindow"), 0) != 0;
    // DirPath puts the separator at the end of a non-empty folder.
    workingDir_ = DirPath(config::getPathOr(section, key(prefix, "WorkingDir"), tools::Path()));
    int32_t checkType = config::getIntOr(section, key(prefix, "ReturnCodeCheckType"), noCheck);
    returnCodeCheckType_ =
        checkType >= noCheck && checkType <= notEqualTo ? static_cast<ReturnCodeCheckType>(checkType) : noCheck;
    setReturnCodesText(config::getStringOr(section, key(prefix, "ReturnCodes"), false, std::string()));
    timeout_ = config::getIntOr(section, key(prefix, "Timeout"), 0);
}

void ExternalCommand::save(config::StoreSection* section, const std::string& prefix) const {
    if (!section) return;
    // A registered folder at the start is written as its macro, so the
    // setting survives a move of the user's folders.
    section->setPath("USER-DATA", key(prefix, "Command"), Path(command_));
    section->setBool(key(prefix, "ShowWindow"), showWindow_);
    section->setPath("USER-DATA", key(prefix, "WorkingDir"), workingDir_);
    section->setInt(key(prefix, "ReturnCodeCheckType"), returnCodeCheckType_);
    section->setVal(key(prefix, "ReturnCodes"), formatIntList(returnCodes_));
    section->setInt(key(prefix, "Timeout"), timeout_);
}

void ExternalCommand::loadFromSyncSection(config::Store& store, ExternalCommand& command, const std::string& prefix) {
    config::ReadLockedStoreSection locked(store, "Sync");
    command.load(locked.get(), prefix);
}

void ExternalCommand::saveToSyncSection(config::Store& store, const ExternalCommand& command,
                                        const std::string& prefix) {
    config::WriteLockedStoreSection locked(store, "Sync");
    command.save(locked.get(), prefix);
}

}  // namespace tools
