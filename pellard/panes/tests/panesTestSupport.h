#pragma once
// What the panes' tests share: screenshots in the area's own folder.

#include "pellard/tests/guiTestSupport.h"

#include <QImage>
#include <QWidget>

#include <string>

namespace panes_test {

inline QImage screenshot(QWidget* widget, const std::string& name) {
    return gui_test::screenshot(widget, "panes/" + name);
}

}  // namespace panes_test
