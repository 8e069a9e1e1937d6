/*
 * Drives a property grid through its public calls and through the line edit it opens for editing
 * in place. Each test builds its own Grid, a shown window holding five properties and a second
 * line edit, and then checks the order and ownership of properties, the masking of a password or
 * the moment an edit is taken over. An edit runs from editProperty through inPlaceEditor, which
 * hands out the open editor, until a key, a loss of focus or commitInPlaceEdit ends it.
 */
#include "pellard/widgets/appPropList.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads the top-level names in index order, so a test can compare the whole order at once and see
// that a detached property is missing.
std::vector<std::string> names(const CAppPropList& grid) {
    std::vector<std::string> out;
    for (int i = 0; i < grid.propertyCount(); ++i) out.push_back(grid.topProperty(i)->name());
    return out;
}

struct Grid {
    Grid() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&grid);
        layout->addWidget(other = new QLineEdit);
        grid.addProperty(url = new CAppProp("URL", QStringLiteral("https://example.org/feed"), "The feed address"));
        grid.addProperty(user = new CAppProp("User", QStringLiteral("anna")));
        grid.addProperty(password = new CPasswordAppProp("Password", QStringLiteral("s3cr3t")));
        grid.addProperty(images = new CAppProp("Load images", true));
        grid.addProperty(count = new CAppProp("Item count", 25));
        window.resize(360, 220);
        window.show();
        // Keyboard focus moves at once only inside the active window, and the commit on leaving
        // the grid depends on such a move.
        QApplication::setActiveWindow(&window);
    }
    // The layout made grid a child of window although it is a member here. Taking it out first
    // means the window can't delete a member object along with its children; the other line edit
    // stays and goes with the window.
    ~Grid() { grid.setParent(nullptr); }
    QWidget window;
    CAppPropList grid;
    QLineEdit* other;
    CAppProp *url, *user, *password, *images, *count;
};

TEST(AppPropListTest, DetachedPropertiesComeBackAtTheirIndex) {
    Grid t;
    EXPECT_EQ(t.user, t.grid.findPropertyByName("user"));
    EXPECT_EQ(nullptr, t.grid.findPropertyByName("nope"));

    t.grid.setCurrentItem(t.user);
    t.grid.detachProperty(t.user);
    EXPECT_EQ(nullptr, t.grid.currentItem());  // the selection went with it
    EXPECT_EQ(nullptr, t.grid.findPropertyByName("User"));
    // The two lookups search different places: findPropertyByName sees what is in the grid,
    // getProperty what was detached from it. Both ignore case.
    EXPECT_EQ(t.user, t.grid.getProperty("USER"));
    EXPECT_EQ((std::vector<std::string>{"URL", "Password", "Load images", "Item count"}), names(t.grid));

    t.grid.insertProperty(t.user, 0);
    EXPECT_EQ(nullptr, t.grid.getProperty("User"));
    EXPECT_EQ("User", names(t.grid).front());

    t.grid.detachProperty(t.count);
    // Four properties are left at this point, so 99 is far beyond the last valid place.
    t.grid.insertProperty(t.count, 99);  // past the end appends
    EXPECT_EQ("Item count", names(t.grid).back());

    // Sub-items are taken out of their parent; a stranger is refused.
    auto* sub = new CAppProp("Port", 8080);
    // removeProperty hands the sub-item back undeleted, which is why the test deletes it itself.
    // The second call finds it no longer belongs to the grid and returns false.
    t.url->addChild(sub);
    EXPECT_TRUE(t.grid.removeProperty(sub));
    EXPECT_EQ(0, t.url->childCount());
    EXPECT_FALSE(t.grid.removeProperty(sub));
    delete sub;
    // A detached property left at the end is freed with the grid (the
    // sanitizer build would report it).
    t.grid.detachProperty(t.images);
}

TEST(AppPropListTest, PasswordsAreMaskedOnScreenAndClearThroughTheGetter) {
    {
        Grid t;
        // The mask has one asterisk for each character: six for "s3cr3t", five for "abcde" and
        // none for an empty value.
        EXPECT_EQ(QStringLiteral("******"), t.password->text(1));
        EXPECT_EQ(QStringLiteral("s3cr3t"), t.password->getValue().toString());
        EXPECT_EQ(CAppPropList::yesText(), t.images->text(1));
        EXPECT_EQ(QStringLiteral("Yes"), CAppPropList::yesText());
        t.password->setValue(QString());
        EXPECT_EQ(QString(), t.password->text(1));
        t.password->setValue(QStringLiteral("abcde"));
        EXPECT_EQ(QStringLiteral("*****"), t.password->text(1));

        ASSERT_TRUE(t.grid.editProperty(t.password));
        auto* edit = qobject_cast<QLineEdit*>(t.grid.inPlaceEditor());
        ASSERT_NE(nullptr, edit);
        EXPECT_EQ(QLineEdit::Password, edit->echoMode());
        auto image = gui_test::screenshot(&t.window, "property-grid");
        EXPECT_TRUE(gui_test::looksDrawn(image));
        t.grid.commitInPlaceEdit();
    }
    gui_test::DebugSwitches debug;
    // The first grid went with its scope, so only the second one is built and read with the switch
    // on. It lifts the mask from both the shown text and the editor.
    debug.set("DisablePasswordAppProp", "1");
    Grid t;
    EXPECT_EQ(QStringLiteral("s3cr3t"), t.password->text(1));
    ASSERT_TRUE(t.grid.editProperty(t.password));
    EXPECT_EQ(QLineEdit::Normal, qobject_cast<QLineEdit*>(t.grid.inPlaceEditor())->echoMode());
}

TEST(AppPropListTest, LeavingTheGridCommitsTheEditedValue) {
    Grid t;
    ASSERT_TRUE(t.grid.editProperty(t.user));
    auto* edit = qobject_cast<QLineEdit*>(t.grid.inPlaceEditor());
    ASSERT_NE(nullptr, edit);
    // Without selecting first, the typed letters would be added to "anna" rather than replace it.
    edit->selectAll();
    QTest::keyClicks(edit, "bert");
    t.other->setFocus();
    EXPECT_EQ(QStringLiteral("bert"), t.user->getValue().toString());
    EXPECT_EQ(nullptr, t.grid.inPlaceEditor());

    // Escape drops the edit; a number that does not read keeps the old one.
    ASSERT_TRUE(t.grid.editProperty(t.count));
    // Fetched again after each editProperty, because the editor of an ended edit is gone.
    edit = qobject_cast<QLineEdit*>(t.grid.inPlaceEditor());
    edit->setText(QStringLiteral("forty"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(25, t.count->getValue().toInt());
    ASSERT_TRUE(t.grid.editProperty(t.count));
    edit = qobject_cast<QLineEdit*>(t.grid.inPlaceEditor());
    edit->setText(QStringLiteral("40"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(25, t.count->getValue().toInt());
    // The same 40 ended with Return is stored, which shows that it was the Escape key and not the
    // text that kept 25 above.
    ASSERT_TRUE(t.grid.editProperty(t.count));
    edit = qobject_cast<QLineEdit*>(t.grid.inPlaceEditor());
    edit->setText(QStringLiteral("40"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(40, t.count->getValue().toInt());
}

}  // namespace
