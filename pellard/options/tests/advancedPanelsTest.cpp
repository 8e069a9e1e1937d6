// The panels behind the Advanced and Display pages' buttons: the proxy
// login (and the login dialog of URL user tools), the browser switches,
// the auto-discovery panel with its clearing at once, and the metadata
// modules chosen and ordered, with module files that fail to load.

#include "optionsSheetTestSupport.h"

#include "pellard/frame/tests/frameTestSupport.h"
#include "uiLib/userTool.h"

#include "pellard/options/autoDiscoveryOptionsMiniDlg.h"
#include "pellard/options/httpAuthDlg.h"
#include "pellard/options/httpAuthMiniDlg.h"
#include "pellard/options/ieSettingsMiniDlg.h"
#include "pellard/options/metadataModulesMiniDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

// Puts the stored login into one string, type:user:password, for easy comparison. "none" means
// that no login is stored, which differs from "BASIC::", a stored login with both parts empty.
std::string proxy(options::GlobalOptions& o) {
    const std::unique_ptr<shared::HttpAuthKeys> keys = o.basic().getProxyAuth();
    return keys ? keys->getType() + ":" + keys->getUserName() + ":" + keys->getPassword() : "none";
}

// Opens the panel from the page's button, once for each pair of user name and password, and checks
// whether OK closes it, what it says and what is stored after the sheet's own OK.
TEST(HttpAuthPanelTest, TheProxyLoginOfTheAdvancedPageByItsRules) {
    struct Case {
        const char* user;
        const char* password;
        int answer;  // to the question of a user name without a password
        bool closes;
        std::vector<std::string> messages;
        std::string stored;
    };
    const std::string noPassword = "You have specified a user name but no password.\n\nDo you want to continue?";
    // Both parts are trimmed before the rules apply, so "   " with a password counts as a missing
    // user name, and "  " as a password brings up the same question as "". Leaving both empty is
    // accepted without a question and stored as "BASIC::".
    const std::vector<Case> cases = {
        {"", "", uiLib::IDOK, true, {}, "BASIC::"},
        {"  bob ", " secret ", uiLib::IDOK, true, {}, "BASIC:bob:secret"},
        {"   ", "secret", uiLib::IDOK, false, {"Please specify a user name."}, "none"},
        {"bob", "", uiLib::IDCANCEL, false, {noPassword}, "none"},
        {"bob", "  ", uiLib::IDOK, true, {noPassword}, "BASIC:bob:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        Fixture f;
        f.sink.answer = c.answer;
        bool panelClosed = false;
        int maxLength = 0;
        Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
        SheetRun run = runSheet(f, sheet, [&] {
            // Must be set up before the click below: the click does not return while the modal
            // panel is open, so whatever fills in and closes the panel has to be waiting already.
            gui_test::whenModal([&] {
                auto* panel = dynamic_cast<CHttpAuthMiniDlg*>(QApplication::activeModalWidget());
                // Inside the lambda an ASSERT leaves only the lambda, not the test.
                ASSERT_NE(panel, nullptr);
                maxLength = edit(panel, CHttpAuthMiniDlg::kUserName)->maxLength();
                // Tied to one case, so the loop takes a single picture.
                if (std::string(c.user) == "  bob ") screenshot(panel, "proxy-authentication-panel");
                setText(panel, CHttpAuthMiniDlg::kUserName, c.user);
                setText(panel, CHttpAuthMiniDlg::kPassword, c.password);
                panel->OnOK();
                panelClosed = !panel->isVisible();
                // A refused panel is still open and would hold up the click for good, so it is
                // cancelled; nothing is stored then, hence "none".
                if (!panelClosed) panel->OnCancel();
            });
            button(&sheet.advancedPage(), A::kProxyAuth)->click();
        });
        EXPECT_EQ(panelClosed, c.closes);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(maxLength, CHttpAuthMiniDlg::kMaxLength);
        EXPECT_EQ(proxy(f.options), c.stored);
    }
}

// Checks both directions: the stored login reaches the boxes, and a name typed before Cancel does
// not reach the options, although the sheet is then closed with OK.
TEST(HttpAuthPanelTest, AStoredLoginOpensInTheBoxesAndCancelKeepsIt) {
    Fixture f;
    f.options.basic().setHttpAuth(shared::HttpAuthKeys::basic("alice", "pw").get());
    std::string shownUser, shownPassword;
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    runSheet(f, sheet, [&] {
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CHttpAuthMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            shownUser = edit(panel, CHttpAuthMiniDlg::kUserName)->text().toStdString();
            shownPassword = edit(panel, CHttpAuthMiniDlg::kPassword)->text().toStdString();
            // The password is loaded into the box but shown masked.
            EXPECT_EQ(edit(panel, CHttpAuthMiniDlg::kPassword)->echoMode(), QLineEdit::Password);
            setText(panel, CHttpAuthMiniDlg::kUserName, "mallory");
            panel->OnCancel();
        });
        button(&sheet.advancedPage(), A::kProxyAuth)->click();
    });
    EXPECT_EQ(shownUser, "alice");
    EXPECT_EQ(shownPassword, "pw");
    EXPECT_EQ(proxy(f.options), "BASIC:alice:pw");
}

// Opens the dialog directly with a login to start from. Empty boxes still end with IDOK but give a
// null login, unlike the proxy panel above, which stores an empty one.
TEST(HttpAuthDlgTest, TheToolsLoginDialogGivesNoneForEmptyBoxesAndTheCaptionAsText) {
    // Takes the message boxes for the length of the test, in place of the sink a Fixture brings.
    gui_test::RecordingSink sink;
    struct Case {
        const char* user;
        const char* password;
        bool none;
    };
    for (const Case& c : {Case{"", "", true}, Case{" carol ", "pw", false}}) {
        // Declared ahead of the dialog, which gets its address, so it is destroyed after the
        // dialog.
        net::HttpBasicAuth given("old", "old");
        CHttpAuthDlg dialog(&given, "Please enter your login details for <b>Tool</b>", nullptr);
        std::string caption, shownUser;
        // Queued before DoModal, which blocks until the lambda has pressed OK.
        gui_test::whenModal([&] {
            caption = qobject_cast<QLabel*>(dialog.GetDlgItem(CHttpAuthDlg::kCaption))->text().toStdString();
            shownUser = edit(&dialog, CHttpAuthDlg::kUserName)->text().toStdString();
            if (!c.none) screenshot(&dialog, "authentication-dialog");
            setText(&dialog, CHttpAuthDlg::kUserName, c.user);
            setText(&dialog, CHttpAuthDlg::kPassword, c.password);
            dialog.OnOK();
        });
        ASSERT_EQ(dialog.DoModal(), uiLib::IDOK);
        // The tags come back from the label exactly as they were passed in.
        EXPECT_EQ(caption, "Please enter your login details for <b>Tool</b>");
        EXPECT_EQ(shownUser, "old");
        if (c.none) {
            EXPECT_EQ(dialog.getAuth(), nullptr);
        } else {
            auto* basic = dynamic_cast<const net::HttpBasicAuth*>(dialog.getAuth());
            ASSERT_NE(basic, nullptr);
            // The blanks around " carol " are gone, so this dialog trims the user name as well.
            EXPECT_EQ(basic->userName(), "carol");
            EXPECT_EQ(basic->password(), "pw");
        }
    }
}

// A URL user tool that needs login details asks the main window, which
// shows the Authentication dialog with the tool's caption.
TEST(HttpAuthDlgTest, UserToolsAskThroughTheMainWindow) {
    // Needs a frame as well as a sink: the host is fetched only once the frame run exists, and the
    // test cannot go on without it.
    gui_test::RecordingSink sink;
    frame_test::FrameRun run;
    uiLib::IUserToolHost* host = uiLib::userToolHost();
    ASSERT_NE(host, nullptr);
    std::string caption;
    gui_test::whenModal([&] {
        auto* dialog = dynamic_cast<CHttpAuthDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        caption = qobject_cast<QLabel*>(dialog->GetDlgItem(CHttpAuthDlg::kCaption))->text().toStdString();
        setText(dialog, CHttpAuthDlg::kUserName, "dave");
        setText(dialog, CHttpAuthDlg::kPassword, "pw");
        dialog->OnOK();
    });
    // Starts as null, so a login found in it afterwards was put there by askCredentials.
    std::unique_ptr<net::HttpAuth> auth;
    EXPECT_TRUE(host->askCredentials("Please enter your login details for Lookup", auth));
    EXPECT_EQ(caption, "Please enter your login details for Lookup");
    auto* basic = dynamic_cast<net::HttpBasicAuth*>(auth.get());
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(basic->userName(), "dave");
    // Cancel keeps what the tool had.
    gui_test::whenModal([] { dynamic_cast<CHttpAuthDlg*>(QApplication::activeModalWidget())->OnCancel(); });
    // Asked a second time with the login from the first call still in auth: Cancel must return
    // false and leave it there, not reset it to null.
    EXPECT_FALSE(host->askCredentials("Please enter your login details for Lookup", auth));
    ASSERT_NE(auth, nullptr);
}

// Opens the panel three times within one sheet: cancelled, confirmed unchanged, and confirmed with
// both switches turned. The page keeps the result in browserSettings, and the options are checked
// after the sheet has closed.
TEST(IeSettingsPanelTest, TheDisplayPagesBrowserSwitchesCancelAndTheRestartNotice) {
    Fixture f;
    f.options.basic().setEnableEnhancedIeSecurity(true);
    f.options.basic().setDisableAppHtmlViewDialogBoxes(false);
    Sheet sheet(nullptr, Sheet::DisplayPage, f.options);
    CDisplayPropPage& page = sheet.displayPage();
    bool enabled = false;
    SheetRun run = runSheet(f, sheet, [&] {
        enabled = button(&page, CDisplayPropPage::kBrowserSettings)->isEnabled();
        // Both ticked, then cancelled: the switches stay.
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CIeSettingsMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            // Each switch is set to the opposite of its loaded value, so a change leaking through
            // Cancel would show in either of the checks after the click.
            setChecked(panel, CIeSettingsMiniDlg::kDisableDialogBoxes, true);
            setChecked(panel, CIeSettingsMiniDlg::kEnhancedSecurity, false);
            panel->OnCancel();
        });
        button(&page, CDisplayPropPage::kBrowserSettings)->click();
        EXPECT_FALSE(page.browserSettings.disableDialogBoxes());
        EXPECT_TRUE(page.browserSettings.enhancedSecurity());
        // OK without a change leaves the security switch as it started.
        gui_test::whenModal([&] { dynamic_cast<CIeSettingsMiniDlg*>(QApplication::activeModalWidget())->OnOK(); });
        button(&page, CDisplayPropPage::kBrowserSettings)->click();
        // Pressing OK alone does not count as a change; otherwise the restart notice could appear
        // for nothing.
        EXPECT_FALSE(page.browserSettings.enhancedSecurityChanged());
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CIeSettingsMiniDlg*>(QApplication::activeModalWidget());
            screenshot(panel, "browser-settings-panel");
            setChecked(panel, CIeSettingsMiniDlg::kDisableDialogBoxes, true);
            setChecked(panel, CIeSettingsMiniDlg::kEnhancedSecurity, false);
            panel->OnOK();
        });
        button(&page, CDisplayPropPage::kBrowserSettings)->click();
    });
    EXPECT_TRUE(enabled);
    EXPECT_EQ(run.result, uiLib::IDOK);
    EXPECT_TRUE(f.options.basic().getDisableAppHtmlViewDialogBoxes());
    EXPECT_FALSE(f.options.basic().getEnableEnhancedIeSecurity());
    // The hint after the panel, then the notice on save.
    const std::string restart = "Rivno must be restarted for the new enhanced IE security settings to take effect.";
    // Only the last message is compared, because the panel may speak before the sheet saves. The
    // size is asserted first since back() needs an element.
    ASSERT_GE(run.messages.size(), 1u);
    EXPECT_EQ(run.messages.back(), restart);
}

// Clearing the excluded addresses takes effect at once and outlives the panel's Cancel, while mode
// and flag wait for OK. The panel is therefore opened twice, first cancelled and then confirmed.
TEST(AutoDiscoveryPanelTest, ModeAndFlagComeBackAndClearingStaysAfterCancel) {
    Fixture f;
    f.options.autoDiscovery().setAutoDiscoveryMode(2);
    f.options.autoDiscovery().setNotifyPossibleAutoDiscoveryFeeds(true);
    f.options.autoDiscovery().setExcludedUrls({"0123456789abcdef0123456789abcdef"});
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    A& page = sheet.advancedPage();
    std::string shownMode;
    SheetRun run = runSheet(f, sheet, [&] {
        // Declined: the list stays; accepted: gone at once; then Cancel.
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CAutoDiscoveryOptionsMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            shownMode = combo(panel, CAutoDiscoveryOptionsMiniDlg::kWhenFound)->currentText().toStdString();
            screenshot(panel, "auto-discovery-panel");
            // The answer is changed between the two clicks: the first question is declined and
            // must leave the one entry, the second is accepted.
            f.sink.answer = uiLib::IDCANCEL;
            button(panel, CAutoDiscoveryOptionsMiniDlg::kClearExcluded)->click();
            EXPECT_EQ(f.options.autoDiscovery().getExcludedUrls().size(), 1u);
            f.sink.answer = uiLib::IDOK;
            button(panel, CAutoDiscoveryOptionsMiniDlg::kClearExcluded)->click();
            // Unticked and then cancelled; the second visit sets it again, and that is the change
            // which counts.
            setChecked(panel, CAutoDiscoveryOptionsMiniDlg::kNotify, false);
            panel->OnCancel();
        });
        button(&page, A::kAutoDiscoveryOptions)->click();
        // Checked while the sheet is still open: neither the panel nor the sheet has been
        // confirmed, yet both the options and the underlying store have lost the entry.
        EXPECT_TRUE(f.options.autoDiscovery().getExcludedUrls().empty());
        EXPECT_TRUE(f.store.getVal("Auto-discovery", "ExcludeUrl-1", false, std::string()).empty());
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CAutoDiscoveryOptionsMiniDlg*>(QApplication::activeModalWidget());
            // The first entry of the list is stored as mode 1, as the check after the run shows,
            // so the index in the box and the stored mode are not the same number.
            combo(panel, CAutoDiscoveryOptionsMiniDlg::kWhenFound)->setCurrentIndex(0);
            setChecked(panel, CAutoDiscoveryOptionsMiniDlg::kNotify, false);
            panel->OnOK();
        });
        button(&page, A::kAutoDiscoveryOptions)->click();
    });
    EXPECT_EQ(shownMode, "Show in status bar");
    // One question for each click on the clear button; the second visit to the panel adds none.
    EXPECT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages.front(), "Clear the URL's that have been excluded from automatic auto-discovery?");
    EXPECT_EQ(f.options.autoDiscovery().getAutoDiscoveryMode(), 1);
    EXPECT_FALSE(f.options.autoDiscovery().getNotifyPossibleAutoDiscoveryFeeds());
    EXPECT_TRUE(f.options.autoDiscovery().getExcludedUrls().empty());
}

// The button must follow the check box while the sheet is open, before anything is saved. Both
// flags start as the opposite of what is expected.
TEST(AutoDiscoveryPanelTest, TheOptionsButtonFollowsTheCheckBox) {
    Fixture f;
    f.options.autoDiscovery().setEnableAutoDiscovery(false);
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    bool before = true, after = false;
    runSheet(f, sheet, [&] {
        before = button(&sheet.advancedPage(), A::kAutoDiscoveryOptions)->isEnabled();
        button(&sheet.advancedPage(), A::kAutoDiscovery)->click();
        after = button(&sheet.advancedPage(), A::kAutoDiscoveryOptions)->isEnabled();
    });
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

// Points the panel at a temporary folder of modules and records the addresses it would open
// instead of opening them. Both hooks are static members of the dialog class, so they hold for
// every panel, and the fixture created last decides.
struct ModulesFixture : Fixture {
    testing_support::TempDir modules;
    std::vector<std::string> opened;
    ModulesFixture() {
        CMetadataModulesMiniDlg::setModulesFolder([this] { return tools::DirPath(modules.path()); });
        CMetadataModulesMiniDlg::setUrlOpener([this](const std::string& url) { opened.push_back(url); });
    }
    // The hooks capture this fixture, so they are taken out before it goes; a panel opened later
    // would otherwise call into a destroyed object.
    ~ModulesFixture() {
        CMetadataModulesMiniDlg::setModulesFolder(nullptr);
        CMetadataModulesMiniDlg::setUrlOpener(nullptr);
    }
    // Writes a small module file and gives back its path, which the tests use as the module's
    // identity. An empty name makes a file that fails to load, as broken.mm does below.
    std::string module(const std::string& file, const std::string& name, const std::string& summary = "") {
        return modules.write(
            file, "[Config]\nName=" + name + "\nSummary=" + summary + "\n[Description]\n<p>About " + name + "</p>\n");
    }
    // The stored paths in their stored order, since the order is part of what the panel edits.
    std::vector<std::string> enabled() {
        std::vector<std::string> out;
        for (const tools::Path& p : options.metadataModules().getMetadataModules()) out.push_back(p.str());
        return out;
    }
};

// One string for each row from top to bottom, "+" for ticked and "-" for unticked before the name,
// so that a single comparison covers order and state: "+Gamma", "-alpha".
std::vector<std::string> rows(const CMetadataModulesMiniDlg& panel) {
    std::vector<std::string> out;
    for (int i = 0; i < panel.list()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = panel.list()->topLevelItem(i);
        out.push_back((row->checkState(0) == Qt::Checked ? "+" : "-") + row->text(0).toStdString());
    }
    return out;
}

// Opens the panel from the page's button, lets act work on it and closes it with OK or Cancel. The
// sheet itself is confirmed either way, so after a Cancel any change found in the options would
// have come from the panel.
SheetRun throughModules(ModulesFixture& f, const std::function<void(CMetadataModulesMiniDlg&)>& act, bool ok = true) {
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    return runSheet(f, sheet, [&] {
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CMetadataModulesMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            act(*panel);
            if (ok)
                panel->OnOK();
            else
                panel->OnCancel();
        });
        button(&sheet.advancedPage(), A::kMetadataModules)->click();
    });
}

// Starts with Gamma, a missing file and Beta enabled, and two more files in the folder, one of
// them broken. The panel must show the enabled modules first in their stored order, and then
// alpha.
TEST(MetadataModulesPanelTest, EnabledFirstInOrderTheRestByNameAndTheNewOrderStored) {
    ModulesFixture f;
    const std::string beta = f.module("beta.mm", "Beta", "The second"), alpha = f.module("alpha.mm", "alpha");
    const std::string gamma = f.module("gamma.mm", "Gamma");
    f.module("broken.mm", "");
    f.options.metadataModules().setMetadataModules(
        {tools::Path(gamma), tools::Path(f.modules.path() + "/gone.mm"), tools::Path(beta)});
    std::vector<std::string> shown;
    bool downAtLast = true, upAtFirst = true;
    SheetRun run = throughModules(f, [&](CMetadataModulesMiniDlg& panel) {
        shown = rows(panel);
        // The first row is the current one at the start, so there is nowhere to move up to.
        upAtFirst = panel.toolButton(CMetadataModulesMiniDlg::kCmdMoveUp)->isEnabled();
        screenshot(&panel, "metadata-modules-panel");
        // Gamma (ticked) below alpha (unticked): Alt+Down twice.
        for (int i = 0; i < 2; ++i) {
            // Trace from Gamma, Beta, alpha: the first press gives Beta, Gamma, alpha and the
            // second Beta, alpha, Gamma. sendEvent delivers at once, so the event may live on the
            // stack; processEvents then runs whatever the move has queued.
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
            QApplication::sendEvent(panel.list(), &down);
            QApplication::processEvents();
        }
        downAtLast = panel.toolButton(CMetadataModulesMiniDlg::kCmdMoveDown)->isEnabled();
        // A third press with Gamma already last must change nothing, as the rows below confirm.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
        QApplication::sendEvent(panel.list(), &down);
        QApplication::processEvents();
        EXPECT_EQ(rows(panel), (std::vector<std::string>{"+Beta", "-alpha", "+Gamma"}));
        // Builds the page of module descriptions and passes its address to the recording opener.
        panel.toolButton(CMetadataModulesMiniDlg::kCmdProperties)->click();
        const std::string page = panel.modulesPage();
        // The page follows the order of the rows as they are now, with Beta ahead of Gamma, and
        // describes the unticked alpha too.
        EXPECT_LT(page.find("<div class=\"name\">Beta</div>"), page.find("<div class=\"name\">Gamma</div>"));
        EXPECT_NE(page.find("<div class=\"description\"><p>About alpha</p>"), std::string::npos);
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"+Gamma", "+Beta", "-alpha"}));
    EXPECT_FALSE(upAtFirst);
    EXPECT_FALSE(downAtLast);
    // One message for the module that does not load, with its path.
    ASSERT_EQ(run.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text; what follows the blank line is left open.
    EXPECT_EQ(run.messages[0].rfind("Can't load metadata module: " + f.modules.path() + "/broken.mm\n\n", 0), 0u);
    // Only ticked rows are stored, in their new order. The missing file had no row, so it drops
    // out of the list on OK.
    EXPECT_EQ(f.enabled(), (std::vector<std::string>{beta, gamma}));
    ASSERT_EQ(f.opened.size(), 1u);
    // The page is opened as a local file, and only once, by the one click on the properties
    // button.
    EXPECT_EQ(f.opened[0].rfind("file:///", 0), 0u);
    EXPECT_NE(f.opened[0].find(".html"), std::string::npos);
}

TEST(MetadataModulesPanelTest, CancelKeepsTheListAndNoModulesOpensNothing) {
    ModulesFixture f;
    const std::string a = f.module("a.mm", "A");
    f.module("b.mm", "B");
    f.options.metadataModules().setMetadataModules({tools::Path(a)});
    // Row 1 is B, listed after the enabled A. Ticking it and cancelling must leave A as the only
    // stored module.
    throughModules(
        f, [&](CMetadataModulesMiniDlg& panel) { panel.list()->topLevelItem(1)->setCheckState(0, Qt::Checked); },
        false);
    EXPECT_EQ(f.enabled(), std::vector<std::string>{a});

    // A second fixture while the first is still alive: its constructor replaces the hooks, so the
    // panel now looks in a folder without modules.
    ModulesFixture empty;
    Sheet sheet(nullptr, Sheet::AdvancedPage, empty.options);
    // The click returns at once: no panel to answer.
    SheetRun run = runSheet(empty, sheet, [&] { button(&sheet.advancedPage(), A::kMetadataModules)->click(); });
    // With nothing to list, the page says so in one message instead of opening the panel.
    EXPECT_EQ(run.messages, std::vector<std::string>{"No metadata modules are available"});
}

}  // namespace
}  // namespace options_sheet_test
