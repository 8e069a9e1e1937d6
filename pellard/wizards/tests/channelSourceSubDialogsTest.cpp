// The channel source sub-dialogs as page 1 of the new channel wizard and
// the Details page use them: what each unload hands back or refuses (with
// its message), the search channel's defaults and its More panel, the
// search text helpers, and the shared helpers of the dialogs.

#include "wizardTestSupport.h"

#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/fileChannelParamsSubDialog.h"
#include "pellard/common/fileKindIcon.h"
#include "pellard/common/pluginChannelParamsSubDialog.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/common/searchChannelParamsSubDialog.h"
#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/common/searchQueryText.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/wizards/newChannelPropPage.h"
#include "testing/tempDir.h"
#include "uiLib/istring.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using gui_test::RecordingSink;
using uiLib::internal::istring;

// Null when the control is no line edit. The tests use the result unchecked, so they rely on the
// ids they pass.
QLineEdit* lineEdit(const uiLib::SubDialog& sub, int32_t id) { return qobject_cast<QLineEdit*>(sub.getDlgItem(id)); }

// Loads each typed text and unloads it again, checking the returned URL, the text left in the box
// and the messages.
TEST(ChannelSourceSubDialogs, TheFeedUrlIsCheckedAndGivenAScheme) {
    RecordingSink sink;
    wizard_test::Host host;
    CRssChannelParamsSubDialog rss;
    rss.create(&host.window, 1586, true);
    // Checks the class of the control, not just its presence: the URL box has to be the
    // application's own URL edit.
    ASSERT_NE(dynamic_cast<CAppUrlExtEditCtrl*>(rss.getDlgItem(CRssChannelParamsSubDialog::kIdUrl)), nullptr);
    // No feed service definitions: Services is off.
    EXPECT_FALSE(rss.getDlgItem(CRssChannelParamsSubDialog::kIdMore)->isEnabled());
    EXPECT_EQ(rss.getDlgItem(CRssChannelParamsSubDialog::kIdMore)->property("text").toString(), "Services");
    struct Case {
        const char* typed;
        const char* unloaded;  // null: refused with 20342
    };
    const Case cases[] = {
        {"", nullptr},
        {"https://", nullptr},
        {"   https://  ", nullptr},
        {"example.org/news.xml", "https://example.org/news.xml"},
        {"http://example.org/a", "http://example.org/a"},
        {"HTTPS://example.org/b", "HTTPS://example.org/b"},
        {"feed://example.org/c", "feed://example.org/c"},
        {"file:///tmp/feed.xml", "file:///tmp/feed.xml"},
        // A scheme of its own is kept, not doubled; no URL is refused.
        {"ftp://example.org/d.xml", "ftp://example.org/d.xml"},
        {"not a url at all", nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count below covers only the messages of this one.
        sink.texts.clear();
        rss.load(c.typed, nullptr, tools::FilePath(), {});
        std::string url;
        const bool ok = rss.unload(&url, nullptr, nullptr, nullptr);
        if (!c.unloaded) {
            EXPECT_FALSE(ok) << c.typed;
            // Has to be an ASSERT, because the next check reads the first element.
            ASSERT_EQ(sink.texts.size(), 1u) << c.typed;
            EXPECT_EQ(sink.texts[0], "Please specify the URL of the new channel's feed.");
            continue;
        }
        EXPECT_TRUE(ok) << c.typed;
        EXPECT_EQ(url, c.unloaded);
        EXPECT_EQ(lineEdit(rss, CRssChannelParamsSubDialog::kIdUrl)->text().toStdString(), c.unloaded);
        EXPECT_TRUE(sink.texts.empty());
    }
    EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(&host.window, "rss-channel-params-sub-dialog")));

    // A SOAP request file that has gone is refused; the URL stays.
    sink.texts.clear();
    // The URL is one the cases above accept, so the refusal can only come from the request file.
    // The null arguments show that unload checks its fields even if the caller wants none of the
    // values.
    rss.load("http://example.org/a", nullptr, tools::FilePath("/nonexistent/request.xml"), {});
    EXPECT_FALSE(rss.unload(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(sink.texts, std::vector<std::string>{"Can't find the SOAP request file."});
    rss.destroy();
}

// Covers the script path in its three bad forms and one good one, then the read-only state and the
// file filters.
TEST(ChannelSourceSubDialogs, ThePluginScriptMustExistAndCanBeShownReadOnly) {
    RecordingSink sink;
    testing_support::TempDir dir;
    const std::string script = dir.write("news.py", "print('x')\n");
    wizard_test::Host host;
    CPluginChannelParamsSubDialog plugin;
    plugin.create(&host.window, 1586, true);
    // This style sheet path is made up, yet it is expected back unchanged with the accepted
    // script; unload does not refuse it.
    const std::vector<tools::FilePath> xslt{tools::FilePath("/style/a.xsl")};
    struct Case {
        std::string path;
        const char* message;  // null: accepted
    };
    // A directory gets the message of an empty path, not the one for a missing file.
    const Case cases[] = {
        {"", "Please specify a channel plugin file."},
        {dir.path(), "Please specify a channel plugin file."},
        {dir.path() + "/missing.py", "Can't find the channel plugin file."},
        {script, nullptr},
    };
    for (const Case& c : cases) {
        sink.texts.clear();
        plugin.load(c.path, false, xslt);
        tools::FilePath path;
        std::vector<tools::FilePath> styles;
        const bool ok = plugin.unload(&path, &styles);
        EXPECT_EQ(ok, c.message == nullptr) << c.path;
        if (c.message) {
            EXPECT_EQ(sink.texts, std::vector<std::string>{c.message}) << c.path;
            // A widget has the focus only while its window is active, which a test run cannot
            // promise; with an inactive window this check passes without testing anything.
            EXPECT_TRUE(plugin.getDlgItem(CPluginChannelParamsSubDialog::kIdScript)->hasFocus() ||
                        !host.window.isActiveWindow());
        } else {
            EXPECT_EQ(path.str(), script);
            EXPECT_EQ(styles, xslt);
        }
    }
    // isHidden asks about the button itself and does not depend on whether the windows around it
    // are shown.
    EXPECT_FALSE(plugin.getDlgItem(CPluginChannelParamsSubDialog::kIdMorePlugins)->isHidden());
    // The second argument switches to read-only, which also takes away the button for more
    // plugins.
    plugin.load(script, true, {});
    EXPECT_TRUE(lineEdit(plugin, CPluginChannelParamsSubDialog::kIdScript)->isReadOnly());
    EXPECT_TRUE(plugin.getDlgItem(CPluginChannelParamsSubDialog::kIdMorePlugins)->isHidden());
    EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(&host.window, "plugin-channel-params-sub-dialog")));

    // "All scripts" first, with every association's pattern, then one
    // entry per association.
    const auto filters = CPluginChannelParamsSubDialog::scriptFilters();
    // Stops here when the list is empty, since the first entry is read next.
    ASSERT_FALSE(filters.empty());
    EXPECT_EQ(filters[0].first, "All scripts");
    // Starts at 1 because entry 0 is the combined one that each of the others must be part of.
    for (size_t i = 1; i < filters.size(); ++i)
        EXPECT_NE(filters[0].second.find(filters[i].second), std::string::npos) << filters[i].second;
    plugin.destroy();
}

// Walks one panel through refusal, defaults, a second refusal and values set from outside; each
// step starts from the controls as the step before left them.
TEST(ChannelSourceSubDialogs, ASearchChannelStartsWithFourteenDaysAndFiftyItems) {
    RecordingSink sink;
    wizard_test::Host host;
    CSearchChannelParamsSubDialog search;
    search.create(&host.window, 1586, true);
    search::Query query;
    // Format, score and template start with values that differ from the expected defaults, so the
    // checks below prove that getParams wrote them.
    int32_t format = 7;
    float score = 1;
    tools::FilePath feedTemplate("x");
    int maximum = 0;
    // Nothing typed: refused.
    EXPECT_FALSE(search.getParams(&query, &format, &score, &feedTemplate, &maximum));
    EXPECT_EQ(sink.texts, std::vector<std::string>{"Please enter something to search for."});
    sink.texts.clear();
    search.searchTextBox()->setEditText("linux kernel");
    // Null out pointers are allowed; the same call is then repeated with real ones.
    ASSERT_TRUE(search.getParams(nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(search.getParams(&query, &format, &score, &feedTemplate, &maximum));
    EXPECT_EQ(query.getQueryString(), "linux kernel");
    // 0x600 is titles (0x200) and descriptions (0x400) together, so both boxes start checked.
    EXPECT_EQ(query.getSearchLocations(), 0x600u);
    EXPECT_EQ(query.getWindowType(), 2);
    // 14 days of 86400 seconds are 1209600.
    EXPECT_EQ(query.getWindowVal1(), 1209600u);
    EXPECT_EQ(query.getWindowVal2(), 0u);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(score, 0.0f);
    EXPECT_TRUE(feedTemplate.isEmpty());
    EXPECT_EQ(maximum, 50);
    EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(&host.window, "search-channel-params-sub-dialog")));

    // Nowhere to search: refused, the descriptions box focused.
    qobject_cast<QAbstractButton*>(search.getDlgItem(CSearchChannelParamsSubDialog::kIdTitles))->setChecked(false);
    qobject_cast<QAbstractButton*>(search.getDlgItem(CSearchChannelParamsSubDialog::kIdDescriptions))
        ->setChecked(false);
    EXPECT_FALSE(search.getParams(nullptr, nullptr, nullptr, nullptr, nullptr));
    // The list was last cleared before the two successful reads, so a single entry also shows that
    // those gave no message.
    EXPECT_EQ(sink.texts, std::vector<std::string>{"Please specify where to search."});

    // Values set by the Details page come back as they were.
    search::Query stored("site:example.org", true, 0x200);
    // One day, unlike the default of 14, so the value read back cannot be a leftover.
    stored.setRelativeWindow(86400);
    // Both location boxes were unchecked just above, so getting 0x200 back shows that setParams
    // checked the titles box again. The maximum of 0 must come back as 0 and not turn into the
    // default of 50.
    search.setParams(stored, 2, 0.3f, tools::FilePath("/t/a.template"), 0);
    ASSERT_TRUE(search.getParams(&query, &format, &score, &feedTemplate, &maximum));
    EXPECT_EQ(query.getQueryString(), "site:example.org");
    EXPECT_EQ(query.getSearchLocations(), 0x200u);
    EXPECT_EQ(query.getWindowVal1(), 86400u);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(feedTemplate.str(), "/t/a.template");
    EXPECT_EQ(maximum, 0);
    search.destroy();
}

// Breaks one field at a time and repairs it before the next, because any bad field makes
// readMoreParams fail.
TEST(ChannelSourceSubDialogs, TheMorePanelReadsItsFields) {
    RecordingSink sink;
    testing_support::TempDir dir;
    const std::string feedTemplate = dir.write("mine.template", "<rss/>");
    // The last two arguments are the maximum and the span in seconds; they show up below as "50
    // items" and "2 weeks".
    CSearchChannelMoreParamsMiniDlg more(nullptr, -1, tools::FilePath(), 0, 50, 1209600);
    ASSERT_TRUE(more.Create(CSearchChannelMoreParamsMiniDlg::kTemplateId, nullptr));
    auto* maxItems = qobject_cast<QComboBox*>(more.GetDlgItem(CSearchChannelMoreParamsMiniDlg::kIdMaxItems));
    auto* interval = qobject_cast<QComboBox*>(more.GetDlgItem(CSearchChannelMoreParamsMiniDlg::kIdInterval));
    auto* templ = qobject_cast<QLineEdit*>(more.GetDlgItem(CSearchChannelMoreParamsMiniDlg::kIdTemplate));
    // The pointers are used without further checks, so a missing control has to end the test here.
    ASSERT_TRUE(maxItems && interval && templ);
    EXPECT_EQ(maxItems->currentText(), "50 items");
    EXPECT_EQ(interval->currentText(), "2 weeks");
    EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(&more, "search-channel-more-params-mini-dialog")));
    struct Case {
        const char* maximum;
        int expected;  // -1: refused with 20365
    };
    // An empty box and "Unlimited" in any capitals both give 0, which stands for no limit. Blanks
    // around a number and the word after it are ignored, so "100 items" and "100" both give 100.
    for (const Case& c : {Case{"Unlimited", 0}, Case{"unLIMITED", 0}, Case{"", 0}, Case{"100 items", 100},
                          Case{"100", 100}, Case{" 7 ", 7}, Case{"lots", -1}}) {
        sink.texts.clear();
        maxItems->setEditText(c.maximum);
        // None of the cases expects -5, so a call that succeeded without writing the value would
        // show.
        int maximum = -5;
        const bool ok = more.readMoreParams(nullptr, nullptr, nullptr, &maximum, nullptr);
        EXPECT_EQ(ok, c.expected >= 0) << c.maximum;
        if (ok)
            EXPECT_EQ(maximum, c.expected) << c.maximum;
        else
            EXPECT_EQ(sink.texts,
                      std::vector<std::string>{"Please specify the maximum number of search results to return in the "
                                               "channel's feed."});
    }
    // The loop above ended with "lots"; without a valid maximum here, the template cases would be
    // refused for the wrong field.
    maxItems->setEditText("10");
    // The template may be left empty; a missing one is refused.
    for (const std::string& path : {std::string(), feedTemplate, dir.path() + "/gone.template"}) {
        sink.texts.clear();
        templ->setText(QString::fromStdString(path));
        tools::FilePath read;
        const bool ok = more.readMoreParams(&read, nullptr, nullptr, nullptr, nullptr);
        // Only the third path contains "gone", so the name itself tells which case must fail.
        EXPECT_EQ(ok, path.find("gone") == std::string::npos) << path;
        if (ok)
            EXPECT_EQ(read.str(), path);
        else
            EXPECT_EQ(sink.texts, std::vector<std::string>{"Can't find the search channel template file."});
    }
    // The last path was the missing one; emptying the box leaves the interval as the only bad
    // field.
    templ->clear();
    interval->setEditText("sometime");
    sink.texts.clear();
    EXPECT_FALSE(more.readMoreParams(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(sink.texts, std::vector<std::string>{"Please specify how far back you want to search."});
    // A unit without a number is accepted as one of it.
    interval->setEditText("month");
    uint32_t seconds = 0;
    int32_t format = 9;
    ASSERT_TRUE(more.readMoreParams(nullptr, nullptr, &format, nullptr, &seconds));
    // A lower bound is enough, whatever length a month is given: even 28 days are 2419200 seconds.
    EXPECT_GT(seconds, 2400000u);
    // The -1 given to the constructor comes back, in place of the 9 set above.
    EXPECT_EQ(format, -1);
    // The two request buttons wait for the Search and agent dialogs.
    EXPECT_FALSE(more.GetDlgItem(CSearchChannelMoreParamsMiniDlg::kIdSearch)->isEnabled());
    more.hide();
}

// Tests the pair setSearchText and resolveSearchText without a dialog, then the search for
// advanced features.
TEST(ChannelSourceSubDialogs, ALongQueryIsKeptWholeUnlessTheBoxChanges) {
    QComboBox box;
    box.setEditable(true);
    // Ten characters is exactly "alpha beta", so the box shows a true beginning of the query and
    // the rest exists only in the whole text.
    box.lineEdit()->setMaxLength(10);
    std::string whole;
    setSearchText("alpha beta gamma\ndelta", &box, &whole);
    EXPECT_EQ(whole, "alpha beta gamma\ndelta");
    EXPECT_EQ(box.currentText().size(), 10);
    EXPECT_EQ(resolveSearchText(&box, whole), "alpha beta gamma\ndelta");
    // The new text is no beginning of the stored query, so it replaces it.
    box.setEditText("other");
    EXPECT_EQ(resolveSearchText(&box, whole), "other");
    EXPECT_EQ(advancedSearchFeaturesOf("cats AND dogs site:x.org"), "\"AND\", \"site:\"");
    // "AND" has no space on either side inside "ANDROID", and "site:" follows a letter in
    // "website:", so neither counts.
    EXPECT_EQ(advancedSearchFeaturesOf("ANDROID website:x"), "");
}

// Sends a query through initFromQuery and saveToQuery, once with a relative window and once
// without any, and listens for text changes in between.
TEST(ChannelSourceSubDialogs, TheSearchQuerySubDialogKeepsItsWindow) {
    RecordingSink sink;
    wizard_test::Host host(1392, QSize(480, 200));
    // Writes each change down as "old>new", so one comparison covers both texts. It is declared
    // before the sub-dialog, which keeps a pointer to it and so must be destroyed first.
    struct Parent : CSearchQuerySubDialogParent {
        void onSearchTextChanged(const std::string& from, const std::string& to) override {
            changes.push_back(from + ">" + to);
        }
        std::vector<std::string> changes;
    } parent;
    CSearchQuerySubDialog sub(&parent);
    sub.create(&host.window, 1392, true);
    search::Query relative("news", true, 0x400);
    relative.setRelativeWindow(3 * 86400);
    sub.initFromQuery(relative);
    EXPECT_TRUE(sub.getDlgItem(CSearchQuerySubDialog::kIdInterval)->isEnabled());
    // Only the controls of the chosen time option are enabled: a relative window opens the
    // interval and leaves the dates disabled.
    EXPECT_FALSE(sub.getDlgItem(CSearchQuerySubDialog::kIdStart)->isEnabled());
    // Each picker shows a whole date, the widest it can hold too.
    for (int32_t id : {CSearchQuerySubDialog::kIdStart, CSearchQuerySubDialog::kIdEnd}) {
        QWidget* picker = sub.getDlgItem(id);
        ASSERT_NE(picker, nullptr);
        // Compares the width the template gives with the width Qt asks for, so a template made too
        // narrow fails here and not on screen.
        EXPECT_GE(picker->width(), picker->sizeHint().width()) << id;
    }
    EXPECT_TRUE(gui_test::looksDrawn(wizard_test::screenshot(&host.window, "search-query-sub-dialog")));
    search::Query saved;
    ASSERT_TRUE(sub.saveToQuery(saved, false));
    EXPECT_EQ(saved.getQueryString(), "news");
    EXPECT_EQ(saved.getSearchLocations(), 0x400u);
    EXPECT_EQ(saved.getWindowType(), 2);
    // Three days went into the box as text and were parsed back, so this checks formatting and
    // parsing together: 3 * 86400 = 259200.
    EXPECT_EQ(saved.getWindowVal1(), 3u * 86400u);
    sub.searchTextBox()->setEditText("news today");
    // The old text is "news" because initFromQuery recorded it, although it filled the box with
    // signals blocked.
    EXPECT_EQ(parent.changes.back(), "news>news today");

    // No time interval can be parsed from this, and "From the last" is still chosen, so saving
    // must refuse.
    qobject_cast<QComboBox*>(sub.getDlgItem(CSearchQuerySubDialog::kIdInterval))->setEditText("whenever");
    EXPECT_FALSE(sub.saveToQuery(saved, false));
    EXPECT_EQ(sink.texts.back(), "Please specify how far back you want to search.");

    search::Query any("x", true, 0x600);
    // Loads a second query into the same controls. The choice has to move from the relative window
    // to any time, and the bad interval from above must no longer matter.
    sub.initFromQuery(any);
    ASSERT_TRUE(sub.saveToQuery(saved, false));
    EXPECT_EQ(saved.getWindowType(), 0);
    sub.destroy();
}

// Each kind's source sub-dialog shows in page 1 of the wizard and in the
// Details page of the channel (the wizard's next page too): its controls
// stay inside the narrower of the two placeholders.
TEST(ChannelSourceSubDialogs, EachSourceFitsBothOfItsPlaceholders) {
    const uiLib::ResourceTable& resources = uiLib::ResourceTable::instance();
    // Gives 0 for an unknown page and for a page without the placeholder, so a renamed id ends in
    // the ASSERT below instead of passing unnoticed.
    auto widthOf = [&](int32_t page, int32_t placeholder) {
        const uiLib::DialogTemplate* tmpl = resources.findDialog(page);
        if (!tmpl) return 0;
        for (const uiLib::ControlTemplate& c : tmpl->controls)
            if (c.id == placeholder) return static_cast<int>(c.cx);
        return 0;
    };
    // Takes the smaller width, since the same sub-dialog has to fit in both pages.
    const int room = std::min(widthOf(CNewChannelPropPage::kTemplateId, CNewChannelPropPage::kIdSourcePlaceholder),
                              widthOf(CChannelDetailsPropPage::kTemplateId, CChannelDetailsPropPage::kPlaceholder));
    ASSERT_GT(room, 0);
    for (int32_t id : {CRssChannelParamsSubDialog::kTemplateId, CPluginChannelParamsSubDialog::kTemplateId,
                       CFileChannelParamsSubDialog::kTemplateId, CSearchChannelParamsSubDialog::kTemplateId}) {
        const uiLib::DialogTemplate* tmpl = resources.findDialog(id);
        ASSERT_NE(tmpl, nullptr) << id;
        // Compares right edges in template units: a control at 200 that is 60 wide needs a room of
        // at least 260. The message names the template and the control, so a failure can be found
        // at once.
        for (const uiLib::ControlTemplate& c : tmpl->controls)
            EXPECT_LE(c.x + c.cx, room) << "template " << id << ", control " << c.id;
    }
}

TEST(SharedDialogHelpers, TextsByIdAndFileKindIcons) {
    // An id without a text gives an empty string, not an error.
    EXPECT_EQ(std::string(istring(19999991)), "");
    struct Case {
        const char* name;
        int icon;
    };
    // The ending is compared without regard to capitals, and only the file's own name counts: the
    // folder "a.mp3" does not make README a sound file. A name without an ending gets the same
    // icon as a text file.
    for (const Case& c : {Case{"song.mp3", 4}, Case{"clip.WMV", 5}, Case{"notes.txt", 3}, Case{"README", 3},
                          Case{"/a.mp3/README", 3}}) {
        EXPECT_EQ(fileKindIconIndex(c.name), c.icon) << c.name;
    }
}

}  // namespace
