#pragma once
// Credentials presented to an HTTP server or proxy. They live in a
// configuration section under a caller-chosen key prefix: prefix + "Type"
// (the scheme name), and the scheme's own keys, which hold the account
// only in the store's enciphered form. Descriptions never show a password.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace net {

// The program's proxy credentials: section "Global Options", prefix "ProxyAuth".
inline constexpr const char* kGlobalOptionsSection = "Global Options";
inline constexpr const char* kProxyAuthPrefix = "ProxyAuth";

class HttpAuth {
public:
    HttpAuth() = default;
    virtual ~HttpAuth();

    virtual const char* schemeName() const = 0;
    // The whole value of an Authorization or Proxy-Authorization header;
    // empty when there is nothing to send.
    virtual std::string authorizationValue() const = 0;
    // prefix + "Type" = the scheme name, then the details; on a section the
    // caller has locked.
    virtual void save(config::StoreSection& section, const std::string& prefix) const;
    // Under the store's exclusive lock and a deferred save, so that the
    // store is written once, after the lock is gone.
    virtual void saveToStore(config::Store& store, std::string_view sectionName, const std::string& prefix) const;
    // "[" scheme ":" summary "]".
    virtual void dump(std::ostream& out) const;
    virtual std::unique_ptr<HttpAuth> clone() const = 0;
    // A null section reads as empty values.
    virtual void loadDetails(const config::StoreSection* section, const std::string& prefix) = 0;
    virtual void saveDetails(config::StoreSection& section, const std::string& prefix) const = 0;
    virtual void writeSummary(std::ostream& out) const = 0;

    // None for an empty or missing prefix + "Type"; Basic for "BASIC" in any
    // letter case; any other type throws RuntimeError 11503. A null section
    // gives none.
    static std::unique_ptr<HttpAuth> load(const config::StoreSection* section, const std::string& prefix);

protected:
    HttpAuth(const HttpAuth&) = default;
    HttpAuth& operator=(const HttpAuth&) = default;
};

class HttpBasicAuth : public HttpAuth {
public:
    HttpBasicAuth() = default;
    HttpBasicAuth(std::string userName, std::string password);
    HttpBasicAuth(const HttpBasicAuth& other) = default;
    HttpBasicAuth& operator=(const HttpBasicAuth& other) = default;
    ~HttpBasicAuth() override;

    const char* schemeName() const override { return "Basic"; }
    // "Basic " + Base64 of user ":" password (RFC 7617); empty when both are
    // empty.
    std::string authorizationValue() const override;
    std::unique_ptr<HttpAuth> clone() const override;
    void loadDetails(const config::StoreSection* section, const std::string& prefix) override;
    void saveDetails(config::StoreSection& section, const std::string& prefix) const override;
    // user ":" and the placeholder of a hidden value.
    void writeSummary(std::ostream& out) const override;

    const std::string& userName() const { return userName_; }
    const std::string& password() const { return password_; }
    void setUserName(std::string value) { userName_ = std::move(value); }
    void setPassword(std::string value) { password_ = std::move(value); }

private:
    std::string userName_;
    std::string password_;
};

// HttpAuth::load of section "Global Options" with prefix "ProxyAuth", under
// the store's shared lock; the section is not created.
std::unique_ptr<HttpAuth> loadProxyAuth(config::Store& store);

std::ostream& operator<<(std::ostream& out, const HttpAuth& auth);

}  // namespace net
