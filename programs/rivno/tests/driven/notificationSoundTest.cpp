// A channel whose new items play a sound: its first items arrive after the
// start, the notification plays the channel's sound file with the player
// the desktop has (a stand-in on this test's PATH that writes down how it
// was called), the file handed over as one argument. The next start keeps
// the channel and its sound.

#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/profileTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

TEST(NotificationSoundAsAPersonHearsIt, ANewItemPlaysTheChannelsSoundFileWithTheDesktopsPlayer) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Alpha", 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // The balloons of the start-up downloads (their port is closed) would
    // come first, half a minute each.
    program.prepareProfile("ShowErrorNotificationBalloons=0\n", "[MessageLog]\nNotificationRequestQueue=1\n");
    const std::string record = program.home().path() + "/player-calls.txt";
    // Whichever of the usual players the program looks for first, the
    // stand-in answers.
    for (const char* name : {"pw-play", "paplay", "aplay"}) {
        const std::string path = program.home().write(
            std::string("players/") + name, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" >> '" + record +
                                                "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + record +
                                                "'; done\n");
        ::chmod(path.c_str(), 0755);
    }
    users_test::ScopedEnv env;
    env.set("PATH", program.home().path() + "/players:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    const std::string sound = program.home().write("sounds/new item.wav", "RIFF....WAVE");
    program.home().write("cfg/rivno/Channels/Alpha.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/alpha.xml") +
                             "\n[Desktop Settings]\nNotifyOnNewItem=1\nPlaySoundOnNewItem=1\nNewItemSoundFile=" + sound +
                             "\n");

    driven::Person person;
    person
        .waitsFor("My Channels lists Alpha by its feed's title",
                  [&] { return driven::rowCentre(reading::myChannels(person.mainWindow()), "Alpha").x() >= 0; })
        .waitsFor("the new items' notification has played a sound",
                  [&] { return !testing_support::readFile(record).empty(); })
        // Later items of the same update play nothing more.
        .pauses(std::chrono::seconds(3))
        .leaves();
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    const std::string calls = testing_support::readFile(record);
    EXPECT_EQ(calls.substr(calls.find('\n') + 1), "[" + sound + "]\n") << calls;
    EXPECT_TRUE(calls.rfind("pw-play\n", 0) == 0 || calls.rfind("paplay\n", 0) == 0 || calls.rfind("aplay\n", 0) == 0)
        << calls;

    // The next start on the profile: the channel is there, its sound kept.
    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
    const std::string channel = program.home().read("cfg/rivno/Channels/Alpha.channel");
    EXPECT_NE(channel.find("NewItemSoundFile=" + sound), std::string::npos) << channel;
    EXPECT_NE(channel.find("PlaySoundOnNewItem=1"), std::string::npos) << channel;
}

}  // namespace
