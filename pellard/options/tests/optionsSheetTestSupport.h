#pragma once
// What the options sheet's tests share: the global options over a memory
// store of the test's own, the sheet's hooks pointed at the test, modal
// runs of the sheet and of the panels it pops up, and screenshots in the
// area's own folder.

#include "config/store.h"
#include "options/globalOptions.h"
#include "options/tests/optionsTestSupport.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/options/advancedOptionsPropPage.h"
#include "pellard/options/optionsPropSheet.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace options_sheet_test {

// The sheet and its most tested page, by the short names every test of
// the sheet uses.
using Sheet = COptionsPropSheet;
using A = CAdvancedOptionsPropPage;

inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    QDir().mkpath(QString::fromStdString(std::string(dir && *dir ? dir : "screenshots") + "/options"));
    return gui_test::screenshot(widget, "options/" + name);
}

struct Fixture {
    config::MemoryStore store{"config.ini"};
    config::MemoryStore hintStore{"hints"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    options::GlobalOptions options{options_test::profileEnvironment(store, dir.path(), channelFiles)};
    gui_test::RecordingSink sink;
    std::vector<std::pair<bool, bool>> events;
    bool windowsOpen = false;

    Fixture() {
        store.setAutoSave(true);
        store.setDelayedSaveInterval(false, 0);
        options.load();
        // The default summary template names a file, as it does once the
        // program is installed.
        options.basic().setDefaultChannelSummaryTemplateFilename(
            tools::Path(dir.write("install/Resources/Channel Summary Templates/Vediz.template", "<html></html>")));
        frameSettings::setStore(&hintStore);
        COptionsPropSheet::setMainWindowCheck([] { return true; });
        COptionsPropSheet::setOptionsChangedHook([this](bool display, bool reload) {
            events.push_back({display, reload});
        });
        CAdvancedOptionsPropPage::setOpenWindowsCheck([this] { return windowsOpen; });
        CMiniDialog::setAnimationScrollSpeed(0);
    }
    ~Fixture() {
        COptionsPropSheet::setMainWindowCheck(nullptr);
        COptionsPropSheet::setOptionsChangedHook(nullptr);
        CAdvancedOptionsPropPage::setOpenWindowsCheck(nullptr);
        frameSettings::setStore(nullptr);
    }
};

// The outcome of one run of the sheet: act, then OK once; a sheet still
// open after OK is cancelled.
struct SheetRun {
    int result = 0;
    bool openAfterOk = false;
    std::vector<std::string> messages;
};

inline SheetRun runSheet(Fixture& f, COptionsPropSheet& sheet, const std::function<void()>& act) {
    SheetRun run;
    const size_t before = f.sink.texts.size();
    gui_test::whenModal([&] {
        act();
        sheet.button(uiLib::kIdOk)->click();
        run.openAfterOk = sheet.isVisible();
        if (run.openAfterOk) sheet.button(uiLib::kIdCancel)->click();
    });
    run.result = sheet.DoModal();
    run.messages.assign(f.sink.texts.begin() + static_cast<long>(before), f.sink.texts.end());
    return run;
}

// Runs act on the panel that the click opens next (the modal widget then),
// then presses its OK (or Cancel when ok is false).
template <class Panel>
void onNextPanel(const std::function<void(Panel&)>& act, bool ok = true) {
    gui_test::whenModal([act, ok] {
        auto* panel = dynamic_cast<Panel*>(QApplication::activeModalWidget());
        if (!panel) return;
        act(*panel);
        if (ok)
            panel->OnOK();
        else
            panel->OnCancel();
    });
}

// Runs act on the next modal window of kind T, however late it opens (a
// panel a click posts), looking every few milliseconds for about ten
// seconds; a window of another kind is left alone.
template <class T>
void onNextModal(std::function<void(T&)> act, int triesLeft = 2000) {
    gui_test::whenModal(
        [act, triesLeft] {
            if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) return act(*window);
            if (triesLeft > 0) onNextModal<T>(act, triesLeft - 1);
        },
        5);
}

inline QLineEdit* edit(const QWidget* page, int32_t id) { return qobject_cast<QLineEdit*>(getDlgItem(page, id)); }
inline QAbstractButton* button(const QWidget* page, int32_t id) {
    return qobject_cast<QAbstractButton*>(getDlgItem(page, id));
}
inline QComboBox* combo(const QWidget* page, int32_t id) { return qobject_cast<QComboBox*>(getDlgItem(page, id)); }
inline void setText(const QWidget* page, int32_t id, const std::string& text) {
    edit(page, id)->setText(QString::fromStdString(text));
}
inline void setChecked(const QWidget* page, int32_t id, bool on) {
    if (button(page, id)->isChecked() != on) button(page, id)->click();
}

}  // namespace options_sheet_test
