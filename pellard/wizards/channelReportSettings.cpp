/*
 * Reads and changes the delivery, schedule and command settings of a channel report by way of a
 * temporary memory store. The report is saved into a section, the keys are read or replaced there,
 * and after a write the report is loaded back from it. The single-setting functions are a read,
 * one change and a write. The rest collects the configured names, tests a name against them and
 * runs the post-processing command.
 */
#include "pellard/wizards/channelReportSettings.h"

#include "config/store.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "tools/displayNames.h"

namespace reportSettings {

namespace {

constexpr const char* kSection = "Channel Report";
constexpr const char* kCommandPrefix = "PostGenerateExternalCommand_";

// The definition as its section: the stored forms (the enciphered
// accounts among them) are read and written exactly as the store does.
std::unique_ptr<config::MemoryStore> storeOf(const shared::ChannelReportConfig& report) {
    // A fresh store for each call, owned by the caller, so edits to it reach the report only
    // through takeBack.
    auto store = std::make_unique<config::MemoryStore>("channel report settings");
    report.save(*store, kSection);
    return store;
}

// The definition read back from its edited section; what the section
// does not hold (the run's output path, a pending run, the one-run item
// list) stays as it was.
void takeBack(shared::ChannelReportConfig& report, config::MemoryStore& store) {
    // Loaded into a separate object, since the old report must still supply what the section
    // lacks.
    shared::ChannelReportConfig loaded;
    const bool unnamed = report.getName().empty();
    // A definition without a name reads as none: it gets one for the trip.
    if (unnamed) store.setVal(kSection, "ReportName", "-");
    // The name set next also removes the "-" placeholder, so an unnamed report comes back unnamed.
    loaded.load(store, kSection);
    // The stored name is read trimmed; the definition keeps its own.
    loaded.setName(report.getName());
    loaded.setPendingRunTime(report.getPendingRunTime());
    loaded.setLastOutputPath(report.getLastOutputPath());
    // Replaced last, once everything needed from the old report has been carried over.
    report = loaded;
}

}  // namespace

// The members start out empty or at their defaults, so the assignment can do the whole copy.
Extras::Extras(const Extras& other) { *this = other; }

// Deep copy: the two unique_ptr members rule out the default one. A field added to Extras must be
// added here too, or copies silently lose it. Declaring the copies also suppresses the implicit
// moves, so moving an Extras copies it.
Extras& Extras::operator=(const Extras& other) {
    if (this == &other) return *this;
    ftp.reset(other.ftp ? new tools::FtpFileLocation(*other.ftp) : nullptr);
    email = tools::EmailConfig::clone(other.email.get());
    emailAsAttachment = other.emailAsAttachment;
    autoUpdateInterval = other.autoUpdateInterval;
    runTimes = other.runTimes;
    overdueThreshold = other.overdueThreshold;
    runCommand = other.runCommand;
    command = other.command;
    return *this;
}

Extras read(const shared::ChannelReportConfig& report) {
    Extras extras;
    std::unique_ptr<config::MemoryStore> store = storeOf(report);
    std::unique_ptr<tools::FileLocation> location = tools::FileLocation::load(*store, kSection, "Ftp");
    // The type is checked before the cast. Ownership passes to extras only for an FTP location;
    // one of another type is freed with the local pointer and ftp stays null.
    if (location && location->type() == tools::FileLocation::ftpType)
        extras.ftp.reset(static_cast<tools::FtpFileLocation*>(location.release()));
    extras.email = tools::EmailConfig::load(*store, kSection);
    config::ReadLockedStoreSection section(*store, kSection);
    // The fallbacks for missing keys match the defaults in Extras, so a report without these keys
    // reads like a fresh Extras.
    extras.emailAsAttachment = config::getBoolOr(section.get(), "EmailReportAsAttachment", true);
    extras.autoUpdateInterval = config::getIntOr(section.get(), "AutoUpdateInterval", 0);
    tools::parseScheduledRunTimes(config::getStringOr(section.get(), "ScheduledRunTimes", true, std::string()),
                                  extras.runTimes);
    extras.overdueThreshold = config::getIntOr(section.get(), "OverdueThreshold", 0);
    extras.runCommand = config::getBoolOr(section.get(), "RunPostGenerateExternalCommand", false);
    extras.command.load(section.get(), kCommandPrefix);
    return extras;
}

void write(shared::ChannelReportConfig& report, const Extras& extras) {
    std::unique_ptr<config::MemoryStore> store = storeOf(report);
    // Old keys go first, so a null ftp or email really removes the setting, and a new one does not
    // mix with leftovers of the old.
    tools::FileLocation::deleteFtpKeys(*store, kSection);
    if (extras.ftp) extras.ftp->save(*store, kSection, "Ftp");
    tools::EmailConfig::deleteKeys(*store, kSection);
    if (extras.email) tools::EmailConfig::save(*extras.email, *store, kSection);
    {
        // The braces end the write lock before takeBack changes and loads the same store.
        config::WriteLockedStoreSection section(*store, kSection);
        section->setBool("EmailReportAsAttachment", extras.emailAsAttachment);
        section->setInt("AutoUpdateInterval", extras.autoUpdateInterval);
        section->setVal("ScheduledRunTimes", tools::scheduledRunTimesToString(extras.runTimes));
        section->setInt("OverdueThreshold", extras.overdueThreshold);
        section->setBool("RunPostGenerateExternalCommand", extras.runCommand);
        extras.command.save(section.get(), kCommandPrefix);
    }
    takeBack(report, *store);
}

void setFtpUploadLocation(shared::ChannelReportConfig& report, const tools::FtpFileLocation* location) {
    Extras extras = read(report);
    extras.ftp.reset(location ? new tools::FtpFileLocation(*location) : nullptr);
    write(report, extras);
}

void setEmailConfig(shared::ChannelReportConfig& report, const tools::EmailConfig* email) {
    Extras extras = read(report);
    extras.email = tools::EmailConfig::clone(email);
    write(report, extras);
}

std::set<std::string> configuredReportNames() {
    std::set<std::string> names;
    options::GlobalOptions::ChannelReportConfigs2& reports = options::GlobalOptions::instance().channelReportConfigs();
    // Held while the names are copied; the caller then works on its own set without the lock.
    CThreadSafetyExSharedLock guard(&reports.getLock(), __FILE__, __LINE__);
    for (const shared::ChannelReportConfig& report : reports.getReports())
        names.insert(tools::reportDisplayName(report.getName(), tools::DisplayNameMode::raw));
    return names;
}

// A null set means the configured reports, while an empty set means that no name is taken. The
// scan is linear because the set is ordered by case: looking up "daily" with find would miss
// "Daily".
bool isChannelReportNameInUse(const std::set<std::string>* names, const std::string& name) {
    const std::set<std::string> configured = names ? std::set<std::string>() : configuredReportNames();
    for (const std::string& used : names ? *names : configured)
        if (misc::compareNoCaseStr(used, name) == 0) return true;
    return false;
}

// Does nothing when the command is switched off or empty. Error text is collected apart and added
// last, so it follows the regular output instead of mixing with it.
void runPostProcessingCommand(const shared::ChannelReportConfig& report, std::string& output) {
    const Extras extras = read(report);
    if (!extras.runCommand || extras.command.getCommand().empty()) return;
    std::string errors;
    tools::ExternalCommand::runCapture(&errors, &output, extras.command, tools::NORMAL_PRIORITY_CLASS);
    if (!errors.empty()) output += errors;
}

}  // namespace reportSettings
