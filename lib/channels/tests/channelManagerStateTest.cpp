/*
 * Drives a ChannelManager through its run states and checks what each move reports to listeners,
 * then checks the blackout arithmetic that tells when updates may run again. Cases work on a
 * TestProfile, whose recorder receives the manager's info and error events, so a check that
 * compares messages clears the recorder just before the step it measures. The moves are made with
 * setState, except where suspend, resume, start or stop is itself the subject. The blackout cases
 * replace the clock and pin the time zone, so their results don't depend on when or where they
 * run.
 */
#include "channels/exception.h"
#include "channelObjectsTestSupport.h"
#include "testing/logCapture.h"
#include "testing/scopedTimeZone.h"

#include <gtest/gtest.h>

using namespace channels;
using channels_test::TestProfile;
using M = ChannelManager;

namespace {

// Puts the manager into a state along listed transitions.
void reach(ChannelManager& manager, int32_t state) {
    // A new manager is already INACTIVE, so that state, like any other not named here, gets an
    // empty path. The paths use just those moves that the table below lists without an error.
    const std::vector<int32_t> path = state == M::SUSPENDING ? std::vector<int32_t>{M::STARTING, M::ACTIVE, M::SUSPENDING}
                                     : state == M::SUSPENDED  ? std::vector<int32_t>{M::STARTING, M::SUSPENDED}
                                     : state == M::STOPPING   ? std::vector<int32_t>{M::STARTING, M::ACTIVE, M::STOPPING}
                                     : state == M::ACTIVE     ? std::vector<int32_t>{M::STARTING, M::ACTIVE}
                                     : state == M::STARTING   ? std::vector<int32_t>{M::STARTING}
                                                              : std::vector<int32_t>{};
    for (int32_t step : path) manager.setState(step);
}

}  // namespace

TEST(ChannelManagerState, TransitionsAndTheirMessages) {
    struct Case {
        int32_t from;
        int32_t to;
        const char* info;   // "" for none
        const char* error;  // "" for none
    } cases[] = {
        {M::INACTIVE, M::STARTING, "", ""},
        {M::STARTING, M::ACTIVE, "", ""},
        {M::STARTING, M::SUSPENDED, "Channel updates have been suspended.", ""},
        {M::ACTIVE, M::STOPPING, "", ""},
        {M::ACTIVE, M::SUSPENDING, "Suspending channel updates...", ""},
        {M::STOPPING, M::INACTIVE, "", ""},
        {M::SUSPENDING, M::SUSPENDED, "Channel updates have been suspended.", ""},
        {M::SUSPENDED, M::ACTIVE, "Channel updates have been resumed.", ""},
        {M::SUSPENDED, M::STOPPING, "", ""},
        {M::SUSPENDING, M::ACTIVE, "Channel updates have been resumed.", ""},
        {M::SUSPENDING, M::STOPPING, "", "Invalid ChannelManager state transition: SUSPENDING => STOPPING"},
        {M::INACTIVE, M::ACTIVE, "", "Invalid ChannelManager state transition: INACTIVE => ACTIVE"},
        {M::ACTIVE, 9, "", "Invalid ChannelManager state transition: ACTIVE => 9"},
    };
    for (const Case& c : cases) {
        TestProfile profile;
        reach(*profile.manager, c.from);
        ASSERT_EQ(profile.manager->getState(), c.from);
        // Getting to the start state can itself send messages: the path to SUSPENDED ends with the
        // suspended text. They are dropped here so that the lists hold what the one measured step
        // sends.
        profile.recorder.infos.clear();
        profile.recorder.errors.clear();
        profile.manager->setState(c.to);
        EXPECT_EQ(profile.manager->getState(), c.to) << c.from << "=>" << c.to;  // applied even when not listed
        // An empty text starts with its terminating null, so the condition picks the empty list
        // and the check then demands that no message arrived.
        EXPECT_EQ(profile.recorder.infos, *c.info ? std::vector<std::string>{c.info} : std::vector<std::string>{})
            << c.from << "=>" << c.to;
        EXPECT_EQ(profile.recorder.errors, *c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{})
            << c.from << "=>" << c.to;
        // Walks the manager round to ACTIVE from wherever the case ended, so that the profile's
        // destructor stops it from a running state. Unlisted moves are applied too, so this works
        // even after the case that ends in state 9. The errors such moves report are no longer
        // looked at.
        profile.manager->setState(M::STOPPING);
        profile.manager->setState(M::INACTIVE);
        profile.manager->setState(M::STARTING);
        profile.manager->setState(M::ACTIVE);
    }
}

TEST(ChannelManagerState, SameStateDoesNothing) {
    TestProfile profile;
    reach(*profile.manager, M::ACTIVE);
    testing_support::LogCapture log("ChannelManager");
    // kinds gets an entry for each event whatever its type, so an empty list here rules out more
    // than errors and infos would.
    profile.recorder.kinds.clear();
    profile.manager->setState(M::ACTIVE);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(profile.recorder.kinds.empty());
}

TEST(ChannelManagerState, SuspendAndResume) {
    TestProfile profile;
    EXPECT_THROW(profile.manager->suspend(1, false), Exception);  // INACTIVE
    reach(*profile.manager, M::ACTIVE);
    EXPECT_TRUE(profile.manager->suspend(1, false));
    EXPECT_EQ(profile.manager->getState(), M::SUSPENDED);
    EXPECT_TRUE(profile.manager->suspend(1, false));  // already suspended
    profile.manager->resume();
    EXPECT_EQ(profile.manager->getState(), M::ACTIVE);
    profile.manager->resume();  // nothing while ACTIVE
    EXPECT_EQ(profile.manager->getState(), M::ACTIVE);
    // Sets the halfway state by hand, because suspend above had already reached SUSPENDED when it
    // returned. resume must work from here too and report it once; the list is cleared after this
    // move because the move sends a message of its own.
    profile.manager->setState(M::SUSPENDING);
    profile.recorder.infos.clear();
    profile.manager->resume();
    EXPECT_EQ(profile.manager->getState(), M::ACTIVE);
    EXPECT_EQ(profile.recorder.infos, std::vector<std::string>{"Channel updates have been resumed."});
    profile.manager->setState(M::STOPPING);
    EXPECT_THROW(profile.manager->suspend(1, false), Exception);
}

TEST(ChannelManagerState, StartClampsAndStopOfANeverStartedManagerDoesNothing) {
    TestProfile profile;
    bool cleanly = false;
    profile.manager->stop(1, &cleanly);
    EXPECT_FALSE(cleanly);  // not written
    EXPECT_EQ(profile.manager->getState(), M::INACTIVE);
    // Agent counts 0 and 8 both come out as 1. A concurrency of 5 is kept, while 0 and 25 both
    // turn into 10.
    struct Case {
        int agents;
        int concurrency;
        const char* line;
    } cases[] = {{0, 0, "#=1 ; concurrency=10"}, {8, 5, "#=1 ; concurrency=5"}, {1, 25, "#=1 ; concurrency=10"}};
    // All cases start the same manager, so the later ones call start on a manager already started.
    // The configuration line must be logged on those calls as well.
    for (const Case& c : cases) {
        testing_support::LogCapture log("ChannelManager");
        const int32_t before = profile.manager->getState();
        profile.manager->start(c.agents, c.concurrency, false);
        EXPECT_NE(log.text().find(std::string("Configuring ChannelUpdateAgents: ") + c.line), std::string::npos);
        // The scheduler thread moves the manager on to ACTIVE on its own time; a second start must not take
        // it back to STARTING or anywhere else.
        const int32_t state = profile.manager->getState();
        if (before == M::ACTIVE)
            EXPECT_EQ(state, M::ACTIVE);
        else
            EXPECT_TRUE(state == M::STARTING || state == M::ACTIVE) << state;
    }
    EXPECT_EQ(channelManagerStateName(M::SUSPENDING), "SUSPENDING");
}

TEST(ChannelManagerBlackout, ResumeTimes) {
    // With local time equal to UTC, the time of day the manager sees is exactly the value of at.
    testing_support::ScopedTimeZone utc("UTC");
    // Periods count seconds from midnight, and periods that touch act as one, across midnight too:
    // at 23:00, with 22:00-24:00 and 00:00-06:00, the resume time is 21600. An end of 0 stands for
    // the coming midnight. If the periods cover the whole day there is no end and the result is
    // -1. Outside a blackout the argument keeps the caller's 777.
    struct Case {
        std::vector<std::pair<int, int>> periods;
        int64_t at;  // seconds into 1970-01-02
        bool inBlackout;
        int32_t resume;
    } cases[] = {
        {{{22 * 3600, 86400}, {0, 6 * 3600}}, 23 * 3600, true, 6 * 3600},
        {{{2 * 3600, 3 * 3600}, {3 * 3600, 4 * 3600}}, 2 * 3600 + 60, true, 4 * 3600},
        {{{0, 86400}}, 12 * 3600, true, -1},
        {{{22 * 3600, 0}, {0, 22 * 3600}}, 5 * 3600, true, -1},
        {{{22 * 3600, 86400}, {0, 6 * 3600}}, 12 * 3600, false, 777},
        {{}, 12 * 3600, false, 777},
    };
    for (const Case& c : cases) {
        TestProfile profile;
        tools::TimeIntervals periods{tools::TimeIntervals::Empty{}};
        for (auto [start, end] : c.periods) periods.addInterval(start, end);
        profile.manager->setBlackoutPeriodsAndDelays(periods, 0, 0);
        setClockForTesting([&] { return 86400 + c.at; });
        int32_t resume = 777;
        EXPECT_EQ(profile.manager->isInBlackoutPeriod(resume), c.inBlackout) << c.at;
        EXPECT_EQ(resume, c.resume) << c.at;
        // With this switch on the end of the blackout is not worked out: inside one the result is
        // -1, even where 21600 was found a moment ago, and outside the argument is still left
        // alone.
        profile.debug.setBool("Debug", "DisableChannelBlackoutResumeCalculation", true);
        resume = 777;
        profile.manager->isInBlackoutPeriod(resume);
        EXPECT_EQ(resume, c.inBlackout ? -1 : 777);
        // The clock function refers to this test's table, so it must be taken out before the table
        // goes.
        setClockForTesting(nullptr);
    }
}
