#pragma once
// What the property sheet scenarios share: the modal sheet shown now, its
// page tabs clicked as a person clicks them (with a picture of each page),
// a parameter grid's value edited in place (double click, type, Enter),
// and the engine's channel queue and search index looked at from the test.

#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/appPropList.h"
#include "programs/rivno/tests/driven/person.h"
#include "search/index.h"
#include "search/query.h"
#include "search/searchResult.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <stdexcept>
#include <string>

namespace sheets_driven {

inline channels::ChannelManager* channelManager() { return feedEngine::FeedEngine::instance().getChannelManager(); }

// When the scheduler means to update the channel next; 0 while it is not
// queued.
inline int64_t queuedTime(channels::Channel* channel) {
    channels::ChannelManager* manager = channelManager();
    if (!manager || !channel) return 0;
    for (const auto& [queued, time] : manager->getChannelQueue())
        if (queued == channel) return time;
    return 0;
}

// How many items of the search index match the text (title or
// description); parentId 0 for every channel.
inline size_t indexHits(const std::string& text, uint32_t parentId = 0) {
    channels::ChannelManager* manager = channelManager();
    search::Index* index = manager ? manager->getSearchIndex() : nullptr;
    if (!index) return 0;
    try {
        auto results = index->executeQuery(search::Query(text, true, 0x600), parentId, 4, 0, 0.0f, "", "");
        return results ? results->getCount() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The modal sheet (or dialog) of the class, while it is shown.
template <class Sheet>
Sheet* shownSheet() {
    auto* sheet = dynamic_cast<Sheet*>(QApplication::activeModalWidget());
    return sheet && sheet->isVisible() ? sheet : nullptr;
}

// The sheet's own page list (the tabs above its pages).
inline QTabBar* pageTabs(CAppPropertySheet* sheet) {
    if (!sheet) return nullptr;
    for (QTabBar* tabs : sheet->findChildren<QTabBar*>())
        if (tabs->count() == sheet->GetPageCount() && tabs->isVisible()) return tabs;
    return nullptr;
}

// Clicks the tab of the page that the function picks from the shown sheet
// and waits until the page shows.
template <class Sheet>
void clicksPage(driven::Person& person, const std::string& what, std::function<CAppPropertyPage*(Sheet&)> page) {
    person
        .does("clicks the " + what + " page",
              [page] {
                  Sheet* sheet = shownSheet<Sheet>();
                  QTabBar* tabs = pageTabs(sheet);
                  if (!tabs) throw std::runtime_error("the sheet shows no page list");
                  for (int i = 0; i < sheet->GetPageCount(); ++i)
                      if (sheet->GetPage(i) == page(*sheet)) {
                          QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(i).center());
                          return;
                      }
                  throw std::runtime_error("the sheet has no such page");
              })
        .waitsFor("the " + what + " page shown", [page] {
            Sheet* sheet = shownSheet<Sheet>();
            return sheet && sheet->GetActivePage() == page(*sheet) && sheet->GetActivePage()->isVisible();
        });
}

// Looks at every page of the modal sheet in turn: clicks its tab, waits
// for it and takes its picture, numbered in page order.
template <class Sheet>
void looksAtEveryPage(driven::Person& person, const std::string& prefix, int pages) {
    for (int page = 0; page < pages; ++page) {
        person
            .does("clicks page " + std::to_string(page + 1) + " of the " + prefix,
                  [page] {
                      QTabBar* tabs = pageTabs(shownSheet<Sheet>());
                      if (!tabs) throw std::runtime_error("the sheet shows no page list");
                      QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(page).center());
                  })
            .waitsFor("page " + std::to_string(page + 1) + " shown",
                      [page] {
                          Sheet* sheet = shownSheet<Sheet>();
                          return sheet && sheet->GetActiveIndex() == page && sheet->GetActivePage() &&
                                 sheet->GetActivePage()->isVisible();
                      })
            .takesScreenshot([] { return static_cast<QWidget*>(shownSheet<Sheet>()); }, "sheets",
                             prefix + "-page-" + std::to_string(page + 1));
    }
}

// The value of the grid's row as text; empty without the row.
inline std::string gridValue(CAppPropList* grid, const std::string& name) {
    CAppProp* row = grid ? grid->findPropertyByName(name) : nullptr;
    return row ? row->getValue().toString().toStdString() : std::string();
}

// Edits the value of the grid's row as a person does: a double click on
// the value opens the editor over it, the text is typed over the old one
// and Enter puts it into the row.
inline void editsGridValue(driven::Person& person, const std::string& what, std::function<CAppPropList*()> grid,
                           const std::string& name, const QString& text) {
    person
        .does("double-clicks the " + name + " value in " + what,
              [grid, name] {
                  CAppPropList* list = grid();
                  CAppProp* row = list ? list->findPropertyByName(name) : nullptr;
                  if (!row) throw std::runtime_error("the grid has no row " + name);
                  list->scrollToItem(row);
                  const QRect rect = list->visualItemRect(row);
                  const int x = list->header()->sectionViewportPosition(1) + list->header()->sectionSize(1) / 2;
                  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, rect.center().y()));
              })
        .types(
            "\"" + text.toStdString() + "\" as " + name,
            [grid]() -> QWidget* {
                CAppPropList* list = grid();
                return list ? qobject_cast<QLineEdit*>(list->inPlaceEditor()) : nullptr;
            },
            text)
        .does("presses Enter",
              [grid] {
                  CAppPropList* list = grid();
                  QWidget* editor = list ? list->inPlaceEditor() : nullptr;
                  if (!editor) throw std::runtime_error("the value's editor closed early");
                  QTest::keyClick(editor, Qt::Key_Return);
              })
        .waitsFor(name + " shows \"" + text.toStdString() + "\"", [grid, name, text] {
            CAppPropList* list = grid();
            return list && !list->inPlaceEditor() && gridValue(list, name) == text.toStdString();
        });
}

}  // namespace sheets_driven
