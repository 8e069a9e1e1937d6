/*
 * Sends one test mail off the calling dialog's thread and turns a failure into text that can be
 * shown. run() announces the attempt, calls the Python mailer and, if that throws, has
 * buildErrorReport() join the settings dump, the error and the session log. The outcome travels
 * through errorReport_, which is written without a lock, so it is to be read after run() has
 * ended. The settings are held by reference and must outlive the dialog.
 */
#include "pellard/common/sendTestEmailWorkerThreadDlg.h"

#include "python/mailSender.h"
#include "uiLib/istring.h"
#include "uiLib/progress.h"

#include <sstream>

namespace {

// Marks count from 1: "%1 of %2" with {"3", "7"} gives "3 of 7". Only the first occurrence of each
// mark is replaced, and a value without a mark is dropped.
std::string sendTestEmailWorkerThreadFormat(int32_t id, const std::vector<std::string>& values) {
    std::string text = uiLib::internal::istring(id);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string mark = "%" + std::to_string(i + 1);
        const size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), values[i]);
    }
    return text;
}

}  // namespace

CSendTestEmailWorkerThreadDlg::CSendTestEmailWorkerThreadDlg(const tools::SmtpServerConfig& settings,
                                                             const std::string& recipient, QWidget* parent)
    : CWorkerThreadDlg(-1, uiLib::internal::istring(20642), uiLib::internal::istring(20643), 30, parent),
      settings_(settings),
      recipient_(recipient) {}

std::string CSendTestEmailWorkerThreadDlg::buildErrorReport(const tools::SmtpServerConfig& settings,
                                                            const std::string& error, const std::string& sessionLog) {
    std::ostringstream dump;
    tools::SmtpServerConfig::dump(dump, settings);
    std::string report = sendTestEmailWorkerThreadFormat(20650, {dump.str()});
    if (!report.empty() && report.back() != '\n') report += '\n';
    report += sendTestEmailWorkerThreadFormat(20647, {error}) + "\n\n" + sessionLog;
    // The log never carries the credentials; a password that turns up in
    // an error text from the server is masked all the same.
    for (const std::string& secret : {settings.getPassword()}) {
        // find() with an empty string matches at every position, so without this skip the loop
        // below would never end.
        if (secret.empty()) continue;
        for (size_t at = report.find(secret); at != std::string::npos; at = report.find(secret, at))
            report.replace(at, secret.size(), "???");
    }
    return report;
}

std::string CSendTestEmailWorkerThreadDlg::senderOf(const tools::SmtpServerConfig& settings) {
    // Many servers' account names are not addresses; the From box stands in
    // then.
    const std::string& user = settings.getUserName();
    return user.find('@') != std::string::npos ? user : settings.getFromAddress();
}

void CSendTestEmailWorkerThreadDlg::run() {
    logMessage(uiLib::CSimpleProgress(
        sendTestEmailWorkerThreadFormat(20644, {recipient_, settings_.getAddress(), settings_.getUserName()})));
    // Declared outside the try so that the handler can still report what was logged before the
    // failure.
    std::string sessionLog;
    try {
        python::deliverMail(senderOf(settings_), std::string(), settings_, {recipient_}, {}, {},
                            uiLib::internal::istring(20648), uiLib::internal::istring(20649), false, {}, &sessionLog);
        errorReport_.clear();
    } catch (const std::exception& e) {
        // Building the report can throw too; its error text then becomes the report, so that this
        // exception doesn't leave the handler.
        try {
            errorReport_ = buildErrorReport(settings_, e.what(), sessionLog);
        } catch (const std::exception& inner) {
            errorReport_ = inner.what();
        }
    }
}
