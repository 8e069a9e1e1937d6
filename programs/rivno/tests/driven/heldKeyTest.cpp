// A key held down, or one whose release went to another window: the window
// system repeats it into whatever has the focus, or into the open menu. With
// Enter repeating, the person clicks a channel row, clicks it again (its
// name goes into edit mode) and clicks the Edit menu's title, as in two
// fresh profiles where the start-up question had been answered with an
// Enter whose release never came: the channels were deleted, their
// question answered by the repeats. Here nothing is deleted or renamed, and
// at the next start both channels are there.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QKeyEvent>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace held_key {

using Server = testing_support::LoopbackHttpServer;
using organise::rowOf;

// Sends the repeats of a held Enter where the window system sends them:
// the open menu, else the modal window's focus, else the focus.
class HeldEnter {
public:
    explicit HeldEnter(QMainWindow* window) : window_(window) {
        timer_.setInterval(35);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* target = QApplication::activePopupWidget();
            if (!target && QApplication::activeModalWidget())
                target = QApplication::activeModalWidget()->focusWidget() ? QApplication::activeModalWidget()->focusWidget()
                                                                          : QApplication::activeModalWidget();
            if (!target) target = QApplication::focusWidget();
            if (!target && window_) target = window_->focusWidget();
            if (!target) return;
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
            QApplication::sendEvent(target, &repeat);
        });
    }
    void hold() { timer_.start(); }
    void release() { timer_.stop(); }

private:
    QPointer<QMainWindow> window_;
    QTimer timer_;
};

std::string channelFile(const driven::DrivenProgram& program, const std::string& name) {
    return program.home().read("cfg/rivno/Channels/" + name);
}

TEST(AHeldKey, NeitherDeletesNorRenamesAChannel) {
    Server server([](const Server::Request& request) {
        const bool alpha = request.target == "/alpha.xml";
        return Server::reply(200, "OK", driven::feedTitled(alpha ? "Alpha News" : "Beta News", 2),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));
    program.addChannel("Beta.channel", server.url("/beta.xml"));

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::unique_ptr<HeldEnter> enter;
    std::string left;
    const auto bothThere = [&] {
        channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
        return manager && manager->getChannelCount() == 2 && rowOf(pane, "Alpha News") && rowOf(pane, "Beta News");
    };
    person
        .waitsFor("My Channels with Alpha News and Beta News",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "Alpha News") && rowOf(pane, "Beta News");
                  })
        .does("holds Enter down",
              [&] {
                  enter = std::make_unique<HeldEnter>(person.mainWindow());
                  enter->hold();
              })
        .does("clicks Alpha News", [&] { organise::clickRow(pane, rowOf(pane, "Alpha News")); })
        .pauses(std::chrono::milliseconds(900))
        .does("clicks it again", [&] { organise::clickRow(pane, rowOf(pane, "Alpha News")); })
        .pauses(std::chrono::milliseconds(900))
        .does("clicks the Edit menu's title",
              [&] {
                  QMenuBar* bar = person.mainWindow()->menuBar();
                  for (QAction* title : bar->actions())
                      if (title->text().remove('&') == QStringLiteral("Edit"))
                          QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
              })
        .pauses(std::chrono::milliseconds(2000))
        .does("lets go of Enter and closes the menu",
              [&] {
                  enter->release();
                  if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
              })
        .waitsFor("no question open, both channels there", [&] { return !driven::modalWindow() && bothThere(); })
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    EXPECT_EQ(left, "My Channels\n  Alpha News\n  Beta News\n");
    for (const char* file : {"Alpha.channel", "Beta.channel"}) {
        const std::string stored = channelFile(program, file);
        EXPECT_FALSE(stored.empty()) << file;
        EXPECT_EQ(stored.find("IsDeleted"), std::string::npos) << file << "\n" << stored;
        EXPECT_EQ(stored.find("PreferredDisplayName=Alpha"), std::string::npos) << file << "\n" << stored;
    }

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

}  // namespace held_key
