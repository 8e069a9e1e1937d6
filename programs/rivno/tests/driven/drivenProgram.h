#pragma once
// The desktop program as its users start it, in this test process: the
// same start as the program's main, on a home of the test's own (HOME and
// the XDG folders point into it), on the X server of xvfb-run, with a person
// (person.h) doing what the test wrote down. Only what a test machine must
// change is changed: the local interface listens on a port of the test's
// own, and the start-up downloads of the program's resources go to a closed
// port on 127.0.0.1 (unless the test asks for a home left empty).

#include "pellard/app/tests/appTestSupport.h"
#include "programs/rivno/tests/driven/person.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class QTreeWidget;

namespace driven {

class DrivenProgram {
public:
    DrivenProgram();

    // A profile that has started before (config.ini with the options given,
    // debug.ini as given). Without it the run is the profile's first.
    void prepareProfile(const std::string& moreConfig = std::string(), const std::string& debugIni = std::string());
    // The first start exactly as a new user's: nothing is written into the
    // home beforehand (no config.ini, so no listener port of the test's own
    // and no resource addresses; the program's shipped defaults name none).
    void leaveProfileEmpty() { empty_ = true; }
    // config.ini lines ("Key=value") of section "Config" that send the
    // start-up downloads to the test's own server instead of the closed
    // port; keys not given stay closed. Before prepareProfile or run.
    void setResourceAddresses(const std::string& lines) { resourceAddresses_ = lines; }
    // A channel file in the profile's channel folder.
    void addChannel(const std::string& fileName, const std::string& feedUrl);

    // Runs the program until it ends; the person begins once the main
    // window is up. The program's exit code.
    int run(Person& person, const std::vector<std::string>& arguments = {});
    // The same, with starting called once the Qt application is made and
    // before the start: what the start asks before the main window (its
    // boxes) is answered from there.
    int run(Person& person, const std::vector<std::string>& arguments, std::function<void()> starting);
    // The same, on the home this process was given as it is: no profile
    // is prepared (the second start of startAgain).
    static int runOnGivenHome(Person& person, const std::vector<std::string>& arguments = {},
                              std::function<void()> starting = nullptr);

    const app_test::ScopedHome& home() const { return home_; }
    // The program's log file.
    std::string log() const;
    // The local interface's port as the profile's options give it.
    int interfacePort() const;
    // The feed archive of the profile.
    std::string archivePath() const;

private:
    app_test::ScopedHome home_;
    bool prepared_ = false;
    bool empty_ = false;
    std::string resourceAddresses_;
};

// What the program shows when it is started again on the same home after
// a run has ended. The page engine starts once a process, so the second
// start is a second run of this test program, on the home, whose person
// (startedAgainTest.cpp) waits for My Channels and then up to 20 seconds
// for the tree to be the one given, writes down what it sees and leaves
// through File > Exit.
// The second run's files in the home, and the variable that makes a run
// of this test program the second start: it holds the home.
inline constexpr const char* kAgainFolder = "started-again";
inline constexpr const char* kAgainVariable = "RIVNO_DRIVEN_STARTED_AGAIN";

struct StartedAgain {
    int exitCode = -3;  // of the second run; 0 when its person finished
    std::string tree;   // My Channels as treeText wrote it
    // The channel filters and the channel reports the program holds, a
    // name a line.
    std::string filters, reports;
    // The titles of the windows open in the main window, a line each.
    std::string windows;
    // The titles of the channel windows open, a title a line, sorted.
    std::string channelWindows;
    // For each window of windows, in the same order, its title on a line
    // and the text of its page (a channel window's: its summary page) on
    // the lines after it; empty when the page showed no text within 20
    // seconds.
    std::string pages;
    // The downloaded send-to tools and the interface languages the second
    // start has, a name a line.
    std::string sendToTools, languages;
    // The search agents, "name=results" a line, sorted, once each has run
    // (or 20 seconds after the window).
    std::string agents;
    std::string output;  // of the second run, for a failure's message
};
StartedAgain startAgain(const DrivenProgram& program, const std::string& expectedTree);

// The session ran to its end: every step done, none failed, exit code 0.
::testing::AssertionResult ranToTheEnd(const Person& person, int exitCode);
// The second start ended well and showed the tree as the first run left it.
::testing::AssertionResult showsTheTreeAgain(const StartedAgain& again, const std::string& tree);

// The rows of the tree, a line each, indented two spaces a level, as the
// tree shows them (unread counts are icons, not text).
std::string treeText(const QTreeWidget* tree);

// config.ini lines that send the start-up downloads to a closed loopback
// port, but for the keys that own gives (its lines come first).
std::string closedResourceAddresses(const std::string& own = std::string());

// An RSS 2.0 feed titled so, with items numbered 1 to items: "<title> item
// <n>", linked under http://127.0.0.1/<title>/<n>, described "Text <n> of
// <title>".
std::string feedTitled(const std::string& title, int items);

// One HTTP/1.0 GET to 127.0.0.1:port, as another program on the machine
// makes it; the whole answer (status line, headers, body), empty when the
// port does not answer. Call it from a thread of its own while the program
// runs: the program's GUI thread may have to serve the request.
std::string localGet(int port, const std::string& target);

}  // namespace driven
