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

#include <functional>
#include <string>
#include <vector>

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
    // A channel file in the profile's channel folder.
    void addChannel(const std::string& fileName, const std::string& feedUrl);

    // Runs the program until it ends; the person begins once the main
    // window is up. The program's exit code.
    int run(Person& person, const std::vector<std::string>& arguments = {});
    // The same, with starting called once the Qt application is made and
    // before the start: what the start asks before the main window (its
    // boxes) is answered from there.
    int run(Person& person, const std::vector<std::string>& arguments, std::function<void()> starting);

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
};

// config.ini lines that send the start-up downloads to a closed loopback
// port.
std::string closedResourceAddresses();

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
