// The default thread count's team tuner, fed frame times of laws that stand for a quiet machine,
// a busy one and one that changes: the team it takes, and what its trials cost.
#include "team_tuner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The team the tuner takes most often in the second half of `frames` frames, each of which takes
// time(team, frame).
template <typename FrameTime> int settled_team(TeamTuner& tuner, int frames, FrameTime time) {
    std::vector<int> frames_on(15);
    int team = tuner.team();
    for (int frame = 0; frame < frames; ++frame) {
        team = tuner.next_team(time(team, frame));
        if (frame >= frames / 2) ++frames_on[std::size_t(team)];
    }
    return int(std::max_element(frames_on.begin(), frames_on.end()) - frames_on.begin());
}

// Frame times of a quiet machine (the more threads the faster), of one whose cores other programs
// keep busy (a larger team waits for its preempted threads), and one where the best team lies
// past a worse one: the tuner settles on the fastest, the smallest where they are within noise
// of each other, and follows the machine when it changes. On a busy machine where threads that
// woke run first for a while, a larger team's first 20 frames take half their later time: the
// tuner must judge it on the later ones. A pool just started can run ahead longer than a scan
// judges, here 50 frames, on a machine where the team it then takes has worse sizes next to it
// and one thread is the fastest: the tuner must leave it soon after its frames show their time.
TEST(TeamTuner, SettlesOnTheFastestTeamAndFollowsTheLoad) {
    const auto quiet = [](int team, int) { return 0.01 / team + 0.0005; };
    const auto busy = [](int team, int) { return 0.002 + 0.001 * team; };
    const auto past_a_worse = [](int team, int) {
        return team == 2 ? 0.001 : team == 14 ? 0.002 : 0.003;
    };
    const auto level = [](int team, int) { return team >= 9 ? 0.001 : 0.002; };
    const auto waking = [previous = 0, woken = 0, frames_since = 0](int team, int) mutable {
        if (team > previous) woken = team, frames_since = 0; // threads that slept joined
        if (team < woken) woken = 0;
        previous = team;
        const double later = 0.003 * (1 + 0.1 * (team - 1));
        return woken > 1 && frames_since++ < 20 ? 0.5 * later : later;
    };
    TeamTuner tuner(14);
    EXPECT_EQ(tuner.team(), 14);
    EXPECT_EQ(settled_team(tuner, 400, quiet), 14);
    EXPECT_EQ(settled_team(tuner, 400, busy), 1);
    EXPECT_EQ(settled_team(tuner, 600, quiet), 14);
    EXPECT_EQ(settled_team(tuner, 3000, past_a_worse), 2);
    TeamTuner fresh(14);
    EXPECT_EQ(settled_team(fresh, 400, level), 9) << "9 and 14 are as fast: the smaller";
    TeamTuner woken(14);
    EXPECT_EQ(settled_team(woken, 1000, waking), 1) << "larger teams only look faster at first";
    const auto started = [](int team, int frame) {
        if (team > 1 && frame < 50) return 0.003;
        return team == 1 ? 0.005 : team == 2 ? 0.007 : team == 4 ? 0.009 : team == 14 ? 0.01 : 0.011;
    };
    TeamTuner just_started(14);
    EXPECT_EQ(settled_team(just_started, 600, started), 1) << "the whole pool ran ahead at first";
}

// A quiet machine whose speed halves and comes back in stretches of 50 to 300 frames, as when the
// host of a virtual machine is busy: a team tried in a fast stretch must not win over the
// current one measured in a slow stretch just before. (A tuner that compares the two without
// measuring the current team again after the try stays on the fastest team 86 to 88 % of the
// time here.)
TEST(TeamTuner, AChangeOfSpeedDuringATryDoesNotMoveTheTeam) {
    const auto quiet = [](int team) { return 0.01 / team + 0.0005; };
    unsigned random = 1;
    int stretch_left = 0;
    bool slow = false;
    TeamTuner tuner(14);
    int team = tuner.team(), on_fastest = 0;
    const int frames = 20000, judged_from = 400;
    for (int frame = 0; frame < frames; ++frame) {
        if (stretch_left-- <= 0) {
            random = random * 1664525u + 1013904223u;
            slow = !slow;
            stretch_left = 50 + int((random >> 8) % 250);
        }
        team = tuner.next_team(quiet(team) * (slow ? 2 : 1));
        if (frame >= judged_from && team == 14) ++on_fastest;
    }
    EXPECT_GE(on_fastest, 0.9 * (frames - judged_from));
}

} // namespace
