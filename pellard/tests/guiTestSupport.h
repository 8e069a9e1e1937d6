#pragma once
// What the widget tests share: a recording message sink, a debug store of
// their own, modal runs driven by a single-shot timer, and screenshots
// under the build folder.

#include "config/iniFileStore.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gui_test {

struct RecordingSink : uiLib::IMessageSink {
    RecordingSink() { uiLib::setMessageSink(this); }
    ~RecordingSink() override { uiLib::setMessageSink(nullptr); }
    int show(const uiLib::MessageRequest& request) override {
        texts.push_back(request.text);
        threads.push_back(std::this_thread::get_id());
        return answer;
    }
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
    int answer = uiLib::IDOK;
};

// Section "Debug" switches for one test.
struct DebugSwitches {
    DebugSwitches() { uiLib::setDebugStore(&store); }
    ~DebugSwitches() { uiLib::setDebugStore(nullptr); }
    void set(const std::string& key, const std::string& value) { store.setVal("Debug", key, value); }
    config::IniFileStore store;
};

// What the current test leaves waiting hangs on this object, which the
// harness deletes as each test ends (endTestScope): a deferred call that
// never found its window goes with its test instead of acting on the next
// test's windows (or on the freed objects it captured). A program whose
// harness never ends the scope keeps the one object for its run.
inline QObject*& testScopeSlot() {
    static QObject* scope = nullptr;
    return scope;
}
inline QObject& testScope() {
    QObject*& scope = testScopeSlot();
    if (!scope) {
        scope = new QObject;
        // Its calls run on the interface's thread, whoever asked first.
        if (QCoreApplication* app = QCoreApplication::instance()) scope->moveToThread(app->thread());
    }
    return *scope;
}
inline void endTestScope() {
    delete testScopeSlot();
    testScopeSlot() = nullptr;
}

// Runs f once the modal loop that the caller starts next is running (not
// after the test ends).
inline void whenModal(std::function<void()> f, int delayMs = 0) {
    QTimer::singleShot(delayMs, &testScope(), std::move(f));
}

// Grabs the widget to <RIVNO_SCREENSHOT_DIR>/<name>.png and returns the
// image.
inline QImage screenshot(QWidget* widget, const std::string& name) {
    QImage image = widget->grab().toImage();
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    std::string folder = dir && *dir ? dir : "screenshots";
    // A name may hold its area's folder ("panes/…"): it is made here once.
    const QString path = QString::fromStdString(folder + "/" + name + ".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    image.save(path);
    return image;
}

// Not blank: more than one colour, and not mostly one.
inline bool looksDrawn(const QImage& image) {
    if (image.isNull() || image.width() < 10 || image.height() < 10) return false;
    std::vector<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            QRgb c = image.pixel(x, y);
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            if (seen.size() > 3) return true;
        }
    return false;
}

// A bitmap resource's bytes: a PNG strip of 16 by 16 images in one colour.
inline std::string stripPng(int images, QColor colour) {
    QImage strip(16 * images, 16, QImage::Format_RGB32);
    strip.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    strip.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace gui_test
