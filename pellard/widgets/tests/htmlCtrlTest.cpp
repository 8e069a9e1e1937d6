/*
 * Drives the HTML control and the two small dialogs around it without a browser or network page.
 * Text goes in through writeHtml once a navigation or a placeholder has given the control a
 * document, and links are followed by emitting the click signal. App links come back as commands,
 * other links go to an opener function, and refusals end up in a recording sink. The dialog tests
 * run a modal popup, so their steps are queued beforehand and carried out while it is open.
 */
#include "pellard/widgets/appHtmlEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/htmlCtrl.h"
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"

#include "pellard/tests/guiTestSupport.h"
#include "testing/tempDir.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Collects app commands in the order they arrive instead of acting on them, so a test can also
// prove that none came.
struct RecordingHtmlCtrl : CHtmlCtrl {
    void onAppCommand(const std::string& command) override { commands.push_back(command); }
    QVariant resource(const QUrl& url) { return loadResource(QTextDocument::ImageResource, url); }
    std::vector<std::string> commands;
};

// Kept outside the opener because recordLink is a plain function with no state of its own. A test
// has to clear the list before using it.
std::vector<std::string> openedLinks;
void recordLink(const std::string& url) { openedLinks.push_back(url); }

TEST(HtmlCtrlTest, AppLinksComeBackAndThePageStays) {
    RecordingHtmlCtrl ctrl;
    // Writing is refused until the control has a document, and this navigation supplies an empty
    // one.
    ctrl.navigateAndWait("about:blank");
    EXPECT_TRUE(ctrl.isLoaded());
    ASSERT_TRUE(ctrl.writeHtml("<p>Channel <a href=\"APP:openChannel?id=3\">News</a></p>"));
    QString before = ctrl.toHtml();
    emit ctrl.anchorClicked(QUrl(QStringLiteral("APP:openChannel?id=3")));
    // The scheme is cut off and the rest is handed on unchanged, with its capitals and its query.
    EXPECT_EQ((std::vector<std::string>{"openChannel?id=3"}), ctrl.commands);
    EXPECT_EQ(before, ctrl.toHtml());
    // Other links go to the browser through the opener.
    openedLinks.clear();
    CHtmlCtrl::setLinkOpener(recordLink);
    emit ctrl.anchorClicked(QUrl(QStringLiteral("https://example.org/a b")));
    // The opener is shared by all controls. The script link test below expects the built-in one,
    // so the recording one must not stay in place.
    CHtmlCtrl::setLinkOpener(nullptr);
    ASSERT_EQ(1u, openedLinks.size());
    EXPECT_EQ(before, ctrl.toHtml());
}

TEST(HtmlCtrlTest, WritesAppendAndNeedADocument) {
    CHtmlCtrl fresh;
    EXPECT_FALSE(fresh.writeHtml("<p>too early</p>"));

    QWidget dialog;
    auto* placeholder = new QLabel(&dialog);
    setControlId(placeholder, CHtmlCtrl::kPlaceholderId);
    placeholder->setGeometry(10, 20, 200, 100);
    QWidget empty;
    auto* ctrl = new CHtmlCtrl(&dialog);
    // The widget passed here holds no placeholder, so there is no position or id to take over and
    // creation fails.
    EXPECT_FALSE(ctrl->createFromPlaceholder(&empty, false));
    ASSERT_TRUE(ctrl->createFromPlaceholder(&dialog, true));
    // The control now answers to the placeholder's id and sits in its rectangle, so dialog code
    // that looks the id up finds the control.
    EXPECT_EQ(ctrl, getDlgItem(&dialog, CHtmlCtrl::kPlaceholderId));
    EXPECT_EQ(QRect(10, 20, 200, 100), ctrl->geometry());
    EXPECT_TRUE(ctrl->writeHtml("<p>first</p>"));
    EXPECT_TRUE(ctrl->writeHtml("<p>second</p>"));
    EXPECT_EQ(QStringLiteral("first\nsecond"), ctrl->toPlainText());
    EXPECT_TRUE(waitForHtmlDocumentReady(5, ctrl));
    // A new navigation starts over.
    ctrl->navigateAndWait("about:blank");
    EXPECT_TRUE(ctrl->toPlainText().isEmpty());
}

TEST(HtmlCtrlTest, ScriptsStayInertAndNothingIsLoadedFromOutside) {
    gui_test::RecordingSink sink;
    RecordingHtmlCtrl ctrl;
    ctrl.navigateAndWait("about:blank");
    // The markup tries a script, a local picture, a script link and a load handler. Two of them
    // would send an app command if they ran, which the empty command list rules out.
    ctrl.writeHtml(
        "<p>Hello</p><script>document.location='app:deleteAll';</script>"
        "<img src=\"file:///etc/hostname\"><a href=\"javascript:alert(1)\">run</a>"
        "<body onload=\"location='app:deleteAll'\">");
    // Lets queued work run first; otherwise the checks could pass merely because nothing had been
    // handled yet.
    QApplication::processEvents();
    EXPECT_TRUE(ctrl.commands.empty());
    EXPECT_TRUE(ctrl.toPlainText().startsWith(QStringLiteral("Hello")));
    // A script link is refused by the checked opener, and said so.
    emit ctrl.anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    EXPECT_TRUE(ctrl.commands.empty());
    EXPECT_EQ(1u, sink.texts.size());
}

// Looks for one clearly red pixel. The margins allow for slight colour changes in drawing: 255, 0,
// 0 counts, while a red of exactly 200 does not.
bool hasRed(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
        }
    return false;
}

TEST(HtmlCtrlTest, NamedLocalPicturesAndStyleSheetsAreNeverRead) {
    testing_support::TempDir folder;
    QImage red(24, 24, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString picture = QString::fromStdString(folder.file("red.png"));
    ASSERT_TRUE(red.save(picture));
    // The sheet colours both text and background red, so applying any part of it would show in the
    // picture or in the document's HTML.
    const std::string sheet = folder.write("red.css", "p { background-color: #ff0000; color: #ff0000 }\n");
    const std::string head = "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + sheet + "\"></head>";
    // Names pictures in four ways: by path, by file address, by bare name and over HTTP. The first
    // two point at a red picture that really exists, so a missing file cannot explain why nothing
    // red is drawn.
    const std::string body = "<body><p>Pictures: <img src=\"" + picture.toStdString() + "\"> <img src=\"" +
                             QUrl::fromLocalFile(picture).toString().toStdString() +
                             "\"> <img src=\"red.png\"> <img src=\"http://127.0.0.1:1/x.png\"></p>";
    // A picture the document carries is still drawn.
    QByteArray inlineRed;
    {
        QBuffer buffer(&inlineRed);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    const std::string carried = "<p><img src=\"data:image/png;base64," + inlineRed.toBase64().toStdString() + "\"></p>";

    CHtmlCtrl ctrl;
    ctrl.resize(400, 200);
    ctrl.navigateAndWait("about:blank");
    ASSERT_TRUE(ctrl.writeHtml(head + body + "</body></html>"));
    ctrl.show();
    QApplication::processEvents();
    EXPECT_FALSE(hasRed(ctrl.grab().toImage()));
    // The grab covers what is drawn; this covers a style that was taken into the document without
    // being visible.
    EXPECT_FALSE(ctrl.toHtml().contains(QStringLiteral("#ff0000")));
    EXPECT_TRUE(ctrl.toPlainText().startsWith(QStringLiteral("Pictures:")));

    ctrl.navigateAndWait("about:blank");
    ASSERT_TRUE(ctrl.writeHtml(carried));
    QApplication::processEvents();
    // Also shows that hasRed can find a drawn picture, which gives the negative check above its
    // meaning.
    EXPECT_TRUE(hasRed(ctrl.grab().toImage()));

    // The plain form the viewer copies reads nothing either.
    auto document = makeInertHtmlDocument(QString::fromStdString(head + body + "</body></html>"));
    EXPECT_FALSE(document->toHtml().contains(QStringLiteral("#ff0000")));
    // Each picture leaves one object replacement character in the plain text, so four stay in
    // place even though none was loaded.
    EXPECT_EQ(QStringLiteral("Pictures: \uFFFC \uFFFC \uFFFC \uFFFC"), document->toPlainText());
}

// Turns animation off through a settings store of its own. The store must be set before the value
// is written, and the destructor detaches it before the member goes away, so no pointer to a dead
// store remains. Tests declare it before their dialogs so that it outlives them.
struct NoAnimation {
    NoAnimation() {
        frameSettings::setStore(&store);
        store.setBool(frameSettings::kSection, "DisableAllAnimation", true);
    }
    ~NoAnimation() { frameSettings::setStore(nullptr); }
    config::IniFileStore store;
};

TEST(HtmlViewerMiniDlgTest, CopyWithoutASelectionTakesTheWholeText) {
    NoAnimation settings;
    MiniDialogSize size;
    const std::string html = "<h3>Item</h3><p>Some <b>bold</b> words.</p>";
    CHtmlViewerMiniDlg viewer(html, nullptr, &size, true, 0);
    bool copyShown = false;
    // popupAt does not return until the dialog closes, so the steps are queued before it is
    // called. They must end by closing the dialog, and they pass their findings out through
    // captured locals.
    gui_test::whenModal([&] {
        copyShown = viewer.GetDlgItem(CHtmlViewerMiniDlg::kCopyId)->isVisible();
        EXPECT_GE(viewer.width(), 200);
        gui_test::screenshot(&viewer, "html-viewer-mini-dialog");
        qobject_cast<QAbstractButton*>(viewer.GetDlgItem(CHtmlViewerMiniDlg::kCopyId))->click();
        viewer.OnCancel();
    });
    EXPECT_EQ(uiLib::IDCANCEL, viewer.popupAt(10, 10));
    EXPECT_TRUE(copyShown);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(nullptr, data);
    // The clipboard gets both forms: the HTML exactly as it was given to the viewer, and the plain
    // text with the heading on its own line.
    EXPECT_EQ(QString::fromStdString(html), data->html());
    EXPECT_EQ(QStringLiteral("Item\nSome bold words."), data->text());
    ASSERT_NE(nullptr, viewer.htmlCtrl());
    EXPECT_EQ(QStringLiteral("Item\nSome bold words."), viewer.htmlCtrl()->toPlainText());

    CHtmlViewerMiniDlg plain(html, nullptr, &size, false, 0);
    bool hidden = false;
    gui_test::whenModal([&] {
        // Without the copy option the button is disabled as well as hidden.
        hidden = !plain.GetDlgItem(CHtmlViewerMiniDlg::kCopyId)->isVisible() &&
                 !plain.GetDlgItem(CHtmlViewerMiniDlg::kCopyId)->isEnabled();
        plain.OnCancel();
    });
    plain.popupAt(10, 10);
    EXPECT_TRUE(hidden);
}

TEST(HtmlEditCtrlMiniDlgTest, CancelAsksOnlyAfterChangesAndOkKeepsTheText) {
    NoAnimation settings;
    MiniDialogSize size;
    {
        gui_test::RecordingSink sink;
        CHtmlEditCtrlMiniDlg editor("Note", 4, "<p>old</p>", nullptr, &size, 0, 1);
        bool previewHidden = false, stayed = false;
        gui_test::whenModal([&] {
            QApplication::processEvents();
            previewHidden = !editor.GetDlgItem(CHtmlEditCtrlMiniDlg::kPreviewId)->isVisible();
            editor.editor()->setFocus();
            // A real key press marks the text as changed, which is what makes OnCancel ask.
            QTest::keyClicks(editor.editor(), "x");
            // The sink's answer is the reply to the question. The first cancel is turned down and
            // the dialog stays open; the second, answered with OK, discards the change and closes
            // it. That makes two recorded questions.
            sink.answer = uiLib::IDCANCEL;  // keep editing
            editor.OnCancel();
            stayed = editor.isVisible();
            sink.answer = uiLib::IDOK;
            editor.OnCancel();
        });
        EXPECT_EQ(uiLib::IDCANCEL, editor.popupAt(0, 0));
        EXPECT_TRUE(previewHidden);
        EXPECT_TRUE(stayed);
        ASSERT_EQ(2u, sink.texts.size());
        EXPECT_EQ("Discard your changes?", sink.texts[0]);
        // The typed x lives in the edit control only, so after discarding, the text member still
        // has the original.
        EXPECT_EQ("<p>old</p>", editor.text);
    }
    {
        gui_test::RecordingSink sink;
        CHtmlEditCtrlMiniDlg editor("Note", 4, "<p>old</p>", nullptr, &size, 0, 1);
        gui_test::whenModal([&] { editor.OnCancel(); });
        EXPECT_EQ(uiLib::IDCANCEL, editor.popupAt(0, 0));
        // Nothing was typed, so cancelling closes the dialog without a question.
        EXPECT_TRUE(sink.texts.empty());
    }
    {
        CHtmlEditCtrlMiniDlg editor("Note", 4, "<p>old</p>", nullptr, &size, 0, 1);
        // Set before the popup opens; the first block leaves it alone and finds the preview button
        // hidden.
        editor.offerPreview = true;
        bool previewShown = false;
        gui_test::whenModal([&] {
            previewShown = editor.GetDlgItem(CHtmlEditCtrlMiniDlg::kPreviewId)->isVisible();
            editor.editor()->setPlainText(QStringLiteral("<p>new</p>"));
            editor.OnOK();
        });
        EXPECT_EQ(uiLib::IDOK, editor.popupAt(0, 0));
        EXPECT_TRUE(previewShown);
        // OnOK copies the edit control's content into the text member, where the caller reads it
        // after the popup returns.
        EXPECT_EQ("<p>new</p>", editor.text);
    }
}

TEST(HtmlEditCtrlMiniDlgTest, TheDefinitionFileComesFromTheDebugKeyOfTheKind) {
    gui_test::DebugSwitches debug;
    // The number after the underscore is the kind. Kind 4 has no key here and gives an empty
    // string; it does not borrow the file of kind 3.
    debug.set("HtmlEditCtrl_3", "/usr/share/rivno/html.xml");
    EXPECT_EQ("/usr/share/rivno/html.xml", CAppHtmlEditCtrl::definitionFile(3));
    EXPECT_EQ("", CAppHtmlEditCtrl::definitionFile(4));
}

}  // namespace
