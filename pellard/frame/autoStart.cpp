/*
 * Turns starting with the session on or off by writing or deleting a desktop entry in the user's
 * configuration folder. setAutoStart finds the path from the environment, then either removes the
 * file or builds a complete new one and renames it into place. Failures leave as RuntimeError with
 * a text from the table registered here. Nothing is cached, so each call looks at the environment
 * and the disk afresh.
 */
#include "pellard/frame/autoStart.h"

#include "i18n/stringTable.h"
#include "misc/runtimeError.h"
#include "uiLib/istring.h"
#include "xlog/messageLog.h"

#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The ids are the ones setAutoStart throws with. Only 21120 has a %1, so it alone goes through
// format.
constexpr std::array<i18n::StringTableEntry, 4> kStrings{{
    {21120, "Can't create the autostart folder to enable auto-start. %1\n\nPlease contact your system administrator."},
    {21121, "Can't open the autostart folder to disable auto-start."},
    {21122, "Can't write the autostart file to enable auto-start."},
    {21123, "Can't remove the autostart file to disable auto-start."},
}};
const i18n::StringTableRegistration kRegistration{kStrings};

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The XDG base directory rules ignore a relative value.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config";
    return {};
}

// The link in /proc names the executable itself, independent of the working directory and of how
// it was started. Qt's answer is the fallback where that link can't be read.
std::string runningProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
    return QCoreApplication::applicationFilePath().toStdString();
}

}  // namespace

std::string autoStartFilePath() {
    const std::string home = configHome();
    return home.empty() ? std::string() : home + "/autostart/rivno.desktop";
}

// For example, /opt/my app/50% becomes "/opt/my app/50%%" with the quotes included, since a single
// percent sign would start a field code. A dollar sign comes out as two backslashes and the
// dollar.
std::string autoStartExecValue(const std::string& programPath) {
    std::string quoted = "\"";
    for (char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            // Inside quotes a backslash escapes these; the file's own
            // string escaping doubles the backslash once more.
            quoted += "\\\\";
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '\n' || c == '\r') {
            // A line break would end the Exec line and turn the rest of the path into a line of
            // its own.
            quoted += ' ';
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

void setAutoStart(bool enable, const std::string& programPath) {
    const std::string path = autoStartFilePath();
    if (!enable) {
        if (path.empty()) throw RuntimeError(uiLib::internal::istring(21121));
        std::error_code ec;
        // A file that is already gone makes remove return false without setting ec, so disabling
        // twice is no error.
        std::filesystem::remove(path, ec);
        if (ec) throw RuntimeError(uiLib::internal::istring(21123));
        return;
    }
    if (path.empty()) {
        uiLib::internal::istring message(21120);
        throw RuntimeError(message.format(std::string("There is no home folder.")));
    }
    const std::filesystem::path file(path);
    std::error_code ec;
    // Creates missing parents as well and leaves ec clear when the folder exists.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        uiLib::internal::istring message(21120);
        throw RuntimeError(message.format(ec.message()));
    }
    const std::string program = programPath.empty() ? runningProgram() : programPath;
    // A whole file or none: written beside and moved into place.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Rivno\n"
               "Comment=Start Rivno with the session\n"
               "Exec="
            << autoStartExecValue(program)
            << "\n"
               "Icon=rivno\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n";
        // Buffered data may fail to reach the disk only at this point, so the stream is closed
        // before it is tested.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            throw RuntimeError(uiLib::internal::istring(21122));
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // Leaves no stray file behind; the previous entry, if there was one, is still in place.
        std::filesystem::remove(temp, ec);
        throw RuntimeError(uiLib::internal::istring(21122));
    }
}
