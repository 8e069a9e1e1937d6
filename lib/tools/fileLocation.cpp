/*
 * Holds a file's place either as a local path or as an FTP URL with an account, and turns it into
 * text for streams. The stream operator writes what toString returns, which for an FTP place has
 * passed through urlWithoutUserInfo. clone copies the whole object, account fields included, and
 * hands the copy to the caller as a base pointer.
 */
#include "tools/fileLocation.h"

#include <ostream>

namespace tools {

FileLocation::~FileLocation() = default;

std::ostream& operator<<(std::ostream& out, const FileLocation& location) { return out << location.toString(); }

LocalFileLocation::LocalFileLocation() = default;
LocalFileLocation::LocalFileLocation(const FilePath& path) : path_(path) {}
LocalFileLocation::LocalFileLocation(const LocalFileLocation& other) = default;
LocalFileLocation& LocalFileLocation::operator=(const LocalFileLocation& other) = default;
LocalFileLocation::~LocalFileLocation() = default;

std::string LocalFileLocation::toString() const { return path_.str(); }

std::unique_ptr<FileLocation> LocalFileLocation::clone() const { return std::make_unique<LocalFileLocation>(*this); }

FtpFileLocation::FtpFileLocation() = default;
FtpFileLocation::FtpFileLocation(const FtpFileLocation& other) = default;
FtpFileLocation& FtpFileLocation::operator=(const FtpFileLocation& other) = default;
FtpFileLocation::~FtpFileLocation() = default;

// Stores the three values unparsed and unchecked, so user information inside the URL stays in url_
// and is cut only when toString builds its text.
FtpFileLocation FtpFileLocation::create(const std::string& url, const std::string& accountName,
                                        const std::string& accountPassword) {
    FtpFileLocation location;
    location.url_ = url;
    location.accountName_ = accountName;
    location.accountPassword_ = accountPassword;
    return location;
}

std::string FtpFileLocation::toString() const { return urlWithoutUserInfo(url_); }

std::unique_ptr<FileLocation> FtpFileLocation::clone() const { return std::make_unique<FtpFileLocation>(*this); }

std::string urlWithoutUserInfo(std::string_view url) {
    // The authority follows "://" (or starts the text of a URL typed
    // without a scheme) and ends at the path, query or fragment; its user
    // information ends at the last "@" in it.
    size_t scheme = url.find("://");
    size_t begin = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = url.size();
    size_t at = url.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string text(url.substr(0, begin));
    text += url.substr(begin + at + 1);
    return text;
}

}  // namespace tools
