#pragma once
// Delivery of a written channel report: an upload to the report's FTP
// location (sent under a temporary name and renamed over the target, so a
// cut-off upload never replaces the previous report) and an e-mail to the
// report's recipients, as an attachment or as the message body. The FTP
// account and the mail server's account come only from their enciphered
// configuration values and never reach a log or an error text.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/emailSettings.h"
#include "tools/path.h"

namespace shared {
class ChannelReportConfig;
}

namespace channels {

struct ReportMailAttachment {
    tools::FilePath file;
    std::string attachAs;
};

// The e-mail sender (the scripting module's SMTP sender in the program);
// throws on failure.
using ReportMailSender = std::function<void(
    const std::string& from, const std::string& replyTo, const tools::SmtpServerConfig& server,
    const std::vector<std::string>& to, const std::vector<std::string>& cc, const std::vector<std::string>& bcc,
    const std::string& subject, const std::string& body, bool bodyIsHtml,
    const std::vector<ReportMailAttachment>& attachments)>;

struct ReportDeliveryServices {
    ReportMailSender sendMail;
    tools::SmtpServerConfig mailServer;
};

struct ReportDeliveryResult {
    bool uploaded = false;
    std::string uploadUrl;  // without any account
    bool mailed = false;
};

// Delivers the report's last output to every destination it names;
// nothing is done for a report without destinations. Throws RuntimeError
// naming the destination that failed (the other one is still tried first).
ReportDeliveryResult deliverChannelReport(const shared::ChannelReportConfig& report,
                                          const ReportDeliveryServices& services);

}  // namespace channels
