// The workpads in the main window: a bar per workpad made with the frame,
// items dropped at the row under the pointer (files, links, workpad items;
// other data refused), reordering by a drag within the list, the clipboard
// both ways, the confirmations, the opening rules, the item dialog with its
// outside editor (run from an argument vector, the file one argument), the
// workpad dialog's checks and the organise dialog from the frame's command.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "options/tests/optionsTestSupport.h"
#include "pellard/app/tests/appTestSupport.h"
#include "pellard/dialogs/externalTextEditor.h"
#include "pellard/frame/tests/frameTestSupport.h"
#include "pellard/panes/htmlEditSubDialog.h"
#include "pellard/panes/organizeWorkpadsDlg.h"
#include "pellard/panes/tests/panesTestSupport.h"
#include "pellard/panes/workpadConfigDlg.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/panes/workpadItemDlg.h"
#include "pellard/panes/workpadOleDropTarget.h"
#include "pellard/panes/workpadToolbar.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/tests/realApplication.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "testing/loopbackGet.h"
#include "testing/tempDir.h"
#include "uiLib/debugSettings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTest>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Bar = CWorkpadDockingControlBar;
using archive2::WorkpadItem;
using tools::TextVal;

using panes_test::screenshot;

using gui_test::countBeep;
using gui_test::gBeeps;

// Runs act on the next modal window of kind T, however late it opens,
// looking every few milliseconds for about ten seconds; a dialog that act
// (or a failed assertion in it) leaves open is ended.
template <class T>
void onNextModal(std::function<void(T&)> act, int triesLeft = 2000) {
    gui_test::whenModal(
        [act, triesLeft] {
            if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) {
                act(*window);
                if (window->isVisible()) window->EndDialog(uiLib::IDCANCEL);
                return;
            }
            if (triesLeft > 0) onNextModal<T>(act, triesLeft - 1);
        },
        5);
}

WorkpadItem workpadItem(const std::string& url, const std::string& title = {}, const std::string& secondary = {}) {
    return WorkpadItem(url, TextVal(title, tools::textValText), TextVal(std::string(), tools::textValText),
                       TextVal(std::string(), tools::textValText), {}, std::string(), secondary);
}

archive2::WorkpadConfig workpadConfig(const std::string& guid, const std::string& name,
                                      const std::vector<std::string>& fields = {}) {
    archive2::WorkpadConfig workpad;
    workpad.setGuid(guid);
    workpad.setName(name);
    workpad.setDescription("Notes of " + name);
    workpad.setList(fields);
    return workpad;
}

// The main window on options of the test's own with the workpads given;
// item saves and opened items are recorded instead of reaching the
// archive and the browser.
struct WorkpadFixture {
    gui_test::RecordingSink sink;
    config::MemoryStore store{"config.ini"};
    config::MemoryStore hints{"hints"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    options::GlobalOptions options{options_test::profileEnvironment(store, dir.path(), channelFiles)};
    gui_test::DebugSwitches debug;
    std::vector<std::pair<std::string, size_t>> saves;  // guid, item count
    std::vector<std::string> opened;                    // "in:" or "out:" and the URL
    frame_test::FrameRun run;

    explicit WorkpadFixture(const std::vector<archive2::WorkpadConfig>& workpads = {
                                workpadConfig("{pad-1}", "Reading", {"Rating"})}) {
        store.setAutoSave(true);
        options.load();
        frameSettings::setStore(&hints);
        frameSettings::setBeepHook(&countBeep);
        gBeeps = 0;
        // A new profile's own workpad makes way for the test's.
        options.workpads().getWorkpads().clear();
        for (const archive2::WorkpadConfig& w : workpads) options.workpads().getWorkpads().push_back(w);
        Bar::setItemSaver([this](const std::string& guid, const std::vector<WorkpadItem>& items) {
            saves.push_back({guid, items.size()});
        });
        Bar::setItemOpener([this](const WorkpadItem& i, bool external) {
            opened.push_back((external ? "out:" : "in:") + i.getUrl());
            return true;
        });
        // As the application does: the frame gets its options, and with
        // them its workpad bars.
        run.frame->setGlobalOptions(&options);
        run.show();
    }
    ~WorkpadFixture() {
        run.frame.reset();
        Bar::setItemSaver(nullptr);
        Bar::setItemOpener(nullptr);
        Bar::setOptions(nullptr);
        ExternalTextEditor::setEditorCommandSource(nullptr);
        frameSettings::setBeepHook(nullptr);
        frameSettings::setStore(nullptr);
    }
    Bar* bar(const std::string& guid = "{pad-1}") {
        auto it = Bar::registry().find(guid);
        return it == Bar::registry().end() ? nullptr : it->second;
    }
    archive2::WorkpadConfig& workpad(const std::string& guid = "{pad-1}") {
        return *options.workpads().findWorkpadByGuid(guid);
    }
    std::vector<std::string> labels(Bar* b) const {
        std::vector<std::string> out;
        for (int row = 0; row < b->list()->rows().count(); ++row)
            out.push_back(b->list()->rows().text(row, 0).toStdString());
        return out;
    }
    std::vector<std::string> storedUrls(const std::string& guid = "{pad-1}") {
        std::vector<std::string> out;
        for (const WorkpadItem& i : workpad(guid).getItems()) out.push_back(i.getUrl());
        return out;
    }
    void fill(const std::vector<std::string>& urls) {
        for (const std::string& url : urls)
            Bar::addWorkpadItem(-1, workpadItem(url, url.substr(url.rfind('/') + 1)), bar(), false, false);
    }
    // A point on the row (viewport coordinates); past the rows for -1.
    QPoint rowPoint(int row) {
        const int h = bar()->list()->rowHeight();
        return QPoint(5, row < 0 ? h * (bar()->list()->rows().count() + 1) + 2 : row * h + h / 2);
    }
};

QMimeData* filesData(const std::vector<std::string>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    data->setUrls(urls);
    return data;
}

QMimeData* itemData(const WorkpadItem& i) {
    auto* data = new QMimeData;
    const std::vector<uint8_t> block = i.toGlobalMemory();
    data->setData(QString::fromLatin1(kWorkpadItemMimeType),
                  QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size())));
    return data;
}

TEST(WorkpadBarTest, EachWorkpadHasABarMadeWithTheFrame) {
    WorkpadFixture f({workpadConfig("{pad-1}", "Reading"), workpadConfig("{pad-2}", "Later")});
    ASSERT_EQ(Bar::registry().size(), 2u);
    Bar* reading = f.bar("{pad-1}");
    ASSERT_NE(reading, nullptr);
    // No channel manager runs yet: the caption says so until the reload.
    EXPECT_EQ(reading->windowTitle().toStdString(), "Reading (please wait)");
    Bar::reloadAllWorkpadBars();
    EXPECT_EQ(reading->windowTitle().toStdString(), "Reading");
    EXPECT_EQ(f.bar("{pad-2}")->windowTitle().toStdString(), "Later");
    EXPECT_EQ(reading->parentWidget(), f.run.frame.get());
    ASSERT_NE(reading->toolbar(), nullptr);
    EXPECT_EQ(reading->toolbar()->actions().size(), 13);

    // Labels: title, else description, else URL, else "???".
    Bar::addWorkpadItem(-1, workpadItem("https://example.org/a", "Title A"), reading, false, false);
    WorkpadItem described("https://example.org/b", TextVal("", 1), TextVal("<b>Bold</b> text", 2), TextVal("", 1), {},
                          "", "");
    Bar::addWorkpadItem(-1, described, reading, false, false);
    Bar::addWorkpadItem(-1, workpadItem("https://example.org/c"), reading, false, false);
    Bar::addWorkpadItem(-1, workpadItem(""), reading, true, false);
    EXPECT_EQ(f.labels(reading),
              (std::vector<std::string>{"Title A", "Bold text", "https://example.org/c", "???"}));
    EXPECT_EQ(f.storedUrls().size(), 4u);
    EXPECT_EQ(f.saves.back(), (std::pair<std::string, size_t>{"{pad-1}", 4}));
    // Not shown by itself: the status bar tells of the addition.
    Bar::addWorkpadItem(-1, workpadItem("https://example.org/d", "Dee"), reading, false, false);
    EXPECT_NE(f.run.frame->appStatusBar()->paneText(0).find("Added \"Dee\""), std::string::npos);

    // Adding what is there already only selects it (same URL in another
    // case, or the same secondary id).
    const size_t saved = f.saves.size();
    Bar::addWorkpadItem(-1, workpadItem("HTTPS://EXAMPLE.ORG/C"), reading, false, false);
    EXPECT_EQ(reading->list()->firstSelected(), 2);
    EXPECT_EQ(f.saves.size(), saved);
    EXPECT_EQ(f.storedUrls().size(), 5u);

    reading->show();
    screenshot(f.run.frame.get(), "workpad-bar");

    // A workpad that has gone: its bar hides at the next reload.
    f.options.workpads().getWorkpads().pop_back();
    Bar::reloadAllWorkpadBars();
    EXPECT_FALSE(f.bar("{pad-2}")->isVisible());
    EXPECT_EQ(Bar::openWorkpadBar("{pad-2}", false, false, nullptr), nullptr);
    EXPECT_EQ(Bar::openWorkpadBar("{pad-2}", false, true, nullptr), f.bar("{pad-2}"));
}

TEST(WorkpadBarTest, DropsLandAboveTheRowUnderThePointer) {
    WorkpadFixture f;
    Bar* bar = f.bar();
    f.fill({"https://example.org/one", "https://example.org/two", "https://example.org/three"});
    CWorkpadOleDropTarget* target = bar->dropTarget();

    // Three files on row 1: rows 1 to 3 hold the third, second and first.
    std::unique_ptr<QMimeData> files(filesData({"/tmp/a.txt", "/tmp/b c.txt", "/tmp/d.txt"}));
    EXPECT_EQ(target->onDragOver(files.get(), Qt::NoModifier, f.rowPoint(1)), Qt::MoveAction);
    EXPECT_EQ(bar->list()->dropHighlight(), 1);
    EXPECT_EQ(target->onDragOver(files.get(), Qt::ControlModifier, f.rowPoint(1)), Qt::CopyAction);
    ASSERT_TRUE(target->onDrop(files.get(), f.rowPoint(1)));
    EXPECT_EQ(bar->list()->dropHighlight(), -1);
    EXPECT_EQ(f.storedUrls(), (std::vector<std::string>{"https://example.org/one", "/tmp/d.txt", "/tmp/b c.txt",
                                                        "/tmp/a.txt", "https://example.org/two",
                                                        "https://example.org/three"}));

    // A workpad item keeps only the custom fields this workpad defines, and
    // a dropped item goes in even when its URL is listed already.
    WorkpadItem dragged("  https://example.org/two  ", TextVal("Two again", 1), TextVal("d", 1), TextVal("n", 1),
                        {{"Rating", TextVal("5", 1)}, {"Colour", TextVal("red", 1)}}, "", "sec-2");
    std::unique_ptr<QMimeData> block(itemData(dragged));
    ASSERT_TRUE(target->onDrop(block.get(), f.rowPoint(0)));
    const WorkpadItem& first = f.workpad().getItems().front();
    EXPECT_EQ(first.getUrl(), "https://example.org/two");
    EXPECT_EQ(first.getCustomFields().size(), 1u);
    EXPECT_EQ(first.getCustomFields().count("Rating"), 1u);
    EXPECT_EQ(f.labels(bar).front(), "Two again");

    // Links below the last row are appended: a URL list, then Mozilla's.
    std::unique_ptr<QMimeData> link(new QMimeData);
    link->setUrls({QUrl("https://example.org/link")});
    ASSERT_TRUE(target->onDrop(link.get(), f.rowPoint(-1)));
    std::unique_ptr<QMimeData> moz(new QMimeData);
    const QString record = QStringLiteral("https://example.org/moz\nA title");
    moz->setData(QString::fromLatin1(kMozUrlMimeType),
                 QByteArray(reinterpret_cast<const char*>(record.utf16()), record.size() * 2));
    ASSERT_TRUE(target->onDrop(moz.get(), f.rowPoint(-1)));
    EXPECT_EQ(f.storedUrls().back(), "https://example.org/moz");
    EXPECT_EQ(f.storedUrls()[f.storedUrls().size() - 2], "https://example.org/link");

    // Anything else is refused and changes nothing.
    const std::vector<std::string> before = f.storedUrls();
    const size_t saves = f.saves.size();
    std::unique_ptr<QMimeData> words(new QMimeData);
    words->setText(QStringLiteral("just some words"));
    words->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    std::unique_ptr<QMimeData> damaged(new QMimeData);
    damaged->setData(QString::fromLatin1(kWorkpadItemMimeType), QByteArray("no terminators"));
    for (QMimeData* data : {words.get(), damaged.get()}) {
        if (data == words.get()) {
            EXPECT_EQ(target->onDragOver(data, Qt::NoModifier, f.rowPoint(0)), Qt::IgnoreAction);
        }
        EXPECT_FALSE(target->onDrop(data, f.rowPoint(0)));
    }
    EXPECT_EQ(f.storedUrls(), before);
    EXPECT_EQ(f.saves.size(), saves);
}

TEST(WorkpadBarTest, ADragWithinTheListMovesTheRowAndCarriesTheItemFormats) {
    WorkpadFixture f;
    Bar* bar = f.bar();
    f.fill({"https://example.org/a", "https://example.org/b", "https://example.org/c", "https://example.org/d"});
    std::unique_ptr<QMimeData> data(bar->dragData(0));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kWorkpadItemMimeType)));
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(archive2::kWorkpadItemClipboardFormat)));
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kMozUrlMimeType)));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl("https://example.org/a")});
    EXPECT_EQ(data->text().toStdString(), "https://example.org/a");

    // Row 0 dropped on row 3 without Ctrl: one copy, above the old row 3.
    const WorkpadItem* copy = bar->itemAt(0);
    ASSERT_TRUE(bar->dropTarget()->onDrop(data.get(), f.rowPoint(3)));
    bar->afterDrag(copy, Qt::MoveAction);
    EXPECT_EQ(f.storedUrls(), (std::vector<std::string>{"https://example.org/b", "https://example.org/c",
                                                        "https://example.org/a", "https://example.org/d"}));
    EXPECT_EQ(f.labels(bar), (std::vector<std::string>{"b", "c", "a", "d"}));
    // With Ctrl (a copy) both stay.
    std::unique_ptr<QMimeData> again(bar->dragData(0));
    ASSERT_TRUE(bar->dropTarget()->onDrop(again.get(), f.rowPoint(-1)));
    bar->afterDrag(bar->itemAt(0), Qt::CopyAction);
    EXPECT_EQ(f.labels(bar), (std::vector<std::string>{"b", "c", "a", "d", "b"}));
}

TEST(WorkpadBarTest, TheClipboardBothWays) {
    WorkpadFixture f;
    f.options.workpads().setAutoEditNewItemsFromClipboard(false);
    Bar* bar = f.bar();
    QClipboard* clipboard = QGuiApplication::clipboard();
    CMainFrame& frame = *f.run.frame;

    // From the main window's command with no bar focused: the first
    // workpad's bar takes the URL without its blanks.
    clipboard->setText(QStringLiteral("  https://example.org/pasted \n"));
    EXPECT_TRUE(frame.router().update(CMainFrame::kCmdAddFromClipboard).enabled);
    EXPECT_TRUE(frame.runCommand(CMainFrame::kCmdAddFromClipboard));
    EXPECT_EQ(f.storedUrls(), std::vector<std::string>{"https://example.org/pasted"});

    // Copy URL, then Add from clipboard: the same item, selected again.
    Bar::addWorkpadItem(-1, workpadItem("https://example.org/other", "Other"), bar, false, false);
    bar->list()->selectItem(0, false);
    ASSERT_TRUE(bar->onCommand(Bar::kCmdCopyUrl));
    EXPECT_EQ(clipboard->text().toStdString(), "https://example.org/pasted");
    bar->list()->selectItem(1, false);
    bar->onCommand(Bar::kCmdAddFromClipboard);
    EXPECT_EQ(bar->list()->firstSelected(), 0);
    EXPECT_EQ(f.storedUrls().size(), 2u);

    // Text that is not an http, https or file URL: disabled, and a beep
    // when run anyway; nothing is added.
    for (const char* text : {"ftp://example.org/file", "not a url at all", "", "www.example.org"}) {
        SCOPED_TRACE(text);
        clipboard->setText(QString::fromUtf8(text));
        uiLib::CommandState state;
        ASSERT_TRUE(bar->onUpdateCommand(Bar::kCmdAddFromClipboard, state));
        EXPECT_FALSE(state.enabled);
        EXPECT_FALSE(frame.router().update(CMainFrame::kCmdAddFromClipboard).enabled);
        const int beeps = gBeeps;
        bar->onCommand(Bar::kCmdAddFromClipboard);
        EXPECT_EQ(gBeeps, beeps + 1);
    }
    EXPECT_EQ(f.storedUrls().size(), 2u);

    // With AutoEditNewItemsFromClipboard (the default) the item dialog
    // opens on the new row.
    f.options.workpads().setAutoEditNewItemsFromClipboard(true);
    clipboard->setText(QStringLiteral("file:///tmp/notes.html"));
    bool edited = false;
    onNextModal<CWorkpadItemDlg>([&](CWorkpadItemDlg& d) {
        edited = d.urlBox()->text() == QStringLiteral("file:///tmp/notes.html");
        d.OnCancel();
    });
    bar->onCommand(Bar::kCmdAddFromClipboard);
    ASSERT_TRUE(app_test::waitUntil(
        [&] {
            QApplication::processEvents();
            return edited;
        },
        10));
}

TEST(WorkpadBarTest, RemovingAndOpeningAskTheirHintsAndFollowTheOptions) {
    WorkpadFixture f;
    Bar* bar = f.bar();
    f.fill({"https://example.org/a", "https://example.org/b"});

    // Remove: Cancel keeps the row, OK removes it.
    bar->list()->selectItem(0, false);
    f.sink.answer = uiLib::IDCANCEL;
    bar->onCommand(Bar::kCmdRemove);
    EXPECT_NE(f.sink.texts.back().find("Do you want to remove the item from the workpad?"), std::string::npos);
    EXPECT_EQ(f.storedUrls().size(), 2u);
    f.sink.answer = uiLib::IDOK;
    bar->onCommand(Bar::kCmdRemove);
    EXPECT_EQ(f.storedUrls(), std::vector<std::string>{"https://example.org/b"});

    // Open all asks from three rows on.
    f.fill({"https://example.org/c"});
    const size_t asked = f.sink.texts.size();
    bar->onCommand(Bar::kCmdOpenAll);
    EXPECT_EQ(f.sink.texts.size(), asked);
    EXPECT_EQ(f.opened, (std::vector<std::string>{"in:https://example.org/b", "in:https://example.org/c"}));
    f.fill({"https://example.org/d"});
    f.sink.answer = uiLib::IDCANCEL;
    f.opened.clear();
    bar->onCommand(Bar::kCmdOpenAll);
    EXPECT_NE(f.sink.texts.back().find("Do you want to open all the items in this workpad?"), std::string::npos);
    EXPECT_TRUE(f.opened.empty());
    f.debug.set("OpenAllWorkpadItemsWarningThreshold", "0");
    bar->onCommand(Bar::kCmdOpenAll);
    EXPECT_EQ(f.opened.size(), 3u);

    // The single-window interface opens only the first inside; opened
    // items leave the workpad (from the last up) and the bar hides.
    f.options.basic().setUiHandlerType(0);
    f.options.workpads().setAutoRemoveWorkpadItems(true);
    f.options.workpads().setAutoHideWorkpad(true);
    bar->show();
    f.opened.clear();
    bar->openItems({0, 2}, false);
    EXPECT_EQ(f.opened, (std::vector<std::string>{"in:https://example.org/b", "out:https://example.org/d"}));
    EXPECT_EQ(f.storedUrls(), std::vector<std::string>{"https://example.org/c"});
    EXPECT_FALSE(bar->isVisible());

    // Remove all: its hint, then an empty workpad.
    f.sink.answer = uiLib::IDOK;
    bar->onCommand(Bar::kCmdRemoveAll);
    EXPECT_NE(f.sink.texts.back().find("Do you want to clear the workpad?"), std::string::npos);
    EXPECT_TRUE(f.storedUrls().empty());
    EXPECT_EQ(f.saves.back().second, 0u);
    // Commands that need a row beep on an empty list.
    const int beeps = gBeeps;
    for (uint32_t id : {Bar::kCmdOpen, Bar::kCmdCopyUrl, Bar::kCmdRemove, Bar::kCmdProperties, Bar::kCmdOpenAll})
        bar->onCommand(id);
    EXPECT_EQ(gBeeps, beeps + 5);
}

TEST(WorkpadItemDlgTest, EditsTheItemAndAsksBeforeDroppingChanges) {
    WorkpadFixture f;
    Bar* bar = f.bar();
    WorkpadItem plain("https://example.org/p", TextVal("<i>Plain</i> title", 2), TextVal("Plain words", 1),
                      TextVal("", 2), {{"Rating", TextVal("3", 1)}}, "", "");
    Bar::addWorkpadItem(-1, plain, bar, false, false);

    // Properties: the title's plain text as caption; an empty URL is
    // refused; Cancel after a change asks, and Cancel there keeps it open.
    bool checked = false;
    onNextModal<CWorkpadItemDlg>([&](CWorkpadItemDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Plain title");
        EXPECT_EQ(d.tabs()->count(), 2);
        EXPECT_EQ(d.tabs()->currentWidget(), d.contentPage());
        screenshot(&d, "workpad-item-dialog");
        d.urlBox()->setText(QStringLiteral("   "));
        d.OnOK();
        EXPECT_EQ(f.sink.texts.back(), "Please enter a URL for the workpad item.");
        EXPECT_TRUE(d.isVisible());
        d.urlBox()->setText(QStringLiteral("https://example.org/p"));
        d.notesPage()->edit()->setPlainText(QStringLiteral("A note"));
        f.sink.answer = uiLib::IDCANCEL;
        d.OnCancel();
        EXPECT_EQ(f.sink.texts.back(), "Discard your changes to this item?");
        EXPECT_TRUE(d.isVisible());
        d.contentPage()->edit()->setPlainText(QStringLiteral("<b>now bold?</b>"));
        d.titleBox()->setText(QStringLiteral("New title"));
        checked = true;
        d.OnOK();
    });
    bar->onCommand(Bar::kCmdProperties);
    ASSERT_TRUE(checked);
    const WorkpadItem& stored = f.workpad().getItems().front();
    EXPECT_EQ(stored.getTitle(), TextVal("New title", 2));
    // A plain-text description stays plain text.
    EXPECT_EQ(stored.getDescription(), TextVal("<b>now bold?</b>", 1));
    EXPECT_EQ(stored.getNotes(), TextVal("A note", 2));
    EXPECT_EQ(stored.getCustomFields().count("Rating"), 1u);
    EXPECT_EQ(f.labels(bar).front(), "New title");

    // Edit notes: the Notes page first; nothing changed closes at once.
    checked = false;
    const size_t messages = f.sink.texts.size();
    onNextModal<CWorkpadItemDlg>([&](CWorkpadItemDlg& d) {
        QApplication::processEvents();
        EXPECT_EQ(d.tabs()->currentWidget(), d.notesPage());
        checked = true;
        d.OnCancel();
    });
    bar->onCommand(Bar::kCmdEditNotes);
    EXPECT_TRUE(checked);
    EXPECT_EQ(f.sink.texts.size(), messages);
}

// A program that writes its arguments, one a line, and then new text into
// its last argument (the file), as an outside editor saving would.
std::string writeEditorScript(const std::string& folder) {
    const std::string path = folder + "/edit tool.sh";
    std::ofstream out(path);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << folder << "/args.txt\"\n"
        << "for a in \"$@\"; do last=\"$a\"; done\nprintf '<p>from the editor</p>' > \"$last\"\n";
    out.close();
    ::chmod(path.c_str(), 0700);
    return path;
}

TEST(WorkpadItemDlgTest, TheOutsideEditorGetsTheFileAsOneArgumentAndIsFollowed) {
    WorkpadFixture f;
    Bar* bar = f.bar();
    Bar::addWorkpadItem(-1, workpadItem("https://example.org/e", "E"), bar, false, false);
    testing_support::TempDir folder;
    const std::string script = writeEditorScript(folder.path());
    struct Case {
        std::string command;
        std::string message;  // empty: the editor runs
    };
    const std::vector<Case> cases = {
        {"", "Can't start the HTML editor.\n\nNo HTML editor has been configured."},
        {"/nonexistent/folder/editor --flag", "Can't start the HTML editor."},
        {"\"" + script + "\" -x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ExternalTextEditor::setEditorCommandSource([c] { return c.command; });
        bool done = false;
        onNextModal<CWorkpadItemDlg>([&](CWorkpadItemDlg& d) {
            CHtmlEditSubDialog* page = d.contentPage();
            auto* editButton = qobject_cast<QAbstractButton*>(page->findChild<QWidget*>(QStringLiteral("1852")));
            ASSERT_NE(editButton, nullptr);
            editButton->click();
            if (!c.message.empty()) {
                ASSERT_FALSE(f.sink.texts.empty());
                EXPECT_EQ(f.sink.texts.back().rfind(c.message, 0), 0u) << f.sink.texts.back();
                EXPECT_FALSE(page->edit()->isReadOnly());
                done = true;
                d.OnCancel();
                return;
            }
            EXPECT_TRUE(page->edit()->isReadOnly());
            // The edit follows the file once the editor has written it.
            const bool followed = app_test::waitUntil(
                [&] {
                    page->pollExternalEditor();
                    return page->edit()->toPlainText() == QStringLiteral("<p>from the editor</p>");
                },
                20);
            EXPECT_TRUE(followed);
            std::ifstream in(folder.path() + "/args.txt");
            std::stringstream args;
            args << in.rdbuf();
            EXPECT_EQ(args.str(), "-x\n" + page->externalEditor().filePath().str() + "\n");
            // A second start on the same page only beeps.
            const int beeps = gBeeps;
            page->runExternalEditor();
            EXPECT_EQ(gBeeps, beeps + 1);
            done = true;
            d.OnOK();
        });
        bar->onCommand(Bar::kCmdProperties);
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(f.workpad().getItems().front().getDescription().text(), "<p>from the editor</p>");
}

TEST(WorkpadConfigDlgTest, NamesAreCheckedAndTheBarIsRenamed) {
    WorkpadFixture f({workpadConfig("{pad-1}", "Reading", {"Rating"}), workpadConfig("{pad-2}", "Later")});
    Bar* bar = f.bar();
    struct Case {
        std::string name;
        std::vector<std::string> messages;  // after OK, the sink answering Cancel
        bool closes;
    };
    const std::vector<Case> cases = {
        {"", {"Please enter a name for this workpad."}, false},
        {std::string(81, 'x'), {"The workpad name is too long.\n\nPlease enter 80 characters or less."}, false},
        {"LATER",
         {"There is already a workpad called \"LATER\".\n\nDo you want to have another one with the same name?"},
         false},
        {"READING", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        onNextModal<CWorkpadConfigDlg>([&](CWorkpadConfigDlg& d) {
            const size_t before = f.sink.texts.size();
            f.sink.answer = uiLib::IDCANCEL;
            qobject_cast<QLineEdit*>(d.GetDlgItem(CWorkpadConfigDlg::kIdName))->setText(QString::fromStdString(c.name));
            d.OnOK();
            EXPECT_EQ(std::vector<std::string>(f.sink.texts.begin() + static_cast<long>(before), f.sink.texts.end()),
                      c.messages);
            closed = !d.isVisible();
            if (!closed) d.OnCancel();
        });
        bar->onCommand(Bar::kCmdWorkpadProperties);
        EXPECT_EQ(closed, c.closes);
    }
    EXPECT_EQ(f.workpad().getName(0, false, 0), "READING");
    EXPECT_EQ(bar->windowTitle().toStdString(), "READING");

    // Confirmed, the same name twice; with no limit any length goes.
    f.sink.answer = uiLib::IDOK;
    f.debug.set("MaxWorkpadDisplayNameLength", "0");
    onNextModal<CWorkpadConfigDlg>([&](CWorkpadConfigDlg& d) {
        qobject_cast<QLineEdit*>(d.GetDlgItem(CWorkpadConfigDlg::kIdName))->setText(QStringLiteral("Later"));
        d.OnOK();
    });
    bar->onCommand(Bar::kCmdWorkpadProperties);
    EXPECT_EQ(f.workpad().getName(0, false, 0), "Later");
    EXPECT_EQ(f.workpad("{pad-2}").getName(0, false, 0), "Later");
    EXPECT_TRUE(isWorkpadNameInUse(nullptr, "later"));
    EXPECT_FALSE(isWorkpadNameInUse(nullptr, "Reading"));
}

TEST(WorkpadConfigDlgTest, CustomFieldNamesAreEditedInPlace) {
    WorkpadFixture f;
    archive2::WorkpadConfig workpad = workpadConfig("{pad-9}", "Fields", {"Rating", "Owner"});
    CWorkpadConfigDlg dialog(workpad, nullptr, nullptr);
    bool checked = false;
    gui_test::whenModal([&] {
        CAppListCtrl* list = dialog.fields();
        ASSERT_EQ(list->rows().count(), 2);
        screenshot(&dialog, "workpad-dialog");
        // An edit's end: blanks and an exact twin are refused, another
        // case of a name is taken.
        const std::string blank = "   ", twin = "Owner", other = "rating";
        EXPECT_FALSE(dialog.onListEndEdit(list, 0, 0, &blank));
        EXPECT_FALSE(dialog.onListEndEdit(list, 0, 0, &twin));
        EXPECT_TRUE(dialog.onListEndEdit(list, 0, 0, &other));
        // Add new gives a row whose name is being edited; cancelled empty,
        // it goes again.
        dialog.toolbarAction(CWorkpadConfigDlg::kCmdAddNew)->trigger();
        EXPECT_EQ(list->rows().count(), 3);
        ASSERT_TRUE(list->isEditing());
        QTest::keyClick(list->editor(), Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(list->rows().count(), 2);
        // A row left without a name stops OK.
        list->rows().insertRow(-1, {QStringLiteral("  ")});
        dialog.OnOK();
        EXPECT_EQ(f.sink.texts.back(), "Missing custom field name.");
        EXPECT_TRUE(dialog.isVisible());
        list->cancelEdit();
        deleteListItemAndSelectNext(2, list);
        // Move down, then OK.
        list->selectItem(0, false);
        dialog.updateToolbar();
        EXPECT_FALSE(dialog.toolbarAction(CWorkpadConfigDlg::kCmdMoveUp)->isEnabled());
        dialog.toolbarAction(CWorkpadConfigDlg::kCmdMoveDown)->trigger();
        checked = true;
        dialog.OnOK();
        if (dialog.isVisible()) dialog.EndDialog(uiLib::IDCANCEL);
    });
    ASSERT_EQ(dialog.DoModal(), uiLib::IDOK);
    ASSERT_TRUE(checked);
    EXPECT_EQ(dialog.workpad().getList(), (std::vector<std::string>{"Owner", "Rating"}));
    EXPECT_EQ(dialog.workpad().getDescription(), "Notes of Fields");
}

TEST(OrganizeWorkpadsDlgTest, NewCopyDeleteAndOpenFromTheFrame) {
    WorkpadFixture f({workpadConfig("{pad-1}", "Reading", {"Rating"}), workpadConfig("{pad-2}", "Later")});
    CMainFrame& frame = *f.run.frame;
    EXPECT_TRUE(frame.router().update(33079).enabled);
    f.bar("{pad-2}")->hide();

    // Unchanged, OK ("&Open") opens the selected workpad's bar.
    onNextModal<COrganizeWorkpadsDlg>([&](COrganizeWorkpadsDlg& d) {
        ASSERT_EQ(d.rowCount(), 2);
        EXPECT_EQ(d.list()->topLevelItem(0)->text(0).toStdString(), "Reading");
        screenshot(&d, "organize-workpads");
        d.selectRow(1);
        d.OnOK();
    });
    EXPECT_TRUE(frame.runCommand(33079));
    EXPECT_TRUE(f.bar("{pad-2}")->isVisible());

    // New: the workpad dialog on an empty workpad; a change makes OK
    // "&Save", which saves without opening.
    onNextModal<COrganizeWorkpadsDlg>([&](COrganizeWorkpadsDlg& d) {
        onNextModal<CWorkpadConfigDlg>([&](CWorkpadConfigDlg& c) {
            EXPECT_TRUE(qobject_cast<QLineEdit*>(c.GetDlgItem(CWorkpadConfigDlg::kIdName))->text().isEmpty());
            qobject_cast<QLineEdit*>(c.GetDlgItem(CWorkpadConfigDlg::kIdName))->setText(QStringLiteral("Fresh"));
            c.OnOK();
        });
        d.toolbarAction(CHotkeyTableDlg::kCmdNew)->trigger();
        ASSERT_EQ(d.rowCount(), 3);
        EXPECT_TRUE(d.isChanged());
        // Copy: an empty name, the source's notes and fields.
        d.selectRow(0);
        onNextModal<CWorkpadConfigDlg>([&](CWorkpadConfigDlg& c) {
            EXPECT_TRUE(qobject_cast<QLineEdit*>(c.GetDlgItem(CWorkpadConfigDlg::kIdName))->text().isEmpty());
            EXPECT_EQ(qobject_cast<QPlainTextEdit*>(c.GetDlgItem(CWorkpadConfigDlg::kIdNotes))->toPlainText(),
                      QStringLiteral("Notes of Reading"));
            EXPECT_EQ(c.fields()->rows().count(), 1);
            qobject_cast<QLineEdit*>(c.GetDlgItem(CWorkpadConfigDlg::kIdName))->setText(QStringLiteral("Copied"));
            c.OnOK();
        });
        d.toolbarAction(CHotkeyTableDlg::kCmdCopy)->trigger();
        ASSERT_EQ(d.rowCount(), 4);
        // Delete "Later" (the second row), confirmed.
        f.sink.answer = uiLib::IDOK;
        d.selectRow(1);
        d.toolbarAction(CHotkeyTableDlg::kCmdDelete)->trigger();
        EXPECT_EQ(f.sink.texts.back(), "Remove \"Later\"?");
        d.OnOK();
    });
    f.bar("{pad-2}")->hide();
    EXPECT_TRUE(frame.runCommand(33079));
    std::vector<std::string> names, guids;
    for (const archive2::WorkpadConfig& w : f.options.workpads().getWorkpads()) {
        names.push_back(w.getName(0, false, 0));
        guids.push_back(w.getGuid());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Reading", "Fresh", "Copied"}));
    EXPECT_EQ(guids[0], "{pad-1}");
    EXPECT_NE(guids[1], guids[2]);
    EXPECT_EQ(f.options.workpads().getWorkpads()[2].getList(), std::vector<std::string>{"Rating"});
    EXPECT_TRUE(f.options.workpads().getWorkpads()[2].getItems().empty());
    EXPECT_EQ(f.options.workpads().getHotkeyTable()->size(), 3u);
    // The deleted workpad's bar stays hidden; nothing else opened.
    EXPECT_FALSE(f.bar("{pad-2}")->isVisible());

    // Deleting and cancelling (and confirming the discard) keeps all.
    onNextModal<COrganizeWorkpadsDlg>([&](COrganizeWorkpadsDlg& d) {
        d.selectRow(0);
        d.toolbarAction(CHotkeyTableDlg::kCmdDelete)->trigger();
        d.OnCancel();
        EXPECT_EQ(f.sink.texts.back(), "Do you want to discard your changes?");
    });
    EXPECT_TRUE(frame.runCommand(33079));
    EXPECT_EQ(f.options.workpads().getWorkpads().size(), 3u);
}

// ---- With the real engine -------------------------------------------------

// Queued after the saves asked for before it, it runs once they are done.
struct ArchiveMarker : feedEngine::ArchiveDbWorkerThreadRequest {
    explicit ArchiveMarker(std::atomic<bool>& done) : ArchiveDbWorkerThreadRequest("[WorkpadMarker]", 0), done_(done) {}
    void execute(archive2::ArchiveDb&) override { done_ = true; }
    std::atomic<bool>& done_;
};

bool settleEvents(const std::function<bool()>& condition) {
    return app_test::waitUntil([&] {
        uiLib::MessageBus::instance().dispatchPending();
        QApplication::processEvents();
        return condition();
    });
}

// One GET of the local interface, with the user's token in its header.
std::string localGet(const std::string& target, const std::string& token) {
    return testing_support::loopbackGet(channels::getLocalPortNo(), target, {{"X-Rivno-Token", token}});
}

TEST(WorkpadsWithTheEngine, ADroppedItemIsKeptAndTheLocalInterfaceListsIt) {
    gui_test::RealApplication real("\n[Workpads]\nGuid-1={engine-pad}\nName-1=Engine pad\n");
    ASSERT_TRUE(real.start());
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    ASSERT_TRUE(settleEvents([&] { return engine.getChannelManager() && engine.getChannelManager()->isActive(); }));
    auto found = Bar::registry().find("{engine-pad}");
    ASSERT_NE(found, Bar::registry().end());
    Bar* bar = found->second;
    EXPECT_TRUE(settleEvents([&] { return bar->windowTitle() == QStringLiteral("Engine pad"); }));

    // An item of a channel window, dropped on the bar.
    WorkpadItem dropped("https://example.org/kept", TextVal("Kept item", 1), TextVal("Its summary", 1),
                        TextVal("", 1), {}, "", "kept-1");
    std::unique_ptr<QMimeData> data(itemData(dropped));
    ASSERT_TRUE(bar->dropTarget()->onDrop(data.get(), QPoint(5, 5)));
    std::atomic<bool> saved{false};
    feedEngine::ArchiveDbWorkerThread::instance().queueRequest(std::make_unique<ArchiveMarker>(saved));
    ASSERT_TRUE(settleEvents([&] { return saved.load(); }));

    const std::string token = real.options.basic().getHttpApiToken();
    const std::string list = localGet("/workpads/list", token);
    EXPECT_NE(list.find("Engine pad"), std::string::npos) << list;
    const std::string get = localGet("/workpads/get?id=@", token);
    EXPECT_NE(get.find("https://example.org/kept"), std::string::npos) << get;
    EXPECT_NE(get.find("Kept item"), std::string::npos) << get;
    const std::string archivePath = feedEngine::ArchiveDbWorkerThread::getArchivePath();
    ASSERT_FALSE(archivePath.empty());
    real.stop();
    EXPECT_TRUE(Bar::registry().empty());

    // After the program has gone the per-user archive holds it, and the
    // next start shows it on the bar again.
    std::vector<WorkpadItem> stored;
    archive2::getArchiveDb(tools::FilePath(archivePath))->loadWorkpadItems("{engine-pad}", stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].getUrl(), "https://example.org/kept");
    EXPECT_EQ(stored[0].getSecondaryItemId(), "kept-1");
    // The same profile started again (a program of its own: the options
    // object belongs to the profile it was loaded from).
    auto again = std::make_unique<gui_test::RealApplication>();
    for (const char* folder : {"cfg/rivno", "data/rivno"})
        std::filesystem::copy(real.home.path() + "/" + folder, again->home.path() + "/" + folder,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(again->start());
    ASSERT_TRUE(settleEvents([&] { return engine.getChannelManager() && engine.getChannelManager()->isActive(); }));
    found = Bar::registry().find("{engine-pad}");
    ASSERT_NE(found, Bar::registry().end());
    EXPECT_TRUE(settleEvents([&] { return found->second->list()->rows().count() == 1; }));
    EXPECT_EQ(found->second->list()->rows().text(0, 0).toStdString(), "Kept item");
    EXPECT_NE(localGet("/workpads/get?id=@", again->options.basic().getHttpApiToken()).find("https://example.org/kept"),
              std::string::npos);
    found->second->show();
    screenshot(&again->frame(), "workpad-bar-with-the-engine");
}

}  // namespace
