#pragma once
// What the panes' tests share: screenshots in the area's own folder.

#include "pellard/tests/guiTestSupport.h"

#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace panes_test {

inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/panes"));
    return gui_test::screenshot(widget, "panes/" + name);
}

}  // namespace panes_test
