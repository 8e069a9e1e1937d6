// The second start of a scenario's home (startAgain in drivenProgram.h): a
// second run of this test program, on the home the first run left, whose
// person waits for My Channels, gives the tree the time a start needs to
// show what the profile holds, writes down the tree, the channel filters
// and reports, the downloaded send-to tools and the interface languages the
// program loaded, the windows it opened and which of them are channels',
// with the text of their pages (a channel's: its summary page), and leaves. Run only by startAgain.

#include "feedEngine/feedEngine.h"
#include "i18n/language.h"
#include "i18n/languagePacks.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "pellard/frame/mainFrame.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "search/searchResult.h"
#include "testing/tempDir.h"

#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>
#include <mutex>
#include <shared_mutex>
#include <set>

namespace started_again {

// The files go where the first run reads them, under the home this run
// was given.
void writeDown(const std::string& folder, const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::trunc) << text;
}

TEST(DISABLED_StartedAgain, ShowsWhatThePersonLeft) {
    const char* given = std::getenv(driven::kAgainVariable);
    if (!given || !*given) GTEST_SKIP() << "only a second start runs this";
    // The test program gave this process a home of its own before main:
    // the program runs on the first run's instead, as its home's folders.
    const std::string home = given;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = home + "/" + driven::kAgainFolder;
    const std::string expected = testing_support::readFile(folder + "/expected-tree.txt");
    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::chrono::steady_clock::time_point shown;
    // The windows' titles, each with the text of its page.
    std::vector<std::pair<std::string, std::string>> pages;
    std::set<std::string> agents;
    person
        .waitsFor("the main window with My Channels",
                  [&] {
                      QMainWindow* window = person.mainWindow();
                      pane = window && window->isVisible() ? organise::myChannels(window) : nullptr;
                      if (pane) shown = std::chrono::steady_clock::now();
                      return pane != nullptr;
                  })
        // The channels are loaded on the manager's thread; a tree that is
        // not the one left 20 seconds after the window is written down as
        // it is.
        .waitsFor("My Channels as it was left",
                  [&] {
                      return driven::treeText(pane) == expected ||
                             std::chrono::steady_clock::now() - shown > std::chrono::seconds(20);
                  })
        // A page comes after its window: each is given the same 20 seconds.
        .waitsFor("the windows' pages",
                  [&] {
                      bool all = true;
                      pages.clear();
                      for (QMdiSubWindow* window : person.mainWindow()->findChildren<QMdiSubWindow*>()) {
                          // A channel's window: its summary page.
                          auto* channel = dynamic_cast<CChannelMdiChildWnd*>(window);
                          QWidget* view = channel ? static_cast<QWidget*>(channel->summaryView()) : window;
                          std::string text = view ? driven::pageText(view) : std::string();
                          all = all && !text.empty();
                          pages.emplace_back(window->windowTitle().toStdString(), std::move(text));
                      }
                      return all || std::chrono::steady_clock::now() - shown > std::chrono::seconds(20);
                  })
        // The agents run once the channels are loaded; their results are
        // what marks the items they found.
        .waitsFor("the search agents' first run",
                  [&] {
                      agents.clear();
                      bool all = true;
                      auto* frame = dynamic_cast<CMainFrame*>(person.mainWindow());
                      feedEngine::FeedEngine* engine = frame ? frame->engine() : nullptr;
                      search::SearchManager* manager = engine ? engine->getSearchManager() : nullptr;
                      if (manager) {
                          CThreadSafetyExSharedLock guard(&manager->getLock());
                          for (search::SearchAgent* agent : manager->getAgents()) {
                              CThreadSafetyExSharedLock own(&agent->getLock());
                              const search::SearchResultList* results = agent->getLastResults();
                              all = all && results;
                              agents.insert(agent->getName() + "=" +
                                            std::to_string(results ? results->getCount() : 0) + "\n");
                          }
                      }
                      return all || std::chrono::steady_clock::now() - shown > std::chrono::seconds(20);
                  })
        .does("writes down what the program shows",
              [&] {
                  std::string agentLines;
                  for (const std::string& line : agents) agentLines += line;
                  writeDown(folder, "agents.txt", agentLines);
                  writeDown(folder, "tree.txt", driven::treeText(pane));
                  std::set<std::string> titles;
                  for (CChannelMdiChildWnd* window : person.mainWindow()->findChildren<CChannelMdiChildWnd*>())
                      titles.insert(window->getTitle());
                  std::string channelWindows;
                  for (const std::string& title : titles) channelWindows += title + "\n";
                  writeDown(folder, "channel-windows.txt", channelWindows);
                  std::string pageTexts;
                  for (const auto& [title, text] : pages) pageTexts += title + "\n" + text + "\n";
                  writeDown(folder, "pages.txt", pageTexts);
                  std::string filters, reports;
                  auto& options = options::GlobalOptions::instance();
                  {
                      CThreadSafetyExSharedLock guard(&options.channelFilters().getLock());
                      for (const shared::ChannelFilter& filter : options.channelFilters().getFilters())
                          filters += filter.formatName(false, -1) + "\n";
                  }
                  {
                      CThreadSafetyExSharedLock guard(&options.channelReportConfigs().getLock());
                      for (const shared::ChannelReportConfig& report : options.channelReportConfigs().getReports())
                          reports += report.getName() + "\n";
                  }
                  writeDown(folder, "filters.txt", filters);
                  writeDown(folder, "reports.txt", reports);
                  std::string windows;
                  for (QMdiSubWindow* window : person.mainWindow()->findChildren<QMdiSubWindow*>())
                      windows += window->windowTitle().toStdString() + "\n";
                  writeDown(folder, "windows.txt", windows);
                  std::string tools, languages;
                  {
                      std::shared_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
                      for (const uiLib::UserTool* tool : getDownloadedSendToTools())
                          if (tool) tools += tool->getName() + "\n";
                  }
                  for (const auto& [id, name] : i18n::languagePackList()) languages += id + "=" + name + "\n";
                  languages += "current=" + i18n::getLanguageId() + "\n";
                  writeDown(folder, "send-to-tools.txt", tools);
                  writeDown(folder, "languages.txt", languages);
              })
        .leaves();
    EXPECT_TRUE(driven::ranToTheEnd(person, driven::DrivenProgram::runOnGivenHome(person)));
}

}  // namespace started_again
