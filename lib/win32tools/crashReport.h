#pragma once
// Crash reports. Early in start-up the application creates one
// CrashRptGuard, which installs a handler for the fatal signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) on an alternate stack. When the program
// crashes, the handler writes a report folder "crash-<time>-<pid>" (the
// signal, the backtrace, the build, and the list of files the report is to
// carry) and runs the sender program (programs/crashSender) on it, which
// copies those files in with passwords, tokens and credentials blanked out
// and packs the folder into "<folder>.tar.gz" beside it. Nothing is sent
// anywhere: the report stays on this machine until the user hands it on.
//
// Reports never carry the configuration files (they hold enciphered
// passwords), a screenshot, or secrets: of the settings registry only the
// program's own key is copied, with secret-looking and binary values
// blanked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/path.h"

class MessageGroup;

namespace config {
class Store;
}  // namespace config

namespace win32tools {

namespace internal {
// "CrashRpt": the configuration of crash reporting (registries.cpp).
extern MessageGroup crashRptGroup;
}  // namespace internal

// File flags of the report: a configuration-style file, and a log.
inline constexpr uint32_t kCrashFileFlags = 2;
inline constexpr uint32_t kCrashLogFileFlags = 6;

struct CrashReportSettings {
    // Where a report would be sent. Nothing here sends reports, so they are
    // only logged; there is no built-in address.
    std::string emailAddress;  // CrashRptEmailAddress
    std::string uploadUrl;     // CrashRptUploadUrl
    int32_t httpPriority = 0;  // CrashRptUpload_HttpPriority
    std::string smtpServer;    // CrashRptUpload_SmtpServer
    // CrashRptUpload_SmtpUserName, kept only when an SMTP server is set.
    // The SMTP password is never read: nothing is sent by mail.
    std::string smtpUserName;
    int32_t smtpPriority = -1;          // CrashRptUpload_SmtpPriority: 0 with a server, else -1
    int32_t smapiPriority = 0;          // CrashRptUpload_SMapiPriority
    tools::FilePath senderPath;         // CrashSenderExePath; empty: bin/crashSender of the install folder
    std::string registryKey = "Rivno";  // RegistryKey (user settings)
    bool disableScreenshot = false;     // DisableCrashRptScreenshot (user settings); there is never one
    // The build information file; empty: "Rivno/build.info" in the local
    // application data folder.
    tools::FilePath buildInfoFile;
    // Where report folders go; empty: the user's local data folder
    // ($XDG_DATA_HOME/rivno/) until addLogFilesToCrashReport names the logs'.
    tools::DirPath reportFolder;

    // Section Debug: the crash-report keys of the install folder's debug
    // settings, RegistryKey and DisableCrashRptScreenshot of the user's.
    // Defined by the configuration module (lib/config/crashReportStore.cpp).
    void load(config::Store& appDebug, config::Store& userDebug);
};

// One file that reports carry.
struct CrashReportFile {
    std::string description;
    std::string nameInReport;  // the file's own name when given none
    std::string path;
    uint32_t flags = kCrashFileFlags;
    bool registry = false;  // the settings registry, filtered to one key
    std::string registryKey;
};

class CrashRptGuard {
public:
    // Configures and installs the handler; a failure is logged (the guard
    // then stays uninstalled for good), never raised.
    CrashRptGuard(const tools::DirPath& installFolder, const CrashReportSettings& settings);
    // The same with the settings read from the stores (configuration module).
    CrashRptGuard(const tools::DirPath& installFolder, config::Store& appDebug, config::Store& userDebug);
    // Uninstalls the handler when installed.
    virtual ~CrashRptGuard();
    CrashRptGuard(const CrashRptGuard&) = delete;
    CrashRptGuard& operator=(const CrashRptGuard&) = delete;

    bool isInstalled() const { return installed_; }
    // Adds one file to every future report (flags 6 for a log, else 2);
    // nothing while not installed. A failure is logged, never raised.
    void addFile(const std::string& description, const char* nameInReport, const tools::Path& file, bool logFile);
    // Report folders go there from now on.
    void setReportFolder(const tools::DirPath& folder);

    const std::string& appName() const { return appName_; }
    const std::string& appVersion() const { return appVersion_; }
    const CrashReportSettings& settings() const { return settings_; }
    std::vector<CrashReportFile> files() const;

private:
    void install();
    bool installHandler();
    void addRegistryKey();
    // Publishes what the handler writes (under mutex_).
    void publishLocked();

    CrashReportSettings settings_;
    std::string appName_;
    std::string appVersion_;
    bool installed_ = false;
    mutable std::mutex mutex_;
    std::vector<CrashReportFile> files_;
};

// The application's one guard, through which addLogFilesToCrashReport
// reaches it (null: none).
void setCrashRptGuard(CrashRptGuard* guard);
CrashRptGuard* crashRptGuard();

// Through the process-wide guard, while it is installed: the three logs of
// the log folder ("Rivno.log", "RivnoActivity.log", "RivnoError.log") join
// every report, and reports go into that folder.
void addLogFilesToCrashReport(const tools::DirPath& logFolder);

// Why the handler could not be installed; empty when nothing failed.
std::string crashReporterErrorText();

// ---- The sender's side (programs/crashSender) ----

// The text with secrets blanked to "***": the password of "scheme://user:
// password@host", values of keys that name a password, token, secret, key
// or credential ("password=...", "token: ..."), and whole Authorization and
// Cookie header values.
std::string redactSecrets(const std::string& text);
// The sections of a settings registry file below the key (with values of
// secret-looking names and binary values blanked), in the file's own form.
std::string filterRegistryText(const std::string& registryText, const std::string& key);
// Copies the listed files into the report folder (redacted, at most the
// last 4 MiB of each), packs the folder into "<folder>.tar.gz" beside it,
// removes the folder and returns the archive's path. Throws RuntimeError.
std::string packCrashReport(const tools::DirPath& reportFolder);

}  // namespace win32tools
