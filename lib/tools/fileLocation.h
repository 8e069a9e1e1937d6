#pragma once
// Where a file that the program writes or reads lives: a local file
// (LocalFileLocation) or an FTP URL with an account (FtpFileLocation). A
// location is stored in a configuration section as keys named by the
// caller's prefix followed by "_Type", "_Path", "_Url", "_AccountName" and
// "_AccountPassword"; loading makes a location of the stored kind.
//
// The FTP account is stored only in the configuration's enciphered form and
// is never part of a location's display text.

#include "tools/path.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace tools {

class FileLocation {
public:
    enum Type : int32_t { localType = 0, ftpType = 1 };

    virtual ~FileLocation();

    // The location of the stored kind, owned by the caller, or null when
    // the section or prefix + "_Type" is missing or "_Type" is not 0 or 1.
    // Under the store's shared lock.
    static std::unique_ptr<FileLocation> load(config::Store& store, std::string_view section,
                                              const std::string& prefix);
    // Writes prefix + "_Type" and the kind's own keys, under the store's
    // exclusive lock with a save token held; the section is created when
    // missing.
    void save(config::Store& store, std::string_view section, const std::string& prefix) const;
    // Deletes "Ftp_Type", "Ftp_Path", "Ftp_AccountName",
    // "Ftp_AccountPassword" and "Ftp_Url" (missing ones are no error).
    static void deleteFtpKeys(config::Store& store, std::string_view section);

    // The path of a local location; the URL of an FTP location without any
    // account.
    virtual std::string toString() const = 0;
    virtual std::unique_ptr<FileLocation> clone() const = 0;
    virtual Type type() const = 0;

    // The kind's own keys in a section the caller has locked. These bodies
    // live with the configuration store, so they pick the kind by type()
    // rather than through the virtual table.
    void loadFields(const config::StoreSection* section, const std::string& prefix);
    void saveFields(config::StoreSection* section, const std::string& prefix) const;

protected:
    FileLocation() = default;
    FileLocation(const FileLocation&) = default;
    FileLocation& operator=(const FileLocation&) = default;
};

// Writes toString().
std::ostream& operator<<(std::ostream& out, const FileLocation& location);

class LocalFileLocation : public FileLocation {
public:
    LocalFileLocation();
    explicit LocalFileLocation(const FilePath& path);
    LocalFileLocation(const LocalFileLocation& other);
    LocalFileLocation& operator=(const LocalFileLocation& other);
    ~LocalFileLocation() override;

    const FilePath& getPath() const { return path_; }
    void setPath(const FilePath& path) { path_ = path; }
    // The folder macro ("USER-DATA", "USER-LOCALDATA", ...) preferred when
    // the path is written; empty favours none.
    const std::string& getPreferredMacro() const { return preferredMacro_; }
    void setPreferredMacro(const std::string& name) { preferredMacro_ = name; }

    std::string toString() const override;
    std::unique_ptr<FileLocation> clone() const override;
    Type type() const override { return localType; }

    // prefix + "_Path": its folder macro expanded, trailing "\" and "/"
    // removed; written with a registered folder at its start as its macro.
    void loadFields(const config::StoreSection* section, const std::string& prefix);
    void saveFields(config::StoreSection* section, const std::string& prefix) const;

private:
    FilePath path_;
    std::string preferredMacro_;
};

class FtpFileLocation : public FileLocation {
public:
    FtpFileLocation();
    FtpFileLocation(const FtpFileLocation& other);
    FtpFileLocation& operator=(const FtpFileLocation& other);
    ~FtpFileLocation() override;
    // The URL text is kept as it is.
    static FtpFileLocation create(const std::string& url, const std::string& accountName,
                                  const std::string& accountPassword);

    // The URL as text, exactly as set.
    const std::string& getUrl() const { return url_; }
    void setUrl(const std::string& url) { url_ = url; }
    const std::string& getAccountName() const { return accountName_; }
    void setAccountName(const std::string& name) { accountName_ = name; }
    const std::string& getAccountPassword() const { return accountPassword_; }
    void setAccountPassword(const std::string& password) { accountPassword_ = password; }

    // The URL without user information: an account written into the URL
    // itself ("ftp://user:secret@host/") is left out as well.
    std::string toString() const override;
    std::unique_ptr<FileLocation> clone() const override;
    Type type() const override { return ftpType; }

    // prefix + "_Url" (trimmed), then "_AccountName" and "_AccountPassword"
    // in the configuration's enciphered form.
    void loadFields(const config::StoreSection* section, const std::string& prefix);
    void saveFields(config::StoreSection* section, const std::string& prefix) const;

private:
    std::string url_;
    std::string accountName_;
    std::string accountPassword_;
};

// The URL text with the user information of its authority ("user:pw@")
// removed.
std::string urlWithoutUserInfo(std::string_view url);

}  // namespace tools
