/*
 * Copies the settings for an e-mail message and for the outgoing server, and writes both to a log
 * as labelled lines. The settings are plain values, so a copy shares nothing with its source. Each
 * dump puts its lines together in a buffer on top of the log instead of writing to the log
 * directly.
 */
#include "tools/emailSettings.h"

#include <ostream>

#include "misc/textRenderings.h"
#include "tools/words.h"
#include "xlog/messageLog.h"

namespace tools {

EmailConfig::EmailConfig() = default;
EmailConfig::EmailConfig(const EmailConfig& other) = default;
EmailConfig& EmailConfig::operator=(const EmailConfig& other) = default;
EmailConfig::~EmailConfig() = default;

// The result is a plain EmailConfig even when the pointer refers to a derived object, because the
// copy constructor is named here.
std::unique_ptr<EmailConfig> EmailConfig::clone(const EmailConfig* config) {
    return config ? std::make_unique<EmailConfig>(*config) : nullptr;
}

void EmailConfig::dump(std::ostream& log, const EmailConfig& config, bool showBody, const char* prefix) {
    // Must live as long as out, which is a reference to its stream.
    xlog::LogLineBuffer buffer(log);
    std::ostream& out = buffer.stream();
    // Streaming a null character pointer is not allowed, so null becomes an empty prefix.
    const char* p = prefix ? prefix : "";
    out << p << "From = " << config.fromAddress_ << '\n';
    out << p << "ReplyTo = " << config.replyToAddress_ << '\n';
    out << p << "To = " << join(config.toAddresses_, " , ") << '\n';
    out << p << "CC = " << join(config.ccAddresses_, " , ") << '\n';
    out << p << "BCC = " << join(config.bccAddresses_, " , ") << '\n';
    out << p << "Subject = " << config.subject_ << '\n';
    // Without showBody the text of the message stays out of the log; the size counts bytes, not
    // characters.
    if (showBody)
        out << p << "Body = " << config.body_ << '\n';
    else
        out << p << "Body = " << config.body_.size() << " bytes\n";
    out << p << "IsBodyHtml = " << (config.isBodyHtml_ ? 1 : 0) << '\n';
}

SmtpServerConfig::SmtpServerConfig() = default;
SmtpServerConfig::SmtpServerConfig(const SmtpServerConfig& other) = default;
SmtpServerConfig& SmtpServerConfig::operator=(const SmtpServerConfig& other) = default;
SmtpServerConfig::~SmtpServerConfig() = default;

void SmtpServerConfig::assign(const SmtpServerConfig& other) { *this = other; }

void SmtpServerConfig::dump(std::ostream& log, const SmtpServerConfig& config) {
    xlog::LogLineBuffer buffer(log);
    std::ostream& out = buffer.stream();
    out << "- Address = " << config.address_ << '\n';
    // Account names count as secrets too: the log is often handed on with
    // problem reports.
    out << "- UserName = " << misc::unknownValueText() << '\n';
    // The stored password is not even read here, so the line does not reveal whether one is set.
    out << "- Password = " << misc::unknownValueText() << '\n';
    out << "- Login = " << (config.login_ ? 1 : 0) << '\n';
    out << "- UseSSL = " << (config.useSsl_ ? 1 : 0) << '\n';
    out << "- UseTLS = " << (config.useTls_ ? 1 : 0) << '\n';
    out << "- FromAddress = " << config.fromAddress_ << '\n';
    out << "- ReplyToAddress = " << config.replyToAddress_ << '\n';
}

}  // namespace tools
