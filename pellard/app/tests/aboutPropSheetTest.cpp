// The About sheet, opened from the start-up window's About command: its
// four pages, the build information, the links, and one button labelled
// OK; screenshots of each page.

#include "appBusSupport.h"
#include "appScreenshots.h"
#include "appTestSupport.h"
#include "pellard/app/aboutPropSheet.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/app/pellardApp.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/shell/registries.h"

#include "pellard/tests/guiTestSupport.h"
#include "pellard/tests/realApplication.h"
#include "pellard/widgets/controlHelpers.h"
#include "testing/logCapture.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/messageBus.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(AboutPropSheet, OpensFromTheAboutCommandWithItsPagesAndBuildInformation) {
    app_test::ScopedHome home;
    // The forum's address is the user's own: there is no built-in one.
    home.prepareProfile("[Config]\nForumsUrl=https://forums.example/board/index.php\n");
    app_test::FakeEngine engine;
    options::GlobalOptions globalOptions;
    gui_test::RecordingSink sink;
    testing_support::LogCapture log;
    CPellardApp app(gui_test::testAppEnvironment(engine, globalOptions, home));
    ASSERT_TRUE(app.initInstance());

    QAction* about = app.mainWindow()->findChild<QAction*>(QString::number(CMainFrame::kCmdAbout));
    ASSERT_NE(about, nullptr);
    std::vector<std::string> captions;
    std::string version, forum, buildInfo;
    bool okHidden = false, translatorHidden = false;
    std::string closeText;
    gui_test::whenModal([&] {
        auto* sheet = dynamic_cast<CAboutPropSheet*>(QApplication::activeModalWidget());
        if (!sheet) return;
        for (int i = 0; i < sheet->GetPageCount(); ++i) captions.push_back(sheet->GetPage(i)->caption().toStdString());
        QWidget* page = &sheet->aboutPage();
        if (auto* label = qobject_cast<QLabel*>(getDlgItem(page, CAboutPropPage::kIdVersion)))
            version = label->text().toStdString();
        if (auto* link = qobject_cast<QPushButton*>(getDlgItem(page, CAboutPropPage::kIdForum)))
            forum = link->text().toStdString();
        okHidden = !sheet->button(uiLib::kIdOk)->isVisible();
        closeText = sheet->button(uiLib::kIdCancel)->text().toStdString();
        app_test::screenshot(sheet, "about-sheet-about");
        sheet->SetActivePage(1);
        buildInfo = sheet->systemPage().buildInfoHtml();
        app_test::screenshot(sheet, "about-sheet-system");
        sheet->SetActivePage(2);
        translatorHidden = !getDlgItem(&sheet->creditsPage(), CCreditsPropPage::kIdTranslator)->isVisible();
        app_test::screenshot(sheet, "about-sheet-credits");
        sheet->SetActivePage(3);
        app_test::screenshot(sheet, "about-sheet-legal");
        sheet->button(uiLib::kIdCancel)->click();
    });
    about->trigger();
    EXPECT_EQ(captions, (std::vector<std::string>{"About", "System", "Credits", "Legal"}));
    EXPECT_EQ(version, "Version 9.8.7");
    // The forum's address ends in "/index.php", which the link's text
    // leaves out.
    EXPECT_EQ(forum, "https://forums.example/board");
    AppUrlSettings::instance() = AppUrlSettings{};
    EXPECT_TRUE(okHidden);
    EXPECT_EQ(closeText, "OK");
    EXPECT_NE(buildInfo.find("<li>Version = 9.8.7</li>"), std::string::npos) << buildInfo;
    EXPECT_NE(buildInfo.find("<li>Qt = "), std::string::npos) << buildInfo;
    EXPECT_NE(buildInfo.find("<li>MIN_AUTO_UPDATE_INTERVAL = 3600</li>"), std::string::npos) << buildInfo;
    // The built-in language names no translator.
    EXPECT_TRUE(translatorHidden);
    app.exitInstance();
        app_test::reopenMessageBus();
}

TEST(AboutPropSheet, TextRules) {
    // The suffix is dropped when something is left before it; a bare "/index.php" stays whole, and
    // a trailing slash alone is not touched.
    EXPECT_EQ(CAboutPropPage::forumLinkText("https://h/forum/index.php"), "https://h/forum");
    EXPECT_EQ(CAboutPropPage::forumLinkText("/index.php"), "/index.php");
    EXPECT_EQ(CAboutPropPage::forumLinkText("https://h/forum/"), "https://h/forum/");
    // A notice ending in a dash gets the year's last two digits, zero-padded: 2026 gives "26" and
    // 2105 gives "05". Without the dash no year is added.
    EXPECT_EQ(CAboutPropPage::noticeText("(c) 2004-", 2026), "(c) 2004-26");
    EXPECT_EQ(CAboutPropPage::noticeText("(c) 2004-", 2105), "(c) 2004-05");
    EXPECT_EQ(CAboutPropPage::noticeText("(c) 2004", 2026), "(c) 2004");
    using T = CCreditsPropPage::Translator;
    // "..." counts as not filled in, like an empty text. Without a name the line is hidden even if
    // there is an address; a name without an address is plain text.
    EXPECT_EQ(CCreditsPropPage::translatorForm("...", "..."), T::Hidden);
    EXPECT_EQ(CCreditsPropPage::translatorForm("", "https://t/"), T::Hidden);
    EXPECT_EQ(CCreditsPropPage::translatorForm("Ana", "..."), T::Text);
    EXPECT_EQ(CCreditsPropPage::translatorForm("Ana", ""), T::Text);
    EXPECT_EQ(CCreditsPropPage::translatorForm("Ana", "https://t/"), T::Link);
}

}  // namespace
