// The configuration side of tools::EmailConfig: eight "Email_" keys in the
// owner's section, read and written in this order.

#include "config/store.h"
#include "tools/emailSettings.h"
#include "tools/words.h"

namespace tools {

namespace {

// Moves an EmailConfig between its fields and the keys of one store section. load works under a
// read lock and returns an object only when a recipient list has text; save and deleteKeys take a
// write lock. readKeys and writeKeys mirror each other, so a new field needs a line in both and
// its key in kAllKeys, or deleteKeys would leave it behind.
const char kFromAddress[] = "Email_FromAddress";
const char kReplyToAddress[] = "Email_ReplyToAddress";
const char kToAddresses[] = "Email_ToAddresses";
const char kCcAddresses[] = "Email_CcAddresses";
const char kBccAddresses[] = "Email_BccAddresses";
const char kSubject[] = "Email_Subject";
const char kBody[] = "Email_Body";
const char kIsBodyHtml[] = "Email_IsBodyHtml";

const char* const kAllKeys[] = {kFromAddress,  kReplyToAddress, kToAddresses, kCcAddresses,
                                kBccAddresses, kSubject,        kBody,        kIsBodyHtml};

std::string text(const config::StoreSection* section, const char* key) {
    return config::getStringOr(section, key, false, std::string());
}

std::vector<std::string> addresses(const config::StoreSection* section, const char* key) {
    std::vector<std::string> list;
    // Reading accepts commas and semicolons, while writeKeys joins with commas, so a list typed
    // with semicolons changes its separators on the next save.
    splitWords(list, text(section, key), ",;");
    return list;
}

}  // namespace

void EmailConfig::readKeys(const config::StoreSection* section) {
    fromAddress_ = text(section, kFromAddress);
    replyToAddress_ = text(section, kReplyToAddress);
    toAddresses_ = addresses(section, kToAddresses);
    ccAddresses_ = addresses(section, kCcAddresses);
    bccAddresses_ = addresses(section, kBccAddresses);
    subject_ = text(section, kSubject);
    body_ = text(section, kBody);
    // A missing key reads as 0, plain text; a number other than 0 means HTML.
    isBodyHtml_ = config::getIntOr(section, kIsBodyHtml, 0) != 0;
}

void EmailConfig::writeKeys(config::StoreSection* section) const {
    if (!section) return;
    section->setVal(kFromAddress, fromAddress_);
    section->setVal(kReplyToAddress, replyToAddress_);
    section->setJoinedStringVector(kToAddresses, toAddresses_, ',');
    section->setJoinedStringVector(kCcAddresses, ccAddresses_, ',');
    section->setJoinedStringVector(kBccAddresses, bccAddresses_, ',');
    section->setVal(kSubject, subject_);
    section->setVal(kBody, body_);
    section->setBool(kIsBodyHtml, isBodyHtml_);
}

std::unique_ptr<EmailConfig> EmailConfig::load(config::Store& store, std::string_view section) {
    config::ReadLockedStoreSection locked(store, section);
    if (!locked) return nullptr;
    // A message needs a recipient: a section with only a subject and a body gives null, while one
    // with only Email_BccAddresses is loaded.
    if (text(locked.get(), kToAddresses).empty() && text(locked.get(), kCcAddresses).empty() &&
        text(locked.get(), kBccAddresses).empty())
        return nullptr;
    auto config = std::make_unique<EmailConfig>();
    config->readKeys(locked.get());
    return config;
}

void EmailConfig::save(const EmailConfig& config, config::Store& store, std::string_view section) {
    config::WriteLockedStoreSection locked(store, section);
    config.writeKeys(locked.get());
}

void EmailConfig::deleteKeys(config::Store& store, std::string_view section) {
    config::WriteLockedStoreSection locked(store, section);
    // Goes key by key rather than clearing the section, which also holds the owner's other
    // settings.
    for (const char* key : kAllKeys) locked->deleteKey(key);
}

}  // namespace tools
