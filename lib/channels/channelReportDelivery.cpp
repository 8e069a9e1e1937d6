/*
 * Sends a report's written output file to the destinations its own keys name: an FTP location, an
 * e-mail or both. The keys are copied into a memory store, from which the location and the mail
 * settings are loaded. The upload runs first and the mail second, each in its own try block, so a
 * failure of one still lets the other run. Failures are gathered into one text and thrown at the
 * end, so the caller gets the result only when nothing failed.
 */
#include "channels/channelReportDelivery.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "config/store.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "shared/channelReportConfig.h"
#include "tools/fileLocation.h"
#include "xlog/messageLog.h"

namespace channels {

namespace {

// keysOf and both load calls must use the same section name, or the copied destinations would not
// be found.
constexpr const char* kSection = "Channel Report";

// The definition's own keys as a section, so the stored forms (the
// enciphered accounts among them) are read exactly as the store reads them.
std::unique_ptr<config::MemoryStore> keysOf(const shared::ChannelReportConfig& report) {
    auto store = std::make_unique<config::MemoryStore>("channel report destinations");
    store->getSection(kSection)->copyKeys(report.getOtherKeys(), false);
    return store;
}

std::vector<char> readWhole(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. A file that can't be opened throws; an
    // empty one gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeError("Can't read the report: " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isHtmlFile(const tools::FilePath& path) {
    const std::string ext = path.ext();
    return misc::compareNoCaseStr(ext, ".html") == 0 || misc::compareNoCaseStr(ext, ".htm") == 0;
}

}  // namespace

ReportDeliveryResult deliverChannelReport(const shared::ChannelReportConfig& report,
                                          const ReportDeliveryServices& services) {
    ReportDeliveryResult result;
    const tools::FilePath output(report.getLastOutputPath().str());
    std::unique_ptr<config::MemoryStore> keys = keysOf(report);
    std::unique_ptr<tools::FileLocation> location = tools::FileLocation::load(*keys, kSection, "Ftp");
    std::unique_ptr<tools::EmailConfig> mail = tools::EmailConfig::load(*keys, kSection);
    // Comes before the output check, so a report without destinations returns normally even if it
    // has no output path. A location of another type counts as none.
    if ((location == nullptr || location->type() != tools::FileLocation::ftpType) && mail == nullptr) return result;
    if (output.str().empty()) throw RuntimeError("The report has not been written.");
    std::string errors;

    if (location != nullptr && location->type() == tools::FileLocation::ftpType) {
        const auto& ftp = static_cast<const tools::FtpFileLocation&>(*location);
        std::string url = ftp.getUrl();
        // A URL ending in a slash names a folder, so the file name is added: "reports/" with the
        // output "daily.html" becomes "reports/daily.html". Another URL is used as the full
        // target.
        if (!url.empty() && url.back() == '/') url += output.fname() + output.ext();
        // Set before the try block because the error text below names the target as well.
        result.uploadUrl = tools::urlWithoutUserInfo(url);
        try {
            const std::vector<char> data = readWhole(output.str());
            net::InternetConn connection;
            connection.open(false);
            net::FtpPutRequest put(url, ftp.getAccountName(), ftp.getAccountPassword(), data);
            put.setRenameIntoPlace(true);
            connection.ftpPut(put);
            result.uploaded = true;
            XLOG_ALWAYS() << "Uploaded channel report " << report.displayName() << " to <" << result.uploadUrl << ">."
                          << std::endl;
        } catch (const std::exception& e) {
            errors += "Can't upload the report to <" + result.uploadUrl + ">: " + e.what();
        }
    }

    if (mail != nullptr) {
        try {
            if (!services.sendMail) throw RuntimeError("No e-mail sender is installed.");
            const std::string* attach = nullptr;
            auto found = report.getOtherKeys().find("EmailReportAsAttachment");
            if (found != report.getOtherKeys().end()) attach = &found->second;
            // A missing key means attachment. A key that is present but empty or "0" puts the
            // report in the body; other values attach it.
            const bool asAttachment = attach == nullptr || (!attach->empty() && *attach != "0");
            const std::string subject = mail->getSubject().empty() ? report.displayName() : mail->getSubject();
            const std::string from =
                mail->getFromAddress().empty() ? services.mailServer.getFromAddress() : mail->getFromAddress();
            const std::string replyTo = mail->getReplyToAddress().empty() ? services.mailServer.getReplyToAddress()
                                                                          : mail->getReplyToAddress();
            if (asAttachment) {
                services.sendMail(from, replyTo, services.mailServer, mail->getToAddresses(), mail->getCcAddresses(),
                                  mail->getBccAddresses(), subject, mail->getBody(), mail->getIsBodyHtml(),
                                  {{output, output.fname() + output.ext()}});
            } else {
                // Here the file's content takes the place of the configured body, and its
                // extension decides whether it is sent as HTML.
                const std::vector<char> data = readWhole(output.str());
                services.sendMail(from, replyTo, services.mailServer, mail->getToAddresses(), mail->getCcAddresses(),
                                  mail->getBccAddresses(), subject, std::string(data.begin(), data.end()),
                                  isHtmlFile(output), {});
            }
            result.mailed = true;
        } catch (const std::exception& e) {
            if (!errors.empty()) errors += " ; ";
            errors += std::string("Can't e-mail the report: ") + e.what();
        }
    }
    if (!errors.empty()) throw RuntimeError(errors);
    return result;
}

}  // namespace channels
