#pragma once
// Screenshots of the application's windows go to the area's own folder,
// <screenshots>/app/, beside those of the other areas.

#include "pellard/tests/guiTestSupport.h"

#include <QDir>

namespace app_test {

inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    const std::string folder = std::string(dir && *dir ? dir : "screenshots") + "/app";
    QDir().mkpath(QString::fromStdString(folder));
    return gui_test::screenshot(widget, "app/" + name);
}

}  // namespace app_test
