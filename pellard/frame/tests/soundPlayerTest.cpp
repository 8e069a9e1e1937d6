// Sound files go to a player found on PATH, as one argument; without a
// player or a file nothing starts and the caller is told so (it beeps).
// The players here are stand-in scripts that write down how they were
// called.

#include "pellard/frame/soundPlayer.h"
#include "testing/profileTestSupport.h"
#include "testing/tempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// A stand-in player of that name in the folder: appends its name and each
// argument in brackets to record, then sleeps for the seconds given.
void standInPlayer(const testing_support::TempDir& dir, const std::string& name, const std::string& record,
                   int sleepSeconds = 0) {
    // Nothing but the shell's own commands and /bin/sleep: the PATH of a
    // case may hold no other folder.
    const std::string path =
        dir.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" >> '" + record +
                                     "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + record +
                                     "'; done\n/bin/sleep " + std::to_string(sleepSeconds) + "\necho ended >> '" +
                                     record + "'\n");
    ::chmod(path.c_str(), 0755);
}

TEST(SoundPlayer, PlaysTheFileWithTheFirstPlayerOnThePathAsOneArgument) {
    struct Case {
        const char* what;
        std::vector<std::string> players;  // stand-ins on PATH
        bool fileExists;
        bool started;
        const char* calledAs;  // the stand-in that ran
    };
    const Case cases[] = {
        {"PipeWire's player first", {"aplay", "paplay", "pw-play"}, true, true, "pw-play"},
        {"PulseAudio's before ALSA's", {"aplay", "paplay"}, true, true, "paplay"},
        {"ALSA's alone", {"aplay"}, true, true, "aplay"},
        {"no player", {}, true, false, ""},
        {"a missing file", {"paplay"}, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        const std::string record = dir.file("record.txt");
        for (const std::string& name : c.players) standInPlayer(dir, name, record);
        dir.write("bin/.keep", "");
        users_test::ScopedEnv env;
        // Only the stand-ins and the shell's tools: no player of the machine.
        env.set("PATH", dir.path() + "/bin:/nonexistent");
        // A name with a blank and a quote stays one argument.
        const std::string sound = dir.path() + "/sounds/new 'item'.wav";
        if (c.fileExists) dir.write("sounds/new 'item'.wav", "RIFF....WAVE");
        EXPECT_EQ(sound_player::play(sound, 10), c.started);
        if (!c.started) {
            QTest::qWait(200);
            EXPECT_EQ(testing_support::readFile(record), "");
            continue;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return testing_support::readFile(record).find("ended") != std::string::npos; },
                                    10000));
        EXPECT_EQ(testing_support::readFile(record), std::string(c.calledAs) + "\n[" + sound + "]\nended\n");
    }
}

TEST(SoundPlayer, StopsAPlayerThatOutlastsTheTimeOut) {
    testing_support::TempDir dir;
    const std::string record = dir.file("record.txt");
    standInPlayer(dir, "paplay", record, 3);
    users_test::ScopedEnv env;
    env.set("PATH", dir.path() + "/bin:/nonexistent");
    const std::string sound = dir.write("ding.wav", "RIFF....WAVE");
    ASSERT_TRUE(sound_player::play(sound, 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testing_support::readFile(record).empty(); }, 5000));
    // Killed after a second, before it came to its last line (at three).
    QTest::qWait(4500);
    EXPECT_EQ(testing_support::readFile(record), "paplay\n[" + sound + "]\n");
}

// The program's own sounds: 300 and 301 name files among the program's
// resources, which are short PCM waves a player of the desktop plays.
TEST(SoundPlayer, TheBuiltInSoundsAreShortWavesAmongTheProgramsResources) {
    const std::string resources = testing_support::sourceDir() + "/Resources/";
    struct Case {
        int32_t id;
        std::string dir;
        std::string expected;
    };
    const Case cases[] = {
        {300, resources, resources + "Sounds/error.wav"},
        {301, resources, resources + "Sounds/newItem.wav"},
        // Without its slash, the folder is still a folder.
        {301, testing_support::sourceDir() + "/Resources", resources + "Sounds/newItem.wav"},
        {302, resources, ""},
        {0, resources, ""},
        {-1, resources, ""},
        {300, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " in " + c.dir);
        const std::string path = sound_player::builtInSound(c.id, c.dir);
        EXPECT_EQ(path, c.expected);
        if (path.empty()) continue;
        const std::string wave = testing_support::readFile(path);
        ASSERT_GT(wave.size(), 44u);
        auto u16 = [&](size_t at) { return uint32_t(uint8_t(wave[at])) | uint32_t(uint8_t(wave[at + 1])) << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        EXPECT_EQ(wave.substr(0, 4), "RIFF");
        EXPECT_EQ(u32(4), wave.size() - 8);
        EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u16(20), 1u) << "PCM";
        const uint32_t rate = u32(24), bytesPerSecond = u32(28);
        EXPECT_EQ(bytesPerSecond, rate * u16(32));
        EXPECT_EQ(wave.substr(36, 4), "data");
        EXPECT_EQ(u32(40), wave.size() - 44);
        // A chime, not a tune: audible, and over in well under a second.
        const double seconds = double(u32(40)) / bytesPerSecond;
        EXPECT_GT(seconds, 0.1);
        EXPECT_LT(seconds, 1.0);
    }
}

}  // namespace
