#pragma once
// What the program needs to send e-mail: one message to be sent
// (EmailConfig; channel reports keep one in their section, keys "Email_...")
// and the outgoing mail server with its account (SmtpServerConfig; kept in
// section "Global Options", keys "SmtpServer_..."). Sending is done
// elsewhere with these values.
//
// The account name and password are kept in the configuration only in its
// enciphered form, and neither is ever written to the log: the dumps show
// a placeholder in their place.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class Store;
class StoreSection;
}  // namespace config

namespace tools {

class EmailConfig {
public:
    EmailConfig();
    EmailConfig(const EmailConfig& other);
    EmailConfig& operator=(const EmailConfig& other);
    virtual ~EmailConfig();

    // A heap copy owned by the caller; null for null.
    static std::unique_ptr<EmailConfig> clone(const EmailConfig* config);

    const std::string& getFromAddress() const { return fromAddress_; }
    void setFromAddress(const std::string& address) { fromAddress_ = address; }
    const std::string& getReplyToAddress() const { return replyToAddress_; }
    void setReplyToAddress(const std::string& address) { replyToAddress_ = address; }
    const std::vector<std::string>& getToAddresses() const { return toAddresses_; }
    void setToAddresses(const std::vector<std::string>& addresses) { toAddresses_ = addresses; }
    const std::vector<std::string>& getCcAddresses() const { return ccAddresses_; }
    void setCcAddresses(const std::vector<std::string>& addresses) { ccAddresses_ = addresses; }
    const std::vector<std::string>& getBccAddresses() const { return bccAddresses_; }
    void setBccAddresses(const std::vector<std::string>& addresses) { bccAddresses_ = addresses; }
    const std::string& getSubject() const { return subject_; }
    void setSubject(const std::string& subject) { subject_ = subject; }
    const std::string& getBody() const { return body_; }
    bool getIsBodyHtml() const { return isBodyHtml_; }
    void setBody(const std::string& body, bool isHtml) {
        body_ = body;
        isBodyHtml_ = isHtml;
    }

    // The message stored in the section, or null when the section is
    // missing or its three address keys are all empty (a message without
    // recipients is no message). Under the store's shared lock.
    static std::unique_ptr<EmailConfig> load(config::Store& store, std::string_view section);
    // Writes the eight "Email_" keys, under the store's exclusive lock with a
    // save token held; the section is created when missing.
    static void save(const EmailConfig& config, config::Store& store, std::string_view section);
    // Deletes the eight keys (missing ones are no error); for a report that
    // is not sent by e-mail.
    static void deleteKeys(config::Store& store, std::string_view section);
    // The eight keys of a section the caller has locked; null reads as all
    // defaults. Address lists are cut at every "," and ";", each address
    // trimmed, empty ones dropped.
    void readKeys(const config::StoreSection* section);
    void writeKeys(config::StoreSection* section) const;

    // Eight lines, each after prefix (null: none), written together:
    // From, ReplyTo, To, CC, BCC (lists joined with " , "), Subject, Body
    // (its byte count unless showBody), IsBodyHtml (0 or 1).
    static void dump(std::ostream& log, const EmailConfig& config, bool showBody, const char* prefix);

private:
    std::string fromAddress_;
    std::string replyToAddress_;
    std::vector<std::string> toAddresses_;
    std::vector<std::string> ccAddresses_;
    std::vector<std::string> bccAddresses_;
    std::string subject_;
    std::string body_;
    bool isBodyHtml_ = false;
};

class SmtpServerConfig {
public:
    SmtpServerConfig();
    SmtpServerConfig(const SmtpServerConfig& other);
    SmtpServerConfig& operator=(const SmtpServerConfig& other);
    virtual ~SmtpServerConfig();
    void assign(const SmtpServerConfig& other);

    // The server as the user typed it.
    const std::string& getAddress() const { return address_; }
    void setAddress(const std::string& address) { address_ = address; }
    const std::string& getUserName() const { return userName_; }
    void setUserName(const std::string& name) { userName_ = name; }
    const std::string& getPassword() const { return password_; }
    void setPassword(const std::string& password) { password_ = password; }
    // Whether to log in to the server with the account.
    bool getLogin() const { return login_; }
    void setLogin(bool on) { login_ = on; }
    bool getUseSsl() const { return useSsl_; }
    void setUseSsl(bool on) { useSsl_ = on; }
    bool getUseTls() const { return useTls_; }
    void setUseTls(bool on) { useTls_ = on; }
    // The default sender and reply-to addresses.
    const std::string& getFromAddress() const { return fromAddress_; }
    void setFromAddress(const std::string& address) { fromAddress_ = address; }
    const std::string& getReplyToAddress() const { return replyToAddress_; }
    void setReplyToAddress(const std::string& address) { replyToAddress_ = address; }

    // The eight "SmtpServer_" keys of section "Global Options" (not
    // created) into config, under the store's shared lock; a missing
    // section gives all defaults. The account name and password are read
    // from their enciphered form.
    static void load(config::Store& store, SmtpServerConfig& config);
    // Writes the eight keys under the store's exclusive lock with a save
    // token held; the account name and password only enciphered.
    static void save(config::Store& store, const SmtpServerConfig& config);

    // Eight lines "- Address = ...", "- UserName = ", "- Password = ",
    // "- Login = ", "- UseSSL = ", "- UseTLS = " (flags 0 or 1),
    // "- FromAddress = ", "- ReplyToAddress = ", written together. The
    // account name and the password are shown as misc::unknownValueText,
    // whatever they hold.
    static void dump(std::ostream& log, const SmtpServerConfig& config);

private:
    std::string address_;
    std::string userName_;
    std::string password_;
    bool login_ = false;
    bool useSsl_ = false;
    bool useTls_ = false;
    std::string fromAddress_;
    std::string replyToAddress_;
};

inline constexpr const char* kSmtpServerSection = "Global Options";

}  // namespace tools
