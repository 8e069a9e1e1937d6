/*
 * Drives two widgets with synthetic input: key presses go to a rich edit log inside a shown
 * dialog, and a mouse click goes to a link button. The log test checks what is still visible,
 * selectable and unchanged afterwards. The button test collects the owner's callback and the link
 * opener's call in one event list, so their order can be compared.
 */
#include "pellard/widgets/appRichEditCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AppRichEditCtrlTest, EscapeNeitherClosesNorHides) {
    QDialog dialog;
    CAppRichEditCtrl log(&dialog);
    log.setPlainText(QStringLiteral("line one\nline two"));
    dialog.show();
    log.setFocus();
    QTest::keyClick(&log, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(log.isVisible());
    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    // Qt's selectedText() gives a paragraph break as U+2029, while toPlainText() gives "\n", so
    // the same two lines are spelled differently below.
    EXPECT_EQ(QStringLiteral("line one\u2029line two"), log.textCursor().selectedText());
    QTest::keyClick(&log, Qt::Key_X, Qt::ControlModifier);  // read-only: nothing is cut
    EXPECT_EQ(QStringLiteral("line one\nline two"), log.toPlainText());
}

TEST(AppUrlLinkButtonTest, TheOwnerHearsOfTheClickBeforeTheLinkOpens) {
    std::vector<std::string> events;
    struct Owner : IAppUrlLinkButtonParent {
        std::vector<std::string>* events;
        AppUrlLinkButton* seen = nullptr;
        void onUrlLinkButtonClicked(AppUrlLinkButton* button) override {
            seen = button;
            events->push_back("owner");
        }
    } owner;
    owner.events = &events;
    AppUrlLinkButton::setLinkOpener([&](const std::string& url) { events.push_back("open " + url); });
    AppUrlLinkButton button(&owner);
    button.setText(QStringLiteral("Plug-in home page"));
    button.setUrl("https://example.org/plugin");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(&button, owner.seen);
    EXPECT_EQ((std::vector<std::string>{"owner", "open https://example.org/plugin"}), events);
    // The opener is static and its lambda refers to the local events vector, so it must be cleared
    // before that vector goes out of scope.
    AppUrlLinkButton::setLinkOpener(nullptr);
}

}  // namespace
