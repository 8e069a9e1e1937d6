// A branded installation's start page, as a person meets it: the program
// is installed in a folder of the test's own with a branding file that
// names a client and a start-up address on the test's server. Every start
// of that installation, the profile's first start or a later one, ends by
// opening the page in a window named after the client, in front; the
// person reads it and leaves, and the second start on the same profile
// shows the page again.

#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/privateInstall.h"
#include "shared/brandingConfig.h"
#include "testing/loopbackHttpServer.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace branding_start_page {

using Server = testing_support::LoopbackHttpServer;

constexpr const char* kInstallVariable = "RIVNO_DRIVEN_BRANDED_INSTALL";
constexpr const char* kClient = "Harbour Line";

QWidget* startPageWindow() {
    return getDocumentFrame(CSimpleBrowserDoc::findOrCreate(kClient, false, false, false));
}

// The run from the branded installation (started by the test below).
TEST(DISABLED_BrandedInstall, TheStartPageOpensAtEveryStart) {
    const char* install = std::getenv(kInstallVariable);
    if (!install || !*install) GTEST_SKIP() << "only the installed copy runs this";
    driven::DrivenProgram program;
    program.prepareProfile();
    driven::Person person;
    std::string treeLeft, title, text;
    bool inFront = false;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      QMainWindow* window = person.mainWindow();
                      return window && window->isVisible() && organise::myChannels(window);
                  })
        .waitsFor("the client's window shows the start page",
                  [&] {
                      QWidget* window = startPageWindow();
                      if (!window || !window->isVisible()) return false;
                      text = driven::pageText(window);
                      if (text.find("Welcome aboard the Harbour Line") == std::string::npos) return false;
                      title = window->windowTitle().toStdString();
                      auto* area = person.mainWindow()->findChild<QMdiArea*>();
                      QMdiSubWindow* active = area ? area->activeSubWindow() : nullptr;
                      inFront = active && (active == window || active->widget() == window ||
                                           active->isAncestorOf(window));
                      return true;
                  })
        .takesScreenshot([] { return startPageWindow(); }, "branding", "start-page")
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(person.mainWindow())); })
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    EXPECT_EQ(title, kClient);
    EXPECT_TRUE(inFront);

    const driven::StartedAgain again = driven::startAgain(program, treeLeft);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, treeLeft));
    EXPECT_NE(("\n" + again.windows).find(std::string("\n") + kClient + "\n"), std::string::npos)
        << again.windows << again.output;
    EXPECT_NE(again.pages.find(std::string(kClient) + "\nWelcome aboard the Harbour Line"), std::string::npos)
        << again.pages << again.output;
}

TEST(BrandedInstallStart, OpensTheClientsStartPage) {
    if (std::getenv(kInstallVariable)) GTEST_SKIP() << "the installed copy runs the scenario itself";
    std::atomic<int> pageRequests{0};
    Server server([&](const Server::Request& request) {
        if (request.target != "/start.html") return Server::reply(404, "Not Found", "", {});
        ++pageRequests;
        return Server::reply(200, "OK",
                             "<html><head><title>Harbour Line</title></head><body><h1>Welcome aboard the Harbour "
                             "Line</h1></body></html>",
                             {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}});
    });
    const driven::PrivateInstall install("branded-install");
    const std::vector<uint8_t> data = shared::encipherBrandingData(
        std::string("[Config]\nClientName=") + kClient + "\nStartupUrl=" + server.url("/start.html") + "\n",
        shared::defaultBrandingKey());
    std::ofstream(install.path() / "rivno.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));

    std::string output;
    EXPECT_EQ(install.runSuite("BrandedInstall", kInstallVariable, output), 0) << output;
    // At each start: the first run and the second start on its profile.
    EXPECT_GE(pageRequests.load(), 2) << output;
}

}  // namespace branding_start_page
