/*
 * Tests the XML error dialog and the legal page by calling their commands and clicking their
 * buttons, with callbacks that record instead of opening anything. The XML tests share a fixture
 * that installs recorders as the dialog's actions and removes them again, and they use a message
 * from the real parser where its position matters. The legal page gets its recorders through its
 * constructor. What was recorded is then compared, including its order.
 */
#include "pellard/dialogs/xmlErrorDlg.h"

#include "expat/parser.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/dialogs/legalPropPage.h"
#include "testing/tempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The parser's own message for a broken document.
std::string parseError(const std::string& document) {
    // A document that parses without an error gives an empty string, which the caller's check for
    // a position then reports.
    expat::Parser parser(nullptr);
    try {
        parser.parse(document.data(), document.size());
    } catch (const expat::ParseFailedException& e) {
        return e.what();
    }
    return {};
}

std::string readFile(const std::string& path) {
    // Binary mode leaves line breaks as they are, so the result can be compared byte for byte. A
    // file that can't be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Records what the dialog would open, as "url ..." or "validate ...", so that no browser is
// started.
struct XmlErrorFixture : ::testing::Test {
    XmlErrorFixture() {
        CXmlErrorDlg::setActions({[this](const std::string& url) { opened.push_back("url " + url); },
                                  [this](const std::string& url) { opened.push_back("validate " + url); }});
    }
    // The actions are static and hold this fixture's address. They have to be replaced before the
    // fixture goes, or a later dialog would call into a destroyed object.
    ~XmlErrorFixture() override { CXmlErrorDlg::setActions({}); }
    // isHidden() looks at the control's own state, while isVisible() would also be false whenever
    // the dialog itself is not on the screen. A control that doesn't exist counts as not shown.
    static bool shown(CXmlErrorDlg& dlg, int32_t id) { return dlg.GetDlgItem(id) && !dlg.GetDlgItem(id)->isHidden(); }
    static bool enabled(CXmlErrorDlg& dlg, int32_t id) { return dlg.GetDlgItem(id) && dlg.GetDlgItem(id)->isEnabled(); }

    gui_test::RecordingSink sink;
    testing_support::TempDir dir;
    std::vector<std::string> opened;
};

TEST_F(XmlErrorFixture, ShowsTheDocumentWithTheErrorsLineAndColumn) {
    // The end tag that doesn't match is on the third line, hence ":L3:C" below. The two escaped
    // bytes are an accented letter in UTF-8 and show that the source view decodes the text
    // properly.
    const std::string document = "<rss>\n  <channel>\n    <title>Caf\xc3\xa9</titel>\n</rss>\n";
    const std::string error = parseError(document);
    ASSERT_NE(std::string::npos, error.find(":L3:C")) << error;
    const std::string path = dir.write("feed.xml", document);

    // With a web address, both offers and a help address given, the three optional buttons must be
    // usable.
    CXmlErrorDlg dlg("RSS", "https://example.test/feed.xml", error, path, true, true, "https://help.test/xml", 0);
    ASSERT_TRUE(dlg.Create(341, nullptr));
    EXPECT_EQ(QStringLiteral("RSS error"), dlg.windowTitle());
    EXPECT_EQ(QStringLiteral("RSS:"), qobject_cast<QLabel*>(dlg.GetDlgItem(CXmlErrorDlg::kIdCaption))->text());
    EXPECT_EQ(QStringLiteral("https://example.test/feed.xml"),
              qobject_cast<QLineEdit*>(dlg.GetDlgItem(CXmlErrorDlg::kIdUrl))->text());
    auto* errorBox = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(CXmlErrorDlg::kIdError));
    ASSERT_NE(nullptr, errorBox);
    EXPECT_EQ(QString::fromStdString(error), errorBox->toPlainText());
    EXPECT_TRUE(errorBox->toPlainText().contains(QStringLiteral(":L3:C")));
    EXPECT_EQ(QString::fromUtf8(document.c_str()), dlg.sourceView()->toPlainText());
    for (int32_t id : {CXmlErrorDlg::kIdValidate, CXmlErrorDlg::kIdContinue, CXmlErrorDlg::kIdMoreInfo})
        EXPECT_TRUE(shown(dlg, id) && enabled(dlg, id)) << id;

    dlg.OnCommand(CXmlErrorDlg::kIdValidate);
    dlg.OnCommand(CXmlErrorDlg::kIdShowAsHtml);
    // The size is asserted first because the next lines index into the vector.
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ("validate https://example.test/feed.xml", opened[0]);
    EXPECT_EQ("url file://" + dlg.htmlFilePath(), opened[1]);
    // The page opens from the disk: scripts in it must not run there.
    const std::string page = readFile(dlg.htmlFilePath());
    // The policy has to be at position 0: a policy in a meta element does not cover content that
    // comes before it.
    EXPECT_EQ(0u, page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"));
    EXPECT_NE(std::string::npos, page.find(document));
    EXPECT_TRUE(sink.texts.empty());

    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&dlg, "xmlErrorDlg")));
    // Continue closes the dialog with IDOK, so its caller can tell it from a cancel.
    dlg.OnCommand(CXmlErrorDlg::kIdContinue);
    EXPECT_EQ(uiLib::IDOK, dlg.result());
}

// Validate is shown whenever it is offered but is enabled only for web addresses: the file address
// leaves it grey. "HTTP" in capitals shows that the scheme is compared without regard to case. The
// help button depends on its address not being empty.
TEST_F(XmlErrorFixture, ButtonsFollowWhatIsOffered) {
    struct Case {
        const char* what;
        std::string url, moreInfo;
        bool offerValidate, offerContinue;
        bool validateShown, validateEnabled, continueShown, moreInfoShown;
    } cases[] = {
        {"local file", "file:///tmp/feed.xml", "", true, false, true, false, false, false},
        {"web feed", "HTTP://example.test/f", "https://help.test", true, true, true, true, true, true},
        {"nothing offered", "https://example.test/f", "", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // missing.xml is not written anywhere, so the dialog has to come up even though its source
        // file can't be read.
        CXmlErrorDlg dlg("Atom", c.url, "bad", dir.file("missing.xml"), c.offerValidate, c.offerContinue, c.moreInfo,
                         0);
        ASSERT_TRUE(dlg.Create(341, nullptr));
        EXPECT_EQ(c.validateShown, shown(dlg, CXmlErrorDlg::kIdValidate));
        EXPECT_EQ(c.validateEnabled, enabled(dlg, CXmlErrorDlg::kIdValidate));
        EXPECT_EQ(c.continueShown, shown(dlg, CXmlErrorDlg::kIdContinue));
        EXPECT_EQ(c.moreInfoShown, shown(dlg, CXmlErrorDlg::kIdMoreInfo));
        EXPECT_TRUE(dlg.sourceView()->toPlainText().isEmpty());  // no file, nothing shown
    }
}

// Goes through the order of the choices: branding switched off or the text "<disabled>" gives
// nothing, other text is used as it is, and an empty text gives a notice built from the company
// name, or nothing if that is empty too.
TEST(LegalPropPageTest, BrandingText) {
    using B = CLegalPropPage::Branding;
    EXPECT_EQ("", CLegalPropPage::brandingText(B{false, "text", "Acme", ""}));
    EXPECT_EQ("", CLegalPropPage::brandingText(B{true, "<disabled>", "Acme", ""}));
    EXPECT_EQ("Our own words", CLegalPropPage::brandingText(B{true, "Our own words", "Acme", ""}));
    EXPECT_EQ("", CLegalPropPage::brandingText(B{true, "", "", ""}));
    const std::string notice = CLegalPropPage::brandingText(B{true, "", "Smith & Sons", ""});
    // The ampersand must come through unchanged, neither doubled nor escaped.
    EXPECT_NE(std::string::npos, notice.find("Smith & Sons")) << notice;
}

// The two cases differ in the branding text alone, so the mail address being present is not enough
// to show the button.
TEST(LegalPropPageTest, DisabledBrandingHidesTheMailButtonAndTheLicenseClosesTheBox) {
    struct Case {
        CLegalPropPage::Branding branding;
        bool mailShown;
    } cases[] = {
        {{true, "<disabled>", "Acme", "help@acme.test"}, false},
        {{true, "", "Acme", "help@acme.test"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        // The callbacks refer to calls, which is declared before the page and is still there when
        // the page is deleted at the end of the loop body.
        auto* page = new CLegalPropPage(
            c.branding, {[&](int32_t command) { calls.push_back("command " + std::to_string(command)); },
                         [&](const std::string& to, const std::string& subject) {
                             calls.push_back("mail " + to + " " + subject);
                         }});
        ASSERT_TRUE(page->OnInitDialog());
        page->OnSetActive();
        auto* mail = qobject_cast<QPushButton*>(page->GetDlgItem(CLegalPropPage::kIdSendEmail));
        ASSERT_NE(nullptr, mail);
        EXPECT_EQ(c.mailShown, !mail->isHidden() && mail->isEnabled());
        if (c.mailShown) mail->click();
        // The license button is clicked after the mail button, so its command has to be the last
        // entry. In the disabled case it is the only one.
        qobject_cast<QPushButton*>(page->GetDlgItem(CLegalPropPage::kIdLicense))->click();
        std::vector<std::string> expected;
        if (c.mailShown) expected.push_back("mail help@acme.test Customized version of Rivno");
        expected.push_back("command 32889");
        EXPECT_EQ(expected, calls);
        delete page;
    }
}

}  // namespace
