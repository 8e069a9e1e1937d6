// The configuration side of crash reporting: the crash-report keys of
// section Debug.

#include "config/store.h"
#include "win32tools/crashReport.h"

namespace win32tools {

// Fills the crash-report settings from section Debug of two stores, the application's for
// addresses, servers and priorities, the user's for the registry key and the screenshot switch.
// The SMTP server is read before the user name and SMTP priority, because an empty server leaves
// the user name empty and makes the default priority -1 instead of 0.
void CrashReportSettings::load(config::Store& appDebug, config::Store& userDebug) {
    const char* debug = "Debug";
    emailAddress = appDebug.getString(debug, "CrashRptEmailAddress", "");
    uploadUrl = appDebug.getString(debug, "CrashRptUploadUrl", "", true);
    httpPriority = appDebug.getInt(debug, "CrashRptUpload_HttpPriority", 0);
    smtpServer = appDebug.getString(debug, "CrashRptUpload_SmtpServer", "", true);
    smtpUserName = smtpServer.empty() ? std::string() : appDebug.getString(debug, "CrashRptUpload_SmtpUserName", "");
    smtpPriority = appDebug.getInt(debug, "CrashRptUpload_SmtpPriority", smtpServer.empty() ? -1 : 0);
    smapiPriority = appDebug.getInt(debug, "CrashRptUpload_SMapiPriority", 0);
    senderPath = tools::FilePath(appDebug.getPath(debug, "CrashSenderExePath", tools::Path()));
    registryKey = userDebug.getString(debug, "RegistryKey", "Rivno");
    // Covers a value that came back empty despite the default, so registryKey is never empty after
    // load.
    if (registryKey.empty()) registryKey = "Rivno";
    disableScreenshot = userDebug.getBool(debug, "DisableCrashRptScreenshot", false);
}

CrashRptGuard::CrashRptGuard(const tools::DirPath& installFolder, config::Store& appDebug, config::Store& userDebug)
    : CrashRptGuard(installFolder, [&] {
          CrashReportSettings settings;
          settings.load(appDebug, userDebug);
          return settings;
      }()) {}

}  // namespace win32tools
