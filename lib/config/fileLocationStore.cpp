// The configuration side of tools::FileLocation: prefix + "_Type" and the
// kind's own keys. The account of an FTP location is written only in the
// store's enciphered form.

#include "config/store.h"
#include "tools/fileLocation.h"

namespace tools {

namespace {

// Stores a FileLocation as a type number plus the keys of its kind, each named by the caller's
// prefix, and builds the matching class again from that number. load and save hold the section
// lock while the base loadFields and saveFields switch on type() to reach the subclass's version.
// A new kind therefore needs a branch in load, a case in both switches and its suffixes in
// deleteFtpKeys.
std::string key(const std::string& prefix, const char* suffix) { return prefix + suffix; }

}  // namespace

std::unique_ptr<FileLocation> FileLocation::load(config::Store& store, std::string_view section,
                                                 const std::string& prefix) {
    config::ReadLockedStoreSection locked(store, section);
    if (!locked) return nullptr;
    int32_t type = config::getIntOr(locked.get(), key(prefix, "_Type"), -1);
    std::unique_ptr<FileLocation> location;
    // The object is made first, because loadFields asks it for its type. A number that matches
    // neither kind gives null, and no field is read.
    if (type == localType)
        location = std::make_unique<LocalFileLocation>();
    else if (type == ftpType)
        location = std::make_unique<FtpFileLocation>();
    else
        return nullptr;
    location->loadFields(locked.get(), prefix);
    return location;
}

void FileLocation::save(config::Store& store, std::string_view section, const std::string& prefix) const {
    config::WriteLockedStoreSection locked(store, section);
    locked->setInt(key(prefix, "_Type"), type());
    saveFields(locked.get(), prefix);
}

void FileLocation::deleteFtpKeys(config::Store& store, std::string_view section) {
    config::WriteLockedStoreSection locked(store, section);
    // Works only for the prefix "Ftp", as in "Ftp_Url". The list also has the local kind's
    // "_Path", so the keys go whichever kind was stored.
    for (const char* suffix : {"_Type", "_Path", "_AccountName", "_AccountPassword", "_Url"})
        locked->deleteKey(key("Ftp", suffix));
}

void FileLocation::loadFields(const config::StoreSection* section, const std::string& prefix) {
    switch (type()) {
        // The casts are unchecked and rest on type() naming the object's real class; a case paired
        // with the wrong class would be undefined behaviour.
        case localType:
            static_cast<LocalFileLocation*>(this)->loadFields(section, prefix);
            break;
        case ftpType:
            static_cast<FtpFileLocation*>(this)->loadFields(section, prefix);
            break;
    }
}

void FileLocation::saveFields(config::StoreSection* section, const std::string& prefix) const {
    switch (type()) {
        case localType:
            static_cast<const LocalFileLocation*>(this)->saveFields(section, prefix);
            break;
        case ftpType:
            static_cast<const FtpFileLocation*>(this)->saveFields(section, prefix);
            break;
    }
}

void LocalFileLocation::loadFields(const config::StoreSection* section, const std::string& prefix) {
    // The loop below takes off every trailing separator, not just one, so "logs//" becomes "logs".
    std::string text = config::getPathOr(section, key(prefix, "_Path"), Path()).str();
    // Stored values may come from Windows, where the separator is "\".
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    path_ = FilePath(std::move(text));
}

void LocalFileLocation::saveFields(config::StoreSection* section, const std::string& prefix) const {
    if (!section) return;
    // Without a preferred macro setPath is given null, not an empty name.
    section->setPath(preferredMacro_.empty() ? nullptr : preferredMacro_.c_str(), key(prefix, "_Path"), path_);
}

void FtpFileLocation::loadFields(const config::StoreSection* section, const std::string& prefix) {
    url_ = config::getUrlOr(section, key(prefix, "_Url"));
    // Has to stay paired with setSecureString in saveFields: the account is stored enciphered, so
    // a plain read would return the enciphered text.
    accountName_ = config::getSecureStringOr(section, key(prefix, "_AccountName"), std::string());
    accountPassword_ = config::getSecureStringOr(section, key(prefix, "_AccountPassword"), std::string());
}

void FtpFileLocation::saveFields(config::StoreSection* section, const std::string& prefix) const {
    if (!section) return;
    section->setVal(key(prefix, "_Url"), url_);
    section->setSecureString(key(prefix, "_AccountName"), accountName_);
    section->setSecureString(key(prefix, "_AccountPassword"), accountPassword_);
}

}  // namespace tools
