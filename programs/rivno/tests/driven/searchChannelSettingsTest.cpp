// A search channel's settings as a person turns them into a search of
// their own: the new channel wizard of a search channel, opened from the
// Search dialog, has on its first page a More button for the channel's
// further settings, whose first button closes the panel and the wizard
// and opens the Search dialog with the page's text and the panel's
// interval (its OK shows the results window); the second button opens
// the new search agent dialog with the same text, which the person
// cancels. A second start shows the same tree; no channel and no agent
// was added.
// The query editor of both pages (the button beside the search text) as a
// person uses it: opened from the Search dialog it takes the typed query
// back to the dialog with one OK, and opened from the search channel's
// wizard page it goes away with one Cancel (and the OK that drops the
// changed text); the search the dialog runs
// finds what the edited query asks for.

#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/searchChannelParamsSubDialog.h"
#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"
#include "pellard/panes/searchAgentDlg.h"
#include "pellard/panes/searchQueryDlg.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "pellard/widgets/advancedEditCtrl.h"
#include "pellard/wizards/newChannelPropPage.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/searchChannelSupport.h"
#include "programs/rivno/tests/driven/sheetsSupport.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "search/searchManager.h"
#include "testing/loopbackHttpServer.h"
#include "tools/dateTime.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace search_channel_settings {

using Server = testing_support::LoopbackHttpServer;
using organise::myChannels;
using organise::rowOf;

constexpr int kWeek = 7 * 24 * 3600;

QWidget* morePanel() { return driven::dialog(CSearchChannelMoreParamsMiniDlg::kTemplateId); }
QWidget* agentDialog() { return driven::dialog(CSearchAgentDlg::kTemplateId); }

QString comboText(QWidget* window, int id) {
    auto* box = qobject_cast<QComboBox*>(driven::control(window, id));
    return box ? box->currentText() : QString();
}

size_t agentCount() {
    search::SearchManager* agents = feedEngine::FeedEngine::instance().getSearchManager();
    return agents ? agents->getAgentCount() : 0;
}

// The wizard's More button opens the panel of the further settings; waits
// for the panel's two buttons.
void opensTheMorePanel(driven::Person& person) {
    opensTheSearchChannelWizard(person);
    person
        .takesScreenshot([] { return static_cast<QWidget*>(wizard()); }, "search", "new-search-channel-wizard")
        .clicksWidget("More",
                      [] {
                          CNewChannelWizard* w = wizard();
                          return w ? w->newChannelPage().searchSubDialog().getDlgItem(
                                         CSearchChannelParamsSubDialog::kIdMore)
                                   : nullptr;
                      })
        .waitsFor("the More panel in front with both buttons enabled", [] {
            QWidget* panel = morePanel();
            if (!panel || driven::modalWindow() != panel) return false;
            for (int id : {CSearchChannelMoreParamsMiniDlg::kIdSearch, CSearchChannelMoreParamsMiniDlg::kIdCreateAgent}) {
                QWidget* button = driven::control(panel, id);
                if (!button || !button->isVisible() || !button->isEnabled()) return false;
            }
            return true;
        });
}

TEST(ASearchChannelsSettingsAsAPersonUsesThem, SearchUsingThemAndACancelledNewAgentAddsNothing) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Tides", 3), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("Tides.channel", server.url("/tides.xml"));
    const std::string tree =
        "My Channels\n"
        "  Tides\n";

    driven::Person person;
    QMainWindow* shown = nullptr;
    size_t agentsAtStart = 0, agentsAtTheEnd = 0;
    QString searchText, agentText, intervalText;
    bool lastChecked = false;
    std::string left, resultsText;
    person
        .waitsFor("Tides in My Channels, its items in the index",
                  [&] {
                      shown = person.mainWindow();
                      CControlCenterMyChannelsWnd* pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "Tides") &&
                             sheets_driven::indexHits("tides") >= 3;
                  },
                  std::chrono::seconds(120))
        .does("counts the search agents", [&] { agentsAtStart = agentCount(); });
    // ---- Search using these settings, over a week.
    opensTheMorePanel(person);
    person
        .types(
            "week as the interval",
            [] { return driven::control(morePanel(), CSearchChannelMoreParamsMiniDlg::kIdInterval); },
            QStringLiteral("week"))
        .takesScreenshot(morePanel, "search", "search-channel-more-panel")
        .clicks("Search using these settings", morePanel, CSearchChannelMoreParamsMiniDlg::kIdSearch)
        .waitsFor("the panel and the sheet closed, the Search dialog in front",
                  [&] {
                      QWidget* dialog = searchDialog();
                      if (morePanel() || wizard() || !dialog || driven::modalWindow() != dialog)
                          return false;
                      searchText = comboText(dialog, CSearchQuerySubDialog::kIdSearchText);
                      intervalText = comboText(dialog, CSearchQuerySubDialog::kIdInterval);
                      auto* last = qobject_cast<QAbstractButton*>(driven::control(dialog, CSearchQuerySubDialog::kIdLast));
                      lastChecked = last && last->isChecked();
                      return !searchText.isEmpty();
                  })
        .takesScreenshot(searchDialog, "search", "search-dialog-from-a-search-channel")
        .clicks("OK", searchDialog, uiLib::kIdOk)
        .waitsFor("the results window lists the Tides items", [&] {
            resultsText = driven::pageText(driven::searchResultsWindow());
            return searchDialog() == nullptr && resultsText.find("Tides item 1") != std::string::npos &&
                   resultsText.find("Tides item 3") != std::string::npos;
        });
    // ---- Create a new search agent, cancelled.
    opensTheMorePanel(person);
    person.clicks("Create a new search agent", morePanel, CSearchChannelMoreParamsMiniDlg::kIdCreateAgent)
        .waitsFor("the panel and the sheet closed, the new search agent dialog in front",
                  [&] {
                      QWidget* dialog = agentDialog();
                      if (morePanel() || wizard() || !dialog || driven::modalWindow() != dialog)
                          return false;
                      agentText = comboText(dialog, CSearchQuerySubDialog::kIdSearchText);
                      return !agentText.isEmpty();
                  })
        .takesScreenshot(agentDialog, "search", "new-search-agent-from-a-search-channel")
        .clicks("Cancel", agentDialog, uiLib::kIdCancel)
        .waitsFor("the agent dialog closed", [] { return agentDialog() == nullptr && driven::modalWindow() == nullptr; })
        .pauses(std::chrono::milliseconds(500))
        .does("counts the agents and notes the tree",
              [&] {
                  agentsAtTheEnd = agentCount();
                  left = driven::treeText(myChannels(shown));
              })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    // The page's text and the panel's interval, not the channel's 14 days.
    EXPECT_EQ(searchText.toStdString(), "tides");
    EXPECT_TRUE(lastChecked);
    int32_t seconds = 0;
    EXPECT_TRUE(tools::parseTimeInterval(intervalText.trimmed().toStdString(), &seconds)) << intervalText.toStdString();
    EXPECT_EQ(seconds, kWeek) << intervalText.toStdString();
    EXPECT_EQ(agentText.toStdString(), "tides");
    EXPECT_EQ(agentsAtTheEnd, agentsAtStart);
    EXPECT_EQ(left, tree);
    // The wizard was left by Cancel: no search channel was made.
    EXPECT_FALSE(driven::anyFileHolds(program.home().path() + "/cfg/rivno/Channels", "QueryString"));

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

TEST(TheSearchQueryEditorAsAPersonUsesIt, OneOkFromTheSearchDialogOneCancelFromTheWizard) {
    TidesAndShips feeds(3);
    driven::DrivenProgram& program = feeds.program;
    const std::string tree = TidesAndShips::kTree;
    const QString query = QStringLiteral("ships");

    driven::Person person;
    QMainWindow* shown = nullptr;
    QString searchText, wizardText;
    std::string left, resultsText;
    // After its one OK or Cancel the editor must stay gone: shown again
    // over the page it would be found here within the pause.
    const auto editorStaysClosed = [](QWidget* (*page)()) {
        return [page] { return queryEditor() == nullptr && page() != nullptr; };
    };
    person
        .waitsFor("Tides and Ships in My Channels, their items in the index",
                  [&] {
                      shown = person.mainWindow();
                      CControlCenterMyChannelsWnd* pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "Tides") && rowOf(pane, "Ships") &&
                             sheets_driven::indexHits("tides") >= 3 && sheets_driven::indexHits("ships") >= 3;
                  },
                  std::chrono::seconds(120));
    // ---- From the Search dialog: one OK brings the query back.
    opensTheSearchDialogForTides(person)
        .clicks("the query editor's button", searchDialog, CSearchQuerySubDialog::kIdEditQuery)
        .waitsFor("the query editor in front, holding tides", editorHoldsTides)
        .waitsFor("the editor has its colours for a query",
                  [] {
                      auto* editor = queryEditor() ? queryEditor()->findChild<CAdvancedEditCtrl*>() : nullptr;
                      return editor && editor->hasColouring();
                  })
        .takesScreenshot(queryEditor, "search", "search-query-editor")
        .types("the new query", queryEditorText, query)
        .clicks("OK in the editor", queryEditor, uiLib::kIdOk)
        .waitsFor("the editor closed, the Search dialog in front", editorStaysClosed(searchDialog),
                  std::chrono::seconds(10))
        .pauses(std::chrono::milliseconds(700))
        .waitsFor(
            "the editor still closed, the dialog holding the new query",
            [&] {
                searchText = comboText(searchDialog(), CSearchQuerySubDialog::kIdSearchText);
                return editorStaysClosed(searchDialog)() && searchText == query;
            },
            std::chrono::seconds(5))
        .clicks("OK", searchDialog, uiLib::kIdOk)
        .waitsFor("the results window lists the Ships items and no Tides item", [&] {
            resultsText = driven::pageText(driven::searchResultsWindow());
            return searchDialog() == nullptr && resultsText.find("Ships item 1") != std::string::npos &&
                   resultsText.find("Ships item 3") != std::string::npos;
        });
    // ---- From the search channel's wizard page: one Cancel closes it.
    opensTheSearchChannelWizard(person);
    person
        .clicksWidget("the page's query editor button", wizardQueryEditorButton)
        .waitsFor("the query editor in front, holding tides", editorHoldsTides)
        .types("another query", queryEditorText, QStringLiteral("never kept"))
        .clicks("Cancel in the editor", queryEditor, uiLib::kIdCancel)
        .waitsFor("the question whether to drop the changed text",
                  [] { return qobject_cast<QMessageBox*>(driven::modalWindow()) != nullptr; })
        .clicksWidget("OK: drop it",
                      [] {
                          auto* box = qobject_cast<QMessageBox*>(driven::modalWindow());
                          return box ? static_cast<QWidget*>(box->button(QMessageBox::Ok)) : nullptr;
                      })
        .waitsFor("the editor closed, the wizard in front", editorStaysClosed(wizardWindow), std::chrono::seconds(10))
        .pauses(std::chrono::milliseconds(700))
        .waitsFor(
            "the editor still closed, the page holding tides",
            [&] {
                CNewChannelWizard* w = wizard();
                QComboBox* box = w ? w->newChannelPage().searchSubDialog().searchTextBox() : nullptr;
                wizardText = box ? box->currentText() : QString();
                return editorStaysClosed(wizardWindow)() && wizardText == QStringLiteral("tides");
            },
            std::chrono::seconds(5))
        .clicks("Cancel in the wizard", wizardWindow, uiLib::kIdCancel)
        .waitsFor("the wizard closed", [] { return wizard() == nullptr && driven::modalWindow() == nullptr; })
        .does("notes the tree", [&] { left = driven::treeText(myChannels(shown)); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    EXPECT_EQ(program.log().find("Can't load CAdvancedEditCtrl XML settings"), std::string::npos) << program.log();
    EXPECT_EQ(searchText, query);
    EXPECT_EQ(resultsText.find("Tides item"), std::string::npos) << resultsText;
    EXPECT_EQ(wizardText.toStdString(), "tides");
    EXPECT_EQ(left, tree);
    EXPECT_FALSE(driven::anyFileHolds(program.home().path() + "/cfg/rivno/Channels", "QueryString"));

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace search_channel_settings
