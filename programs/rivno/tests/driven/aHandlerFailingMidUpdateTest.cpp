// A fault in one of the window's handlers while a channel update is on the
// way: the handler's exception ends the main loop, and the program still
// ends through its shut-down order. Its engine stops before the application
// goes (the update agent, held on a server that never answers, once read
// the application's freed shutdown event), the program ends with a failure
// status instead of the exception, and what the person read is kept: the
// second start shows both channels, and the items read stay read.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Server = testing_support::LoopbackHttpServer;

TEST(AHandlerFailingMidUpdate, EndsTheProgramThroughItsShutDownOrder) {
    std::string base;
    Server server([&base](const Server::Request& request) {
        if (request.target == "/Held.xml") return Server::Script{Server::hang()};
        if (request.target == "/Read.xml")
            return Server::reply(200, "OK", reading::feed("Read", base, 2), {{"Content-Type", "application/rss+xml"}});
        return Server::reply(404, "Not Found", "no");
    });
    base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();

    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("Read.channel", server.url("/Read.xml"));
    program.addChannel("Held.channel", server.url("/Held.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    person
        .waitsFor("the main window lists Read",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() &&
                             driven::rowCentre(reading::myChannels(shown), "Read").x() >= 0;
                  })
        .waitsFor("Read's items have arrived new", [&] { return !reading::newItemUrls(program.archivePath()).empty(); })
        .waitsFor("the held channel's update is on the way",
                  [&] {
                      for (const Server::Request& request : server.requests())
                          if (request.target == "/Held.xml") return true;
                      return false;
                  })
        .does("a handler of the window fails",
              [] { QTimer::singleShot(0, [] { throw std::runtime_error("a handler's fault"); }); });

    int exitCode = -1;
    EXPECT_NO_THROW(exitCode = program.run(person));
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 1);
    const std::string log = program.log();
    EXPECT_NE(log.find("The main loop ended with an exception: a handler's fault"), std::string::npos) << log;

    // Held has no title of its own yet: the tree names it by its address.
    const std::string tree = "My Channels\n  " + server.url("/Held.xml") + "\n  Read\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
