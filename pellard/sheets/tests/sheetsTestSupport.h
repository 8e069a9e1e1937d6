/*
 * Writes channel files into a temporary folder, loads them and drives the sheets opened on them as
 * a user would. Fixture comes first in a test: it points the shared shell callbacks at its own
 * lists and resets them when destroyed, so channels and sheets have to be declared after it. A run
 * is queued with whenModal before the blocking modal call, and code inside that run can use
 * onNextPanel to queue a callback for a panel it is about to open. The messages a run causes are
 * cut out of the fixture's sink.
 */
#pragma once
// What the sheets' tests share: channels loaded from files of a temporary
// folder (no engine), modal runs of a sheet driven by a timer, the panels
// it pops up, the ways out of the program recorded, and screenshots in the
// area's own folder.

#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/searchChannel.h"
#include "config/iniFileStore.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "testing/tempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sheets_test {

// An unset or empty variable falls back to the folder screenshots. The sheets subfolder is made
// first because the name passed on contains it.
inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/sheets"));
    return gui_test::screenshot(widget, "sheets/" + name);
}

// Binary mode gives the bytes as stored, so two reads can be compared exactly. A file that cannot
// be opened gives an empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A channel of its own kind loaded from a file of the folder.
struct LoadedChannel {
    std::unique_ptr<channels::Channel> channel;
    std::string path;
    // The destructor below suppresses the implicit moves, so they are requested here; load returns
    // its result by value and needs them.
    LoadedChannel() = default;
    LoadedChannel(LoadedChannel&&) = default;
    LoadedChannel& operator=(LoadedChannel&&) = default;
    // The desktop settings are dropped by the channel's address, so this has to happen while the
    // channel still exists. A moved-from object holds null and skips it.
    ~LoadedChannel() {
        if (channel) channels::forgetChannelDesktopSettings(channel.get());
    }
    std::string file() const { return readFile(path); }
    channels::Channel* operator->() const { return channel.get(); }
    channels::Channel& operator*() const { return *channel; }
};

struct Fixture {
    testing_support::TempDir dir;
    config::MemoryStore hintStore{"hints"};
    gui_test::RecordingSink sink;
    gui_test::DebugSwitches debug;
    std::vector<std::string> opened;
    std::vector<std::string> validated;

    Fixture() {
        frameSettings::setStore(&hintStore);
        CMiniDialog::setAnimationScrollSpeed(0);
        // These callbacks hold this, so the destructor replaces the whole shell before the lists
        // they write to are gone.
        sheets::shell().openUrl = [this](const std::string& url) { opened.push_back(url); };
        sheets::shell().openFile = [this](const std::string& path) {
            opened.push_back(path);
            return 42;
        };
        sheets::shell().openFeedValidator = [this](const std::string& url) { validated.push_back(url); };
    }
    ~Fixture() {
        sheets::shell() = sheets::Shell();
        frameSettings::setStore(nullptr);
    }

    // kind: "rss", "search" or "plugin"; the text is the file's.
    LoadedChannel load(const std::string& name, const std::string& kind, const std::string& text) {
        LoadedChannel loaded;
        loaded.path = dir.write(name + ".channel", text);
        // Any kind other than search and plugin gives an RSS channel.
        if (kind == "search")
            loaded.channel = std::make_unique<channels::SearchChannel>(nullptr);
        else if (kind == "plugin")
            loaded.channel = std::make_unique<channels::PluginChannel>(nullptr);
        else
            loaded.channel = std::make_unique<channels::RssChannel>(nullptr);
        auto store = std::make_unique<config::IniFileStore>();
        store->load(tools::FilePath(loaded.path));
        channels::EventList events;
        // The store is moved into the channel. path stays with LoadedChannel, so file() shows what
        // is on disk and not what is in memory.
        loaded.channel->load(std::move(store), nullptr, &events);
        return loaded;
    }
    // more is placed while [Config] is still open and has to end with a line break, or [Settings]
    // would run into its last line. The name is fixed, so a second call in one fixture uses the
    // same file.
    LoadedChannel rss(const std::string& url = "https://127.0.0.1/feed.xml", const std::string& more = "") {
        return load("news", "rss",
                    "[Config]\nRssChannelUrl=" + url + "\nLocalChannelId=7\n" + more +
                        "[Settings]\nIsAutoUpdateEnabled=1\nAutoUpdateInterval=86400\n");
    }
};

// One run of a sheet: act once it is up, then OK; a sheet still open after
// OK is cancelled (cancel true: Cancel instead of OK).
struct SheetRun {
    int result = 0;
    bool openAfterOk = false;
    std::vector<std::string> messages;
};

template <class Sheet>
SheetRun runSheet(Fixture& f, Sheet& sheet, const std::function<void()>& act, bool cancel = false) {
    SheetRun run;
    const size_t before = f.sink.texts.size();
    gui_test::whenModal([&] {
        act();
        if (cancel) {
            sheet.button(uiLib::kIdCancel)->click();
            return;
        }
        sheet.button(uiLib::kIdOk)->click();
        run.openAfterOk = sheet.isVisible();
        // A refused OK leaves the modal run going, so Cancel has to end it or DoModal would not
        // return. The result is then that of Cancel, while openAfterOk keeps the refusal.
        if (run.openAfterOk) sheet.button(uiLib::kIdCancel)->click();
    });
    run.result = sheet.DoModal();
    // Messages of earlier runs lie in front of index before and are left out.
    run.messages.assign(f.sink.texts.begin() + static_cast<long>(before), f.sink.texts.end());
    return run;
}

// Runs act on the panel or dialog that opens next, then its OK (or
// Cancel).
template <class Panel>
void onNextPanel(const std::function<void(Panel&)>& act, bool ok = true, int delayMs = 0) {
    // act and ok are copied because this function returns before the callback runs.
    gui_test::whenModal(
        [act, ok] {
            auto* panel = dynamic_cast<Panel*>(QApplication::activeModalWidget());
            // Without a window of the expected type nothing is pressed and act does not run.
            if (!panel) return;
            act(*panel);
            if (ok)
                panel->OnOK();
            else
                panel->OnCancel();
        },
        delayMs);
}

// The cast gives null for a control of another kind, and setText relies on that to try the next
// type.
inline QLineEdit* edit(const QWidget* page, int32_t id) { return qobject_cast<QLineEdit*>(getDlgItem(page, id)); }
inline QAbstractButton* button(const QWidget* page, int32_t id) {
    return qobject_cast<QAbstractButton*>(getDlgItem(page, id));
}
inline QComboBox* combo(const QWidget* page, int32_t id) { return qobject_cast<QComboBox*>(getDlgItem(page, id)); }
inline void setText(const QWidget* page, int32_t id, const std::string& text) {
    if (QLineEdit* e = edit(page, id))
        e->setText(QString::fromStdString(text));
    else if (QComboBox* c = combo(page, id))
        c->setEditText(QString::fromStdString(text));
    else if (auto* p = qobject_cast<QPlainTextEdit*>(getDlgItem(page, id)))
        p->setPlainText(QString::fromStdString(text));
}
// Uses a click and not a plain change of state, so the handlers run as they would for a user. A
// box already in the wanted state is left alone.
inline void setChecked(const QWidget* page, int32_t id, bool on) {
    if (button(page, id)->isChecked() != on) button(page, id)->click();
}
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace sheets_test
