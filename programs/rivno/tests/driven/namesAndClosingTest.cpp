// A channel's name is the person's text, shown as typed wherever it goes,
// and the item left selected in a window that closes is read: the person
// renames a channel in My Channels to a text with markup (a picture of a
// local file among it), opens the channel, selects an item and closes the
// window from the Window menu; its server then fails, and the balloon of
// the update's error names the channel: as text, the picture never opened
// (watched with inotify). The person opens the channel again, selects
// another item and ends the program with the window open, which reads that
// item too. The next day the program starts again on the same profile:
// the name is as typed, the items read.

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/notificationWindow.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

namespace {

using Server = testing_support::LoopbackHttpServer;
using W = CControlCenterMyChannelsWnd;

NotificationWindow* shownBalloon() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* balloon = dynamic_cast<NotificationWindow*>(w); balloon && balloon->isVisible()) return balloon;
    return nullptr;
}

// The balloon's label that shows the text, or null.
QLabel* balloonLabel(const QString& text) {
    NotificationWindow* balloon = shownBalloon();
    for (QLabel* label : balloon ? balloon->findChildren<QLabel*>() : QList<QLabel*>())
        if (label->text() == text) return label;
    return nullptr;
}

// The URLs of the items the archive holds read.
std::string readItems(const driven::DrivenProgram& program) { return reading::readItemUrls(program.archivePath()); }

// Counts the opens of one file while it lives.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    int opens() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++seen_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen_;
    }

private:
    int fd_ = -1;
    int seen_ = 0;
};

TEST(ChannelNamesAndClosingAsAPerson, MarkupStaysTextAndTheSelectedItemIsRead) {
    std::atomic<bool> failing{false};
    std::string base;
    Server server([&](const Server::Request&) {
        if (failing) return Server::reply(500, "Internal Server Error", "down");
        return Server::reply(200, "OK", reading::feed("Alpha", base, 3), {{"Content-Type", "application/rss+xml"}});
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();

    driven::DrivenProgram program;
    const std::string picture = program.home().path() + "/picture.png";
    const QString name = QStringLiteral("<b>Loud</b> <img src=\"%1\"> news").arg(QString::fromStdString(picture));
    // My Channels shortens a long name, so its rows are found by its start.
    const QString start = QStringLiteral("<b>Loud</b> <img src=");

    // The balloons of the start-up downloads (their port is closed) go by
    // quickly.
    program.prepareProfile("NotificationBalloonDisplayTime=2\n");
    program.addChannel("Alpha.channel", server.url("/Alpha.xml"));
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));
    }
    OpenWatch watch(picture);
    ASSERT_TRUE(watch.watching());

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::string treeLeft;
    auto tree = [&] { return reading::myChannels(shown); };
    auto window = [&]() -> CChannelMdiChildWnd* {
        const auto all = shown ? shown->findChildren<CChannelMdiChildWnd*>() : QList<CChannelMdiChildWnd*>();
        return all.isEmpty() || !all.first()->itemView() ? nullptr : all.first();
    };
    auto items = [&]() -> QAbstractItemView* {
        CChannelMdiChildWnd* w = window();
        return w ? w->itemView()->list() : nullptr;
    };
    auto editor = [&]() -> QWidget* {
        QTreeWidget* t = tree();
        for (QLineEdit* line : t ? t->findChildren<QLineEdit*>() : QList<QLineEdit*>())
            if (line->isVisible()) return line;
        return nullptr;
    };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && tree();
                  })
        .waitsFor("My Channels lists Alpha", [&] { return organise::rowOf(tree(), "Alpha") != nullptr; })
        .does("right-clicks Alpha", [&] { organise::rightClickRow(tree(), organise::rowOf(tree(), "Alpha")); })
        .waitsFor("the context menu offers Rename", [] { return organise::popupItem(W::kCmdRename) != nullptr; })
        .does("chooses Rename", [] { organise::clickPopupItem(W::kCmdRename); })
        .waitsFor("the name is open for editing", [&] { return editor() != nullptr; })
        .types("types a name with markup", editor, name)
        .does("presses Enter", [&] { organise::pressKey(editor(), Qt::Key_Return); })
        .waitsFor("My Channels shows the name as typed", [&] { return driven::rowCentre(tree(), start).x() >= 0; });
    reading::doubleClicksRow(person, "opens the channel", tree, start);
    person.waitsFor("its window lists the three items, none read", [&] {
        CChannelMdiChildWnd* w = window();
        if (!w || w->itemView()->rowCount() != 3) return false;
        std::vector<uint32_t> ids;
        w->itemView()->getListedItemIds(ids);
        for (uint32_t id : ids)
            if (w->itemView()->isViewed(id)) return false;
        return true;
    });
    person
        .waitsFor("the item pane shows Alpha item 2",
                  [&] { return items() && driven::rowCentre(items(), "Alpha item 2").x() >= 0; })
        .does("clicks Alpha item 2 in the item pane",
              [&] {
                  QAbstractItemView* list = items();
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    driven::rowCentre(list, "Alpha item 2"));
              })
        .waitsFor("item 2 is selected",
                  [&] {
                      CChannelMdiChildWnd* w = window();
                      return w && w->itemView()->getSelectedItemId() != 0;
                  })
        .takesScreenshot([&] { return shown; }, "namesAndClosing", "item-selected")
        .choosesCommand(32848)  // Window > Close
        .waitsFor("the window is closed", [&] { return reading::channelWindowCount(shown) == 0; })
        .waitsFor("the item left selected is read in the archive",
                  [&] { return readItems(program).find("/Alpha/2") != std::string::npos; })
        // The server fails; the person updates the channel, and the
        // error's balloon names it.
        .does("the server starts failing", [&] { failing = true; })
        .does("clicks the channel", [&] { organise::clickRow(tree(), organise::rowOf(tree(), "Loud")); })
        .choosesCommand(32828)  // Channel > Update now
        .waitsFor("a balloon names the channel", [&] { return balloonLabel(name) != nullptr; });
    person
        .takesScreenshot([] { return shownBalloon(); }, "namesAndClosing", "balloon-with-the-name-as-text")
        .waitsFor("the balloon shows the name as text",
                  [&] { return balloonLabel(name)->textFormat() == Qt::PlainText; })
        .does("the server is back", [&] { failing = false; });
    // The window left open when the person ends the program closes with it.
    reading::doubleClicksRow(person, "opens the channel again", tree, start);
    person
        .waitsFor("its window lists the three items", [&] { return window() && window()->itemView()->rowCount() == 3; })
        .waitsFor("clicks Alpha item 3 until it is the one selected",
                  [&] {
                      QAbstractItemView* list = items();
                      if (!list) return false;
                      const QModelIndex current = list->currentIndex();
                      if (list->selectionModel()->isSelected(current) &&
                          current.siblingAtColumn(0).data().toString().contains("Alpha item 3"))
                          return true;
                      const QPoint at = driven::rowCentre(list, "Alpha item 3");
                      if (at.x() >= 0) QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                      return false;
                  })
        .waitsFor("item 3 is selected, not read yet",
                  [&] {
                      CChannelMdiChildWnd* w = window();
                      const uint32_t id = w ? w->itemView()->getSelectedItemId() : 0;
                      return id != 0 && !w->itemView()->isViewed(id) &&
                             readItems(program).find("/Alpha/3") == std::string::npos;
                  })
        .does("notes the tree", [&] { treeLeft = driven::treeText(tree()); })
        .leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(watch.opens(), 0) << "the picture named in the channel's name was read";
    EXPECT_NE(readItems(program).find("/Alpha/3"), std::string::npos) << "the item selected at the end is not read";
    const std::string channelFile = program.home().read("cfg/rivno/Channels/Alpha.channel");
    EXPECT_NE(channelFile.find(name.toStdString()), std::string::npos) << channelFile;

    // The next day: the name as typed, the item still read.
    ASSERT_NE(treeLeft.find(start.toStdString()), std::string::npos) << treeLeft;
    const driven::StartedAgain again = driven::startAgain(program, treeLeft);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.tree, treeLeft) << again.output;
    EXPECT_NE(readItems(program).find("/Alpha/2"), std::string::npos);
}

}  // namespace
