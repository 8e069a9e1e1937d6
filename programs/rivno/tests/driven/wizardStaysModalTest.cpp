// The new search channel's wizard is modal, and stays so while the query
// editor comes and goes over its page: as it opens, and once the editor
// has closed (by OK, and by Cancel
// with the question whether to drop the changed text), the wizard is the
// modal window in front, and a click on the main window's menu bar or on a
// row of My Channels reaches neither while the wizard is up. The person
// then cancels the wizard; a second start shows the same tree, no search
// channel was made.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/searchChannelSupport.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace search_channel_settings {

namespace {

using organise::myChannels;
using organise::rowOf;

// A click as the window system brings it, through the widget's window: a
// window blocked by a modal one must not get it (a click sent to the
// widget itself would pass by the modality).
void clickThroughTheWindow(QWidget* widget, QPoint at) {
    QWindow* window = widget->window()->windowHandle();
    if (window) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(widget->mapToGlobal(at)));
}

bool wizardInFront() { return queryEditor() == nullptr && wizard() && driven::modalWindow() == wizard(); }

// The wizard in front (no editor over it), then a click on the menu bar's
// first title and one on the row of My Channels not selected, neither of
// which may open a menu or select the row.
void clicksBehindTheWizard(driven::Person& person, QMainWindow*& shown, const std::string& when) {
    auto before = std::make_shared<QTreeWidgetItem*>(nullptr);
    auto aimed = std::make_shared<QTreeWidgetItem*>(nullptr);
    person.waitsFor("the wizard the modal window in front " + when, wizardInFront,
                    std::chrono::seconds(10))
        .does("clicks the main window's menu bar and the other row of My Channels",
              [&shown, before, aimed] {
                  CControlCenterMyChannelsWnd* pane = myChannels(shown);
                  if (!pane) return;
                  *before = pane->currentItem();
                  QTreeWidgetItem* tides = rowOf(pane, "Tides");
                  *aimed = *before == tides ? rowOf(pane, "Ships") : tides;
                  QMenuBar* bar = shown->menuBar();
                  const QList<QAction*> titles = bar->actions();
                  if (!titles.isEmpty()) clickThroughTheWindow(bar, bar->actionGeometry(titles[0]).center());
                  if (*aimed) {
                      pane->scrollToItem(*aimed);
                      clickThroughTheWindow(pane->viewport(), pane->visualItemRect(*aimed).center());
                  }
              })
        .pauses(std::chrono::milliseconds(500))
        .waitsFor(
            "no menu open, the row not selected, the wizard still in front",
            [&shown, before, aimed] {
                CControlCenterMyChannelsWnd* pane = myChannels(shown);
                return *aimed && pane && pane->currentItem() == *before && !(*aimed)->isSelected() &&
                       QApplication::activePopupWidget() == nullptr && wizardInFront();
            },
            std::chrono::seconds(5));
}

}  // namespace

TEST(TheSearchChannelWizardStaysModal, AfterTheQueryEditorClosesOverItsPage) {
    TidesAndShips feeds(2);
    driven::DrivenProgram& program = feeds.program;
    const std::string tree = TidesAndShips::kTree;

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::string left;
    person.waitsFor(
        "Tides and Ships in My Channels",
        [&] {
            shown = person.mainWindow();
            CControlCenterMyChannelsWnd* pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
            return pane && rowOf(pane, "Tides") && rowOf(pane, "Ships");
        },
        std::chrono::seconds(120));
    opensTheSearchChannelWizard(person);
    clicksBehindTheWizard(person, shown, "as it opens");
    person.clicksWidget("the page's query editor button", wizardQueryEditorButton)
        .waitsFor("the query editor in front, holding tides", editorHoldsTides)
        .clicks("OK in the editor", queryEditor, uiLib::kIdOk);
    clicksBehindTheWizard(person, shown, "after the editor's OK");
    person.clicksWidget("the page's query editor button again", wizardQueryEditorButton)
        .waitsFor("the query editor in front again, holding tides", editorHoldsTides)
        .types("another query", queryEditorText, QStringLiteral("never kept"))
        .clicks("Cancel in the editor", queryEditor, uiLib::kIdCancel)
        .waitsFor("the question whether to drop the changed text",
                  [] { return qobject_cast<QMessageBox*>(driven::modalWindow()) != nullptr; })
        .clicksWidget("OK: drop it", [] {
            auto* box = qobject_cast<QMessageBox*>(driven::modalWindow());
            return box ? static_cast<QWidget*>(box->button(QMessageBox::Ok)) : nullptr;
        });
    clicksBehindTheWizard(person, shown, "after the editor's Cancel");
    person.clicks("Cancel in the wizard", wizardWindow, uiLib::kIdCancel)
        .waitsFor("the wizard closed", [] { return wizard() == nullptr && driven::modalWindow() == nullptr; })
        .does("notes the tree", [&] { left = driven::treeText(myChannels(shown)); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    EXPECT_EQ(left, tree);
    EXPECT_FALSE(driven::anyFileHolds(program.home().path() + "/cfg/rivno/Channels", "QueryString"));

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace search_channel_settings
