#pragma once
// What the sync dialog tests share: files written and read whole, the
// screenshots' folder, and text put into a dialog's edit box.

#include <QDir>
#include <QLineEdit>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sync_dialogs_test {

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The name of a screenshot of this area (screenshots/syncDialogs/).
inline std::string screenshotName(const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/syncDialogs"));
    return "syncDialogs/" + name;
}

inline void setText(QWidget* control, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(control);
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(text));
}

}  // namespace sync_dialogs_test
