/*
 * Brings the program up in a fixed order: settings file, application lock, setting definitions,
 * then the users and their channel files. Each step before the dialog can end the start with one
 * message box and a false result, and what was loaded until then stays in the members, so
 * makeDialog is meant to be called only after initInstance returned true. The lock is a member and
 * is held as long as the application object lives.
 */
#include "vorsatApp.h"

#include "i18n/istring.h"
#include "misc/runtimeError.h"
#include "shared/exception.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "vorsat/istring.h"

#include <QApplication>

#include <filesystem>

namespace vorsat {

using internal::istring;

namespace {

const i18n::IstringGuard blockGuard(internal::stringChain(), 15100);

// Returns false so that a caller can report and leave initInstance in one statement.
bool fail(const std::string& text) {
    uiLib::appMessageBox(text, uiLib::MB_OK | uiLib::MB_ICONERROR);
    return false;
}

}  // namespace

CVorsatApp::CVorsatApp(std::string programFile, tools::DirPath lockDir)
    : programFile_(std::move(programFile)), lockDir_(std::move(lockDir)) {}

bool CVorsatApp::initInstance() {
    i18n::checkIstringGuards();
    QApplication::setApplicationName(QString::fromStdString(std::string(istring(15101))));

    const std::filesystem::path program(programFile_);
    // Only the extension is exchanged: /opt/x/bin/vorsat and /opt/x/bin/vorsat.exe both give
    // /opt/x/bin/vorsat.ini.
    const std::string settingsFile = std::filesystem::path(program).replace_extension(".ini").string();
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing outside any try block.
    if (!std::filesystem::is_regular_file(settingsFile, ec)) return fail(istring(15102).format(settingsFile));
    settings_.load(tools::FilePath(settingsFile));
    const int32_t length = settings_.getInt("Debug", "MaxChannelDisplayName", tools::kDefaultMaxDisplayNameLength);
    // Both ends are accepted; -2 or 100001 falls back to the default.
    tools::setMaxChannelDisplayNameLength(length >= -1 && length <= 100000 ? length
                                                                           : tools::kDefaultMaxDisplayNameLength);
    tools::setNewlineMarker(settings_.getString("Debug", "LfReplacementVal", tools::kDefaultNewlineMarkerSetting));

    // The administration program's side of the application lock: refused
    // while a main program holds it, and holding it keeps main programs
    // from starting until this one ends.
    try {
        lock_ = std::make_unique<shared::AppLock>(shared::AppLock::Program::Admin, lockDir_);
    } catch (const shared::Exception&) {
        return fail(istring(15104));
    } catch (const std::exception&) {
        return fail(istring(15103));
    }

    // Override cursors stack in Qt, so each way out of this block needs exactly one restore, made
    // before any message box appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<std::string> skipped;
    try {
        definitions_ = loadSettingDefinitions(settings_);
        // The program's folder, or the one above it when that is a bin/
        // folder, as for every program of the installation.
        std::filesystem::path folder = program.parent_path();
        // /opt/x/bin gives /opt/x, but /bin stays as it is, since its parent is the root folder.
        if (folder.filename() == "bin" && folder != "/bin") folder = folder.parent_path();
        const tools::DirPath installDir(folder.string() + "/");
        profiles_ = users::getAllUsers(installDir);
        // Thrown rather than passed to fail, so that the handler below restores the cursor and
        // wraps the text in message 15105.
        if (profiles_.empty()) throw RuntimeError(istring(15109));
        for (const auto& profile : profiles_) {
            UserChannels user;
            user.name = profile->getUserName();
            // A borrowed pointer, obtained through profiles_, which therefore stays a member
            // beside users_.
            user.userConfig = profile->getUserConfigStore();
            std::vector<tools::FilePath> files;
            users::listChannelFiles(profile->getChannelsDir(), files, &skipped);
            for (const tools::FilePath& file : files) user.channelFiles.insert(file.str());
            users_.push_back(std::move(user));
        }
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        return fail(istring(15105).format(e.what()));
    }
    QApplication::restoreOverrideCursor();
    // Not offered, so never changed: the person learns which and why.
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& file : skipped) list += "\n" + file;
        uiLib::appMessageBox(istring(15116).format(list), uiLib::MB_OK | uiLib::MB_ICONWARNING);
    }
    return true;
}

// The dialog gets its own copies of the definitions and users but only a reference to settings_,
// and the copied users still point to the same config stores. This object must therefore outlive
// the dialog.
std::unique_ptr<CVorsatDlg> CVorsatApp::makeDialog() {
    return std::make_unique<CVorsatDlg>(settings_, definitions_, users_);
}

}  // namespace vorsat
