// The channel maintenance program from its start-up: an install folder of
// its own with the settings file beside the "program", one user in the
// install folder's Users folder with three channels, and the application
// lock in a folder of the test's.

#include "channelFoldersDlg.h"
#include "config/iniFileStore.h"
#include "shared/appLock.h"
#include "testing/tempDir.h"
#include "tools/channelFolderTree.h"
#include "uiLib/messageSink.h"
#include "vorsatApp.h"
#include "vorsatDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Stands in for the message boxes as long as it lives: each text is kept in order and answered at
// once, so no box waits for a person. A test that wants to refuse a question sets answer first.
struct RecordingSink : uiLib::IMessageSink {
    RecordingSink() { uiLib::setMessageSink(this); }
    ~RecordingSink() override { uiLib::setMessageSink(nullptr); }
    int show(const uiLib::MessageRequest& request) override {
        texts.push_back(request.text);
        return answer;
    }
    std::vector<std::string> texts;
    int answer = uiLib::IDOK;
};

// Binary, so that comparing two results compares the files byte for byte. A file that can't be
// opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The doubled backslash puts a backslash and an n into the file, not a line break; the program
// makes the break when it shows the description. ConfirmChanges=0 keeps the question before a
// change away, so tests with these settings see only the result messages.
const char* const kSettings =
    "[Config]\nConfirmChanges=0\n\n"
    "[Foo setting]\nSectionName=Settings\nKeyName=Foo\nDescription=First line\\nsecond line\n";

class Vorsat : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("install/debug.ini", "[Debug]\nPortableMode=1\n");
        const std::string user = dir.file("install/Users/ann/");
        // The numbers after Node- give the place in the tree: 0 is the root, 0.0 and 0.1 are its
        // children. The folders dialog therefore shows two top rows, News and then Sport.
        dir.write("install/Users/ann/config.ini",
                  "[Channel Folders]\nNode-0=root-guid:All\nNode-0.0=news-guid:News\nNode-0.1=sport-guid:Sport\n");
        // Two folder entries in each channel, so that a shorter new set has an old second entry to
        // remove.
        for (const char* name : {"alpha", "bravo", "charlie"})
            dir.write(std::string("install/Users/ann/Channels/") + name + ".channel",
                      std::string("[Config]\nPreferredDisplayName=") + name +
                          "\n[Settings]\nChannelFolder-1=old-guid\nChannelFolder-2=older-guid\n");
        writeSettings(kSettings);
    }
    void writeSettings(const std::string& text) { dir.write("install/vorsat.ini", text); }
    std::string channelFile(const char* name) const {
        return dir.file(std::string("install/Users/ann/Channels/") + name + ".channel");
    }
    // Puts the outcome of the start-up in started and returns the app even when it failed, so a
    // test can still look at it. Settings and channel files must be in place before the call. The
    // caller keeps the app alive for as long as the application lock is to be held.
    std::unique_ptr<vorsat::CVorsatApp> start() {
        auto app = std::make_unique<vorsat::CVorsatApp>(dir.file("install/vorsat"),
                                                        tools::DirPath(dir.file("locks") + "/"));
        std::filesystem::create_directories(dir.file("locks"));
        started = app->initInstance();
        return app;
    }
    // Selects exactly the rows with these texts.
    void select(vorsat::CVorsatDlg& dlg, const QStringList& names) {
        // Sets every row, not only the named ones, so an earlier selection doesn't linger; an
        // empty list selects nothing.
        for (int n = 0; n < dlg.channelList()->count(); ++n)
            dlg.channelList()->item(n)->setSelected(names.contains(dlg.channelList()->item(n)->text()));
    }

    testing_support::TempDir dir;
    RecordingSink sink;
    bool started = false;
};

TEST_F(Vorsat, SetChangesExactlyTheSelectedChannels) {
    auto app = start();
    ASSERT_TRUE(started) << (sink.texts.empty() ? "" : sink.texts[0]);
    auto dlg = app->makeDialog();
    dlg->show();
    ASSERT_EQ(dlg->channelList()->count(), 3);
    EXPECT_EQ(dlg->channelList()->selectedItems().size(), 3);  // all by default
    EXPECT_EQ(dlg->description()->text(), QStringLiteral("First line\nsecond line"));
    // Taken before the change: bravo is the channel left out and must keep exactly these bytes.
    const std::string before = readFile(channelFile("bravo"));

    select(*dlg, {QStringLiteral("alpha"), QStringLiteral("charlie")});
    EXPECT_TRUE(dlg->setButton()->isEnabled());
    dlg->valueEdit()->setText(QStringLiteral("bar"));
    // RIVNO_SCREENSHOT_DIR has to be set for this test. The folder is made first because saving a
    // picture creates none.
    std::filesystem::create_directories(std::filesystem::path(std::getenv("RIVNO_SCREENSHOT_DIR")) / "vorsat");
    dlg->grab().save(QString::fromUtf8(std::getenv("RIVNO_SCREENSHOT_DIR")) + QStringLiteral("/vorsat/vorsat.png"));
    // Enter in the value box sets; it closes nothing.
    QTest::keyClick(dlg->valueEdit(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(dlg->isVisible());

    for (const char* name : {"alpha", "charlie"}) {
        config::IniFileStore channel;
        channel.load(tools::FilePath(channelFile(name)));
        EXPECT_EQ(channel.getString("Settings", "Foo", "<none>"), "bar") << name;
        // A key that was there before survives the writing of the new one.
        EXPECT_EQ(channel.getString("Config", "PreferredDisplayName", ""), name);
    }
    EXPECT_EQ(readFile(channelFile("bravo")), before);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "The new setting has been applied to the 2 selected channels.");

    // One channel, and an empty value: the key is there, empty.
    select(*dlg, {QStringLiteral("bravo")});
    dlg->valueEdit()->clear();
    dlg->onSet();
    config::IniFileStore bravo;
    bravo.load(tools::FilePath(channelFile("bravo")));
    EXPECT_TRUE(bravo.hasKey("Settings", "Foo"));
    // The default differs from the empty string, so a missing key can't pass for an empty value.
    EXPECT_EQ(bravo.getString("Settings", "Foo", "<none>"), "");
    EXPECT_EQ(sink.texts.back(), "The new setting has been applied to the selected channel.");

    // Nothing selected: neither button.
    select(*dlg, {});
    EXPECT_FALSE(dlg->setButton()->isEnabled());
    EXPECT_FALSE(dlg->foldersButton()->isEnabled());
}

TEST_F(Vorsat, ConfirmationCancelledChangesNothing) {
    // Replaces the settings of SetUp() before start() reads them. Without ConfirmChanges=0 the
    // program asks first, and the sink's IDCANCEL then has to stop the change before the file is
    // touched.
    writeSettings("[Foo setting]\nSectionName=Settings\nKeyName=Foo\nDescription=d\n");
    auto app = start();
    ASSERT_TRUE(started);
    auto dlg = app->makeDialog();
    const std::string before = readFile(channelFile("alpha"));
    sink.answer = uiLib::IDCANCEL;
    dlg->valueEdit()->setText(QStringLiteral("x"));
    dlg->onSet();
    // One text only: the question, with no result message after it.
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "This change cannot be undone!\n\nDo you want to continue?");
    EXPECT_EQ(readFile(channelFile("alpha")), before);
}

TEST_F(Vorsat, FoldersReplaceTheChannelsFolderSet) {
    auto app = start();
    ASSERT_TRUE(started);
    auto dlg = app->makeDialog();
    select(*dlg, {QStringLiteral("alpha")});
    const std::string untouched = readFile(channelFile("bravo"));
    bool shown = false;
    // onFolders() doesn't return while its dialog is open, so the timer is set beforehand and
    // fires inside the dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* folders = qobject_cast<vorsat::CChannelFoldersDlg*>(QApplication::activeModalWidget());
        if (folders == nullptr) return;
        // Proves that the checks in here ran; without it a dialog that never opened would go
        // unnoticed.
        shown = true;
        QTreeWidget* tree = folders->tree();
        EXPECT_EQ(tree->topLevelItemCount(), 2);
        tree->topLevelItem(1)->setCheckState(0, Qt::Checked);  // Sport
        folders->grab().save(QString::fromUtf8(std::getenv("RIVNO_SCREENSHOT_DIR")) +
                             QStringLiteral("/vorsat/channelFolders.png"));
        folders->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    dlg->onFolders();
    EXPECT_TRUE(shown);
    config::IniFileStore alpha;
    alpha.load(tools::FilePath(channelFile("alpha")));
    // The set is replaced, not added to: sport-guid takes number 1 in place of old-guid, and
    // number 2, older-guid, is gone.
    EXPECT_EQ(alpha.getString("Settings", "ChannelFolder-1", ""), "sport-guid");
    EXPECT_FALSE(alpha.hasKey("Settings", "ChannelFolder-2"));
    EXPECT_EQ(readFile(channelFile("bravo")), untouched);

    // None ticked: the channel is in no folder.
    QTimer::singleShot(0, [&] {
        auto* folders = qobject_cast<vorsat::CChannelFoldersDlg*>(QApplication::activeModalWidget());
        if (folders != nullptr) folders->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // OK with no ticks is not the same as Cancel: the empty set is written too, and it removes the
    // entry made above.
    dlg->onFolders();
    alpha.load(tools::FilePath(channelFile("alpha")));
    EXPECT_FALSE(alpha.hasKey("Settings", "ChannelFolder-1"));
}

TEST_F(Vorsat, RefusesToStartWhileTheMainProgramHoldsTheLock) {
    // The lock below is taken before start() would make this folder.
    std::filesystem::create_directories(dir.file("locks"));
    {
        // Held to the end of this block, which is what lets the second start() succeed.
        shared::AppLock mainProgram(shared::AppLock::Program::Main, tools::DirPath(dir.file("locks") + "/"));
        ASSERT_TRUE(mainProgram.holdsMainLock());
        auto app = start();
        EXPECT_FALSE(started);
        ASSERT_EQ(sink.texts.size(), 1u);
        EXPECT_EQ(sink.texts[0],
                  "Rivno is still running.\n\nPlease close it and wait for it to finish before running this program.");
        EXPECT_TRUE(app->users().empty());  // before any user is listed
    }
    // Once it has ended Vorsat runs, and a main program must wait for it.
    auto app = start();
    EXPECT_TRUE(started);
    // The app is still alive here and holds the lock, so the main program's attempt throws.
    EXPECT_THROW(shared::AppLock(shared::AppLock::Program::Main, tools::DirPath(dir.file("locks") + "/")),
                 std::exception);
}

TEST_F(Vorsat, BadSettingsFilesEndTheStartUp) {
    struct Case {
        const char* settings;  // null: no settings file
        std::string message;
    };
    // Each entry after the first lacks exactly one of the three required keys, and the message
    // must name that key and its section.
    const Case cases[] = {
        {nullptr, "Can't find the settings file: " + dir.file("install/vorsat.ini")},
        {"[Foo]\nSectionName=Settings\nDescription=d\n",
         "Can't initialize.\n\nInvalid settings file entry: Missing KeyName parameter in [Foo]."},
        {"[Foo]\nKeyName=K\nDescription=d\n",
         "Can't initialize.\n\nInvalid settings file entry: Missing SectionName parameter in [Foo]."},
        {"[Foo]\nSectionName=S\nKeyName=K\n",
         "Can't initialize.\n\nInvalid settings file entry: Missing Description parameter in [Foo]."},
    };
    for (const Case& c : cases) {
        // Each round begins without a file, so the null case doesn't find the one that SetUp() or
        // an earlier round wrote.
        std::filesystem::remove(dir.file("install/vorsat.ini"));
        if (c.settings != nullptr) writeSettings(c.settings);
        sink.texts.clear();
        auto app = start();
        EXPECT_FALSE(started) << c.message;
        // Exactly one message: the start-up ends at the first problem.
        ASSERT_EQ(sink.texts.size(), 1u) << c.message;
        EXPECT_EQ(sink.texts[0], c.message);
    }
}

TEST_F(Vorsat, WithoutSettingsSetOnlyBeeps) {
    // Neither [Config] nor [Debug] counts as a setting to offer, so the list of settings stays
    // empty although the file has sections.
    writeSettings("[Config]\nConfirmChanges=0\n[Debug]\nMaxChannelDisplayName=80\n");
    auto app = start();
    ASSERT_TRUE(started);
    auto dlg = app->makeDialog();
    EXPECT_EQ(dlg->settingCombo()->count(), 0);
    const std::string before = readFile(channelFile("alpha"));
    dlg->onSet();
    EXPECT_TRUE(sink.texts.empty());
    EXPECT_EQ(readFile(channelFile("alpha")), before);
}

TEST_F(Vorsat, AChannelFileThatGoneStopsTheRestAndIsReported) {
    auto app = start();
    ASSERT_TRUE(started);
    auto dlg = app->makeDialog();
    // Removed only after the dialog has listed it, so the failure comes in the middle of the Set:
    // all three are selected by default, alpha is written, bravo fails and charlie is never
    // reached. What was done to alpha stays.
    std::filesystem::remove(channelFile("bravo"));
    const std::string charlie = readFile(channelFile("charlie"));
    dlg->valueEdit()->setText(QStringLiteral("v"));
    dlg->onSet();
    config::IniFileStore alpha;
    alpha.load(tools::FilePath(channelFile("alpha")));
    EXPECT_EQ(alpha.getString("Settings", "Foo", ""), "v");
    EXPECT_FALSE(std::filesystem::exists(channelFile("bravo")));  // not made again
    EXPECT_EQ(readFile(channelFile("charlie")), charlie);
    ASSERT_GE(sink.texts.size(), 1u);
    // Compares only the start of the message; what follows the path is left open.
    EXPECT_EQ(sink.texts[0].rfind("Can't change the channel file " + channelFile("bravo"), 0), 0u) << sink.texts[0];
}

}  // namespace

namespace {

// The program is run over every user's channels, often as root: a link in a
// user's Channels folder and a file there that is no channel file are not
// offered, the person is told which, and a Set on all channels leaves them
// and what the link points to as they were.
TEST_F(Vorsat, LinksAndFilesThatAreNoChannelFilesAreLeftOutAndNamed) {
    const std::string outside = dir.write("outside.txt", "[Secret]\nKey=kept\n");
    // The link has the channel extension and a readable target, so being a link is what rules it
    // out.
    std::filesystem::create_symlink(outside, dir.file("install/Users/ann/Channels/zz-link.channel"));
    std::string noise(100 * 1024, '\0');
    // A fixed start value gives the same bytes in every run. The state wraps at 32 bits and bits
    // 16 to 23 make the byte: from 7 it becomes 3429651764, whose byte is 108.
    uint32_t state = 7;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    dir.write("install/Users/ann/Channels/noise.channel", noise);

    auto app = start();
    ASSERT_TRUE(started) << (sink.texts.empty() ? "" : sink.texts[0]);
    // Both files are named in a single message.
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_NE(sink.texts[0].find("zz-link.channel: it is a symbolic link"), std::string::npos) << sink.texts[0];
    EXPECT_NE(sink.texts[0].find("noise.channel: it does not read as a channel file"), std::string::npos)
        << sink.texts[0];
    auto dlg = app->makeDialog();
    dlg->show();
    ASSERT_EQ(dlg->channelList()->count(), 3);
    dlg->channelList()->selectAll();
    dlg->valueEdit()->setText(QStringLiteral("5400"));
    dlg->onSet();
    EXPECT_EQ(sink.texts.back(), "The new setting has been applied to the 3 selected channels.");
    EXPECT_EQ(readFile(outside), "[Secret]\nKey=kept\n");
    // Content alone wouldn't show a link that had been replaced by a file of its own, so the link
    // is checked as well as its target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("install/Users/ann/Channels/zz-link.channel")));
    EXPECT_EQ(readFile(dir.file("install/Users/ann/Channels/noise.channel")), noise);
}

}  // namespace
