// The configuration side of tools::SmtpServerConfig: eight "SmtpServer_"
// keys of section "Global Options", read and written in this order. The
// account name and password exist in the file only enciphered.

#include "config/store.h"
#include "tools/emailSettings.h"

namespace tools {

namespace {

const char kAddress[] = "SmtpServer_Address";
const char kUserName[] = "SmtpServer_UserName";
const char kPassword[] = "SmtpServer_Password";
const char kLogin[] = "SmtpServer_Login";
const char kUseSsl[] = "SmtpServer_UseSSL";
const char kUseTls[] = "SmtpServer_UseTLS";
const char kFromAddress[] = "SmtpServer_FromAddress";
const char kReplyToAddress[] = "SmtpServer_ReplyToAddress";

// The false asks for the text as stored, without trimming, and the empty string is what a value
// that cannot be found falls back to.
std::string text(const config::StoreSection* section, const char* key) {
    return config::getStringOr(section, key, false, std::string());
}

// Non-zero numbers count as set, so 2 reads as true just as 1 does; the fallback of 0 makes a
// missing flag read as false.
bool flag(const config::StoreSection* section, const char* key) { return config::getIntOr(section, key, 0) != 0; }

}  // namespace

void SmtpServerConfig::load(config::Store& store, SmtpServerConfig& config) {
    // The shared lock is held until the end of load, so that the values all come from one state of
    // the store. The section is looked up here and not created.
    config::ReadLockedStoreSection locked(store, kSmtpServerSection);
    const config::StoreSection* section = locked.get();
    config.address_ = text(section, kAddress);
    config.userName_ = config::getSecureStringOr(section, kUserName, std::string());
    config.password_ = config::getSecureStringOr(section, kPassword, std::string());
    config.login_ = flag(section, kLogin);
    config.useSsl_ = flag(section, kUseSsl);
    config.useTls_ = flag(section, kUseTls);
    config.fromAddress_ = text(section, kFromAddress);
    config.replyToAddress_ = text(section, kReplyToAddress);
}

void SmtpServerConfig::save(config::Store& store, const SmtpServerConfig& config) {
    // Makes the section if it is missing and holds both the exclusive lock and a DeferSave token.
    // With auto save on, the setters below therefore cause no save of their own: one follows when
    // locked goes out of scope.
    config::WriteLockedStoreSection locked(store, kSmtpServerSection);
    config::StoreSection* section = locked.get();
    section->setVal(kAddress, config.address_);
    section->setSecureString(kUserName, config.userName_);
    section->setSecureString(kPassword, config.password_);
    section->setBool(kLogin, config.login_);
    section->setBool(kUseSsl, config.useSsl_);
    section->setBool(kUseTls, config.useTls_);
    section->setVal(kFromAddress, config.fromAddress_);
    section->setVal(kReplyToAddress, config.replyToAddress_);
}

}  // namespace tools
