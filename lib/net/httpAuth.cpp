/*
 * Turns a set of credentials into a header value and moves it to and from configuration keys.
 * Loading reads the scheme name first, builds the object for it and lets that object read its own
 * keys; saving writes the name and then the object's details. Both directions join the same prefix
 * to the key names, so credentials must be read with the prefix they were saved under.
 */
#include "net/httpAuth.h"

#include "config/store.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "net/base64.h"
#include "net/istring.h"

#include <ostream>

namespace net {

using internal::istring;

HttpAuth::~HttpAuth() = default;

// The name written here is "Basic", which load accepts because it ignores letter case.
void HttpAuth::save(config::StoreSection& section, const std::string& prefix) const {
    section.setVal(prefix + "Type", schemeName());
    saveDetails(section, prefix);
}

void HttpAuth::saveToStore(config::Store& store, std::string_view sectionName, const std::string& prefix) const {
    config::WriteLockedStoreSection section(store, sectionName);
    save(*section.get(), prefix);
}

void HttpAuth::dump(std::ostream& out) const {
    out << "[" << schemeName() << ":";
    writeSummary(out);
    out << "]";
}

std::unique_ptr<HttpAuth> HttpAuth::load(const config::StoreSection* section, const std::string& prefix) {
    // With prefix "ProxyAuth" the key read is "ProxyAuthType".
    const std::string type = config::getStringOr(section, prefix + "Type", false, std::string());
    if (type.empty()) return nullptr;
    if (misc::compareNoCaseStr(type, "BASIC") != 0) throw RuntimeError(istring(11503).format(type));
    auto auth = std::make_unique<HttpBasicAuth>();
    auth->loadDetails(section, prefix);
    return auth;
}

HttpBasicAuth::HttpBasicAuth(std::string userName, std::string password)
    : userName_(std::move(userName)), password_(std::move(password)) {}

HttpBasicAuth::~HttpBasicAuth() = default;

std::string HttpBasicAuth::authorizationValue() const {
    // One non-empty part is enough to send a header: user "a" without a password encodes "a:" and
    // gives "Basic YTo=".
    if (userName_.empty() && password_.empty()) return std::string();
    return std::string(schemeName()) + " " + base64Encode(userName_ + ":" + password_);
}

std::unique_ptr<HttpAuth> HttpBasicAuth::clone() const { return std::make_unique<HttpBasicAuth>(*this); }

void HttpBasicAuth::loadDetails(const config::StoreSection* section, const std::string& prefix) {
    userName_ = config::getSecureStringOr(section, prefix + "UserName", std::string());
    password_ = config::getSecureStringOr(section, prefix + "Password", std::string());
}

void HttpBasicAuth::saveDetails(config::StoreSection& section, const std::string& prefix) const {
    section.setSecureString(prefix + "UserName", userName_);
    section.setSecureString(prefix + "Password", password_);
}

// The placeholder appears for an empty password too, so the text does not tell whether one is set.
void HttpBasicAuth::writeSummary(std::ostream& out) const { out << userName_ << ":" << misc::unknownValueText(); }

std::unique_ptr<HttpAuth> loadProxyAuth(config::Store& store) {
    // The lock lasts until the credentials have been built.
    config::ReadLockedStoreSection section(store, kGlobalOptionsSection);
    return HttpAuth::load(section.get(), kProxyAuthPrefix);
}

std::ostream& operator<<(std::ostream& out, const HttpAuth& auth) {
    auth.dump(out);
    return out;
}

}  // namespace net
