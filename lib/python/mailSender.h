#pragma once
// Sends one e-mail message over SMTP: a UTF-8 text or HTML body with
// optional file attachments, to, cc and bcc recipients. The connection
// uses TLS when the server offers it (always when the settings ask for it)
// and the server's certificate is verified. Texts that go into headers
// cannot hold line breaks, so no caller's text can add a header.

#include "tools/path.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tools {
class SmtpServerConfig;
}

namespace python {

struct MailAttachment {
    tools::FilePath file;
    std::string attachAs;  // empty: the file's own name
};

// xMailer: the X-Mailer header (empty: none); dryRun: build and log the
// message without connecting; dumpMessage: log the settings (never the
// password) and the message before sending.
void configureMailScript(const std::string& xMailer, bool dryRun, bool dumpMessage);
// Megabytes; 0 means 50, below 0 no limit.
void setMaxEmailAttachmentSize(int32_t megabytes);

// Throws PythonException when the settings lack a server, user or
// password, when there is no recipient, when a header text holds a line
// break, or when the server refuses the message. output (may be null)
// receives the progress of the SMTP conversation, without credentials.
void deliverMail(const std::string& fromAddress, const std::string& replyToAddress,
                 const tools::SmtpServerConfig& settings, const std::vector<std::string>& to,
                 const std::vector<std::string>& cc, const std::vector<std::string>& bcc, const std::string& subject,
                 const std::string& body, bool bodyIsHtml, const std::vector<MailAttachment>& attachments,
                 std::string* output);

// The message as it goes over the wire (also what a dry run logs).
std::string buildMailMessage(const std::string& from, const std::string& replyTo, const std::vector<std::string>& to,
                             const std::vector<std::string>& cc, const std::string& subject, const std::string& body,
                             bool bodyIsHtml, const std::vector<MailAttachment>& attachments,
                             const std::string& xMailer);

}  // namespace python
