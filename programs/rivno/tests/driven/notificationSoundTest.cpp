// A channel whose new items play a sound: its first items arrive after the
// start, the notification plays the channel's sound file with the player
// the desktop has (a stand-in on this test's PATH that writes down how it
// was called), the file handed over as one argument. A channel that names
// no file plays the program's own new-item sound, and with "play a sound
// on error" an error plays the program's own error sound, both files the
// program ships among its resources. A channel that shows no balloons
// still plays its sound. Once the options' Channel page gives new channels
// a sound file, the channel that names none plays that one for its next
// new items, and the one with a file of its own still plays its own. The
// next start keeps the channels, their sound and the options' sound.

#include "pellard/common/channelConfigPropPage.h"
#include "pellard/frame/mainFrame.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/profileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The player's calls as the stand-in wrote them down: the player's name,
// then each argument.
struct PlayerCall {
    std::string player;
    std::vector<std::string> arguments;
};

std::vector<PlayerCall> playerCalls(const std::string& record) {
    std::vector<PlayerCall> calls;
    std::string line;
    for (char c : record) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && !calls.empty())
            calls.back().arguments.push_back(line.substr(1, line.size() - 2));
        else
            calls.push_back({line, {}});
        line.clear();
    }
    return calls;
}

// The options sheet's page of new channels' defaults.
CChannelConfigPropPage* channelDefaultsPage() {
    QWidget* sheet = driven::optionsSheet();
    if (!sheet) return nullptr;
    // The page is no Q_OBJECT: findChild would take any widget for it.
    for (QWidget* widget : sheet->findChildren<QWidget*>())
        if (auto* page = dynamic_cast<CChannelConfigPropPage*>(widget)) return page;
    return nullptr;
}

TEST(NotificationSoundAsAPersonHearsIt, ANewItemPlaysTheChannelsSoundFileWithTheDesktopsPlayer) {
    // Once the options have a sound for new channels, Alpha and Beta bring
    // two items more.
    std::atomic<bool> more{false};
    Server server([&more](const Server::Request& request) {
        if (request.target == "/gone.xml") return Server::reply(404, "Not Found", "gone");
        const std::string title = request.target == "/beta.xml"    ? "Beta"
                                  : request.target == "/delta.xml" ? "Delta"
                                                                   : "Alpha";
        const int items = more && title != "Delta" ? 4 : 2;
        return Server::reply(200, "OK", driven::feedTitled(title, items), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // No start-up downloads: their errors (their port is closed) would
    // come first, a balloon each. The one error is Gone's, its balloon
    // over in a second.
    program.setResourceAddresses("ChannelPackIndexUrl=\nSmartSubscribesUrl=\nUserToolsUrl=\nReleaseInfoUrl=\n");
    program.prepareProfile("PlaySoundOnError=1\nNotificationBalloonDisplayTime=1\n",
                           "[MessageLog]\nNotificationRequestQueue=1\n");
    const std::string record = program.home().path() + "/player-calls.txt";
    // Whichever of the usual players the program looks for first, the
    // stand-in answers.
    for (const char* name : {"pw-play", "paplay", "aplay"}) {
        const std::string path =
            program.home().write(std::string("players/") + name,
                                 "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" >> '" + record +
                                     "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + record + "'; done\n");
        ::chmod(path.c_str(), 0755);
    }
    users_test::ScopedEnv env;
    env.set("PATH", program.home().path() + "/players:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    const std::string sound = program.home().write("sounds/new item.wav", "RIFF....WAVE");
    program.home().write(
        "cfg/rivno/Channels/Alpha.channel",
        "[Config]\nRssChannelUrl=" + server.url("/alpha.xml") +
            "\n[Desktop Settings]\nNotifyOnNewItem=1\nPlaySoundOnNewItem=1\nNewItemSoundFile=" + sound + "\n");
    // No file of its own: the program's.
    program.home().write("cfg/rivno/Channels/Beta.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/beta.xml") +
                             "\n[Desktop Settings]\nNotifyOnNewItem=1\nPlaySoundOnNewItem=1\n");
    // No balloons for Delta: its sound all the same.
    const std::string quiet = program.home().write("sounds/delta.wav", "RIFF....WAVE");
    program.home().write(
        "cfg/rivno/Channels/Delta.channel",
        "[Config]\nRssChannelUrl=" + server.url("/delta.xml") +
            "\n[Desktop Settings]\nNotifyOnNewItem=0\nPlaySoundOnNewItem=1\nNewItemSoundFile=" + quiet + "\n");
    program.addChannel("Gone.channel", server.url("/gone.xml"));
    const std::string optionsSound = program.home().write("sounds/options.wav", "RIFF....WAVE");
    auto played = [&](const std::string& ending) {
        int times = 0;
        for (const PlayerCall& call : playerCalls(testing_support::readFile(record)))
            for (const std::string& argument : call.arguments) times += argument.ends_with(ending) ? 1 : 0;
        return times;
    };

    driven::Person person;
    person
        .waitsFor("My Channels lists Alpha by its feed's title",
                  [&] { return driven::rowCentre(reading::myChannels(person.mainWindow()), "Alpha").x() >= 0; })
        .waitsFor("Delta's new items have played its sound without a balloon", [&] { return played("/delta.wav") > 0; })
        .waitsFor("the new items' notification has played a sound", [&] { return played("/new item.wav") > 0; })
        .waitsFor("an error has played the program's error sound",
                  [&] { return played("/Resources/Sounds/error.wav") > 0; })
        .waitsFor("Beta's new items have played the program's new-item sound",
                  [&] { return played("/Resources/Sounds/newItem.wav") > 0; })
        // Later items of the same update play nothing more.
        .pauses(std::chrono::seconds(3))
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open", [] { return driven::optionsSheet() != nullptr; })
        .does("clicks the Channel tab", [] { driven::clickTab(driven::optionsSheet(), "Channel"); })
        .waitsFor("the Channel page shows new channels without a sound",
                  [] {
                      auto* check = qobject_cast<QAbstractButton*>(
                          driven::control(channelDefaultsPage(), CChannelConfigPropPage::kPlaySound));
                      return driven::shownTab(driven::optionsSheet()) == "Channel" && check && check->isVisible() &&
                             !check->isChecked();
                  })
        .clicks("Play a sound", channelDefaultsPage, CChannelConfigPropPage::kPlaySound)
        .waitsFor("the sound file's button is enabled",
                  [] {
                      QWidget* button = driven::control(channelDefaultsPage(), CChannelConfigPropPage::kSoundFile);
                      return button && button->isEnabled();
                  })
        .clicks("the sound file's button", channelDefaultsPage, CChannelConfigPropPage::kSoundFile);
    driven::choosesInTheFileChooser(person, "New item sound", optionsSound)
        .waitsFor("the chooser is closed and the button names the file",
                  [&] {
                      QWidget* button = driven::control(channelDefaultsPage(), CChannelConfigPropPage::kSoundFile);
                      return button && button->toolTip().contains(QString::fromStdString(optionsSound));
                  })
        .clicks("OK", driven::optionsSheet, uiLib::kIdOk)
        .waitsFor("the sheet is closed", [] { return driven::modalWindow() == nullptr; })
        .does("the feeds bring two items more", [&] { more = true; })
        // An update the person asks for of one channel announces nothing:
        // they are there to see it. Channel > Update all channels is the
        // program's own round.
        .choosesCommand(33038)
        .waitsFor("Beta's new items have played the options' sound", [&] { return played("/options.wav") > 0; })
        .waitsFor("Alpha's new items have played its own sound again", [&] { return played("/new item.wav") > 1; })
        .pauses(std::chrono::seconds(3))
        .leaves();
    EXPECT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    const std::string recorded = testing_support::readFile(record);
    const std::vector<PlayerCall> calls = playerCalls(recorded);
    ASSERT_FALSE(calls.empty()) << recorded;
    for (const PlayerCall& call : calls) {
        EXPECT_TRUE(call.player == "pw-play" || call.player == "paplay" || call.player == "aplay") << recorded;
        // One file, one argument: a name with a blank stays whole.
        ASSERT_EQ(call.arguments.size(), 1u) << recorded;
        const std::string& file = call.arguments.front();
        EXPECT_TRUE(file == sound || file == quiet || file == optionsSound ||
                    file.ends_with("/Resources/Sounds/newItem.wav") || file.ends_with("/Resources/Sounds/error.wav"))
            << recorded;
        // The program's own sounds are waves it ships.
        if (file != sound && file != quiet && file != optionsSound) {
            EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
            EXPECT_EQ(testing_support::readFile(file).substr(0, 4), "RIFF") << file;
        }
    }
    // Once for each channel's update, the later items silent.
    EXPECT_EQ(played("/new item.wav"), 2) << recorded;
    EXPECT_EQ(played("/options.wav"), 1) << recorded;
    EXPECT_EQ(played("/delta.wav"), 1) << recorded;
    EXPECT_EQ(played("/Resources/Sounds/newItem.wav"), 1) << recorded;

    // The next start on the profile: the channels are there (the one whose
    // feed never came by its address), their sound kept.
    const std::string tree = "My Channels\n  Alpha\n  Beta\n  Delta\n  " + server.url("/gone.xml") + "\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
    const std::string channel = program.home().read("cfg/rivno/Channels/Alpha.channel");
    EXPECT_NE(channel.find("NewItemSoundFile=" + sound), std::string::npos) << channel;
    EXPECT_NE(channel.find("PlaySoundOnNewItem=1"), std::string::npos) << channel;
    const std::string beta = program.home().read("cfg/rivno/Channels/Beta.channel");
    EXPECT_NE(beta.find("PlaySoundOnNewItem=1"), std::string::npos) << beta;
    EXPECT_EQ(beta.find("NewItemSoundFile="), std::string::npos) << beta;
    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(config.find("NewItemSoundFile=" + optionsSound), std::string::npos) << config;
}

}  // namespace
