#pragma once
// What the frame's tests share: a frame on log files of their own, and
// screenshots in <screenshots>/frame/.

#include "pellard/frame/mainFrame.h"
#include "pellard/tests/guiTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>

namespace frame_test {

inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    const std::string folder = std::string(dir && *dir ? dir : "screenshots") + "/frame";
    QDir().mkpath(QString::fromStdString(folder));
    return gui_test::screenshot(widget, "frame/" + name);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A frame with its logs in a folder of its own; the commands it hands to
// the application are recorded.
struct FrameRun {
    QTemporaryDir folder;
    std::vector<int32_t> commands;
    std::unique_ptr<CMainFrame> frame;

    FrameRun() {
        frame = std::make_unique<CMainFrame>(
            "Rivno", [this](int32_t id) { commands.push_back(id); }, activityLog(), errorLog());
    }
    std::string activityLog() const { return folder.path().toStdString() + "/RivnoActivity.log"; }
    std::string errorLog() const { return folder.path().toStdString() + "/RivnoError.log"; }
    void show() {
        frame->show();
        (void)QTest::qWaitForWindowExposed(frame.get());
    }
};

}  // namespace frame_test
