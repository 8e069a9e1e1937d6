#pragma once
// What the wizard tests share: a window holding one placeholder for a
// sub-dialog, screenshots in the wizards' own folder, and a modal run
// driven step by step (each step waits for its condition, then acts).

#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/controlHelpers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wizard_test {

inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    const std::string folder = std::string(dir && *dir ? dir : "screenshots") + "/wizards";
    QDir().mkpath(QString::fromStdString(folder));
    QImage image = widget->grab().toImage();
    image.save(QString::fromStdString(folder + "/" + name + ".png"));
    return image;
}

// A plain window with the placeholder the sub-dialogs are created in.
struct Host {
    explicit Host(int32_t placeholderId = 1586, QSize size = QSize(480, 110)) {
        window.resize(size);
        placeholder = new QWidget(&window);
        setControlId(placeholder, placeholderId);
        placeholder->setGeometry(8, 8, size.width() - 16, size.height() - 16);
        window.show();
    }
    QWidget window;
    QWidget* placeholder = nullptr;
};

// Steps run in order from a 20 ms poll while a modal run goes on; a step
// whose condition does not hold within capMs fails the run.
class Script : public QObject {
public:
    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void add(std::string name, std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(name), std::move(ready), std::move(act)});
    }
    void then(std::string name, std::function<void()> act) {
        add(
            std::move(name), [] { return true; }, std::move(act));
    }
    // Starts polling (before the modal run).
    void start(int capMs = 60000) {
        cap_ = capMs;
        clock_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    bool finished() const { return next_ >= steps_.size() && failed_.empty(); }
    const std::string& failedAt() const { return failed_; }
    // Turns the event loop until the script ends (outside a modal run).
    bool runToEnd(int capMs = 60000) {
        start(capMs);
        QElapsedTimer t;
        t.start();
        while (!finished() && failed_.empty() && t.elapsed() < capMs)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Windows the failure closes end their runs here.
        while (!failed_.empty() && QApplication::activeModalWidget() && t.elapsed() < capMs + 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return finished();
    }

private:
    void poll() {
        // After a failure every window left open is closed, so that the
        // modal runs end.
        if (!failed_.empty()) {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            return;
        }
        if (busy_ || finished()) return;
        busy_ = true;
        Step& step = steps_[next_];
        if (step.ready()) {
            ++next_;
            clock_.restart();
            step.act();
        } else if (clock_.elapsed() > cap_) {
            failed_ = step.name;
        }
        busy_ = false;
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    int cap_ = 60000;
    QElapsedTimer clock_;
    QTimer timer_;
    std::string failed_;
};

}  // namespace wizard_test
