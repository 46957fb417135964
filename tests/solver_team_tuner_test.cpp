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

// One frame in five preempted, 1.9 times as long on any team: slower than the best known, but
// not twice as slow, so no single frame ends a size, and the fastest team (9, a smaller one
// ahead of the whole pool) is taken.
TEST(TeamTuner, APreemptedFrameUnderTwiceTheBestDoesNotEndASize) {
    const auto preempted = [](int team, int frame) {
        const double ms = team == 9 ? 0.95 : team == 14 ? 1.0 : 2.0;
        return 1e-3 * ms * (frame % 5 == 4 ? 1.9 : 1.0);
    };
    TeamTuner tuner(14);
    EXPECT_EQ(settled_team(tuner, 600, preempted), 9);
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

// The team of each of `frames` frames, frame f taking time(team, f) on its team.
template <typename FrameTime> std::vector<int> teams_of(TeamTuner& tuner, int frames, FrameTime time) {
    std::vector<int> teams;
    for (int team = tuner.team(); int(teams.size()) < frames;) {
        teams.push_back(team);
        team = tuner.next_team(time(team, int(teams.size()) - 1));
    }
    return teams;
}

// The frames in [first, last) that ran on a team other than `team`.
int frames_off(const std::vector<int>& teams, int team, int first, int last) {
    return int(std::count_if(teams.begin() + first, teams.begin() + last,
                             [team](int t) { return t != team; }));
}

// The longest run of frames from `first` on on one team other than `team`.
int longest_off(const std::vector<int>& teams, int team, int first) {
    int longest = 0;
    for (int f = first, run = 0; f < int(teams.size()); ++f) {
        const int t = teams[std::size_t(f)];
        run = t == team ? 0 : f > first && teams[std::size_t(f) - 1] == t ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// The times of a quiet machine in ms, 14 threads the fastest and each smaller team over twice as
// slow, and of a busy one where one thread is the fastest and every other team over twice as slow.
double steep_quiet(int team, int) {
    return 1e-3 * (team == 14 ? 1 : team == 9 ? 2.5 : team == 6 ? 4 : team == 4 ? 6 : team == 2 ? 12 : 24);
}
double steep_busy(int team, int) { return 1e-3 * (team == 1 ? 1 : 3 + team / 7.0); }

// A size over twice as slow as the best known costs one frame each time it is scanned or tried,
// not the three that its median would take: on a quiet machine one thread is many times slower
// than the whole pool (at 1024 x 1024 on 14 threads, 28 ms against 3.1). And once the scan has
// found it so, it is not tried at all, as its frame would be a stall, a frame of 60 a second
// missed: on the quiet machine no frame after the scan runs on another team. On the busy one,
// where one thread is the fastest and the scan met it last, the others are still tried.
TEST(TeamTuner, ASizeOverTwiceAsSlowCostsOneFrame) {
    struct Case {
        double (*law)(int, int);
        int best, from; // the law's fastest team, and the first frame judged (after the scan)
        bool tried;     // whether the others are tried after the scan
    };
    for (const auto& [law, best, from, tried] :
         {Case{steep_quiet, 14, 0, false}, Case{steep_busy, 1, 400, true}}) {
        TeamTuner tuner(14);
        const std::vector<int> teams = teams_of(tuner, 6000, law);
        EXPECT_EQ(longest_off(teams, best, from), 1) << "frames in a row on a team other than " << best;
        if (tried)
            EXPECT_GT(frames_off(teams, best, from, 6000), 5) << "it still tries the others";
        else
            EXPECT_EQ(frames_off(teams, best, 400, 6000), 0) << "a stall tried after the scan";
    }
}

// A quiet machine's times in ms, the whole pool the fastest, that a stretch of twice the time
// slows until the first frame from `from` on that the tuner runs on another size: a slow stretch
// that ends just as the tuner measures another size, as the host of a virtual machine makes it.
// With `only_the_pool`, the stretch slows the whole pool alone.
struct SlowUntilAnotherSize {
    int from;
    bool only_the_pool;
    bool ended = false;
    double operator()(int team, int frame) {
        const double ms = team == 14 ? 1 : team == 9 ? 1.3 : team == 6 ? 1.8 : team == 4 ? 2.6
                                                     : team == 2 ? 5 : 9.5;
        if (frame >= from && team != 14) ended = true;
        const bool slow = !ended && (frame >= from || !only_the_pool) && (team == 14 || !only_the_pool);
        return 1e-3 * ms * (slow ? 2 : 1);
    }
};

// Tries and scans again judged across a change of the machine's speed. The whole pool turns
// slower for long enough to be scanned again with every smaller size, and the machine is fast
// again once the next size's frames begin: that size looks fastest, and is taken only if it
// also beats the whole pool run again (which it does not), so it runs no longer than a scan
// measures it. And a machine slow through the first scan turns fast as a try begins: the try
// wins against the team's time of the slow stretch and loses once the team is run again; from
// then on the team's time is the one just measured, so the tries go on backing off rather
// than start again as if the machine had changed.
TEST(TeamTuner, ATryOrAScanAcrossAChangeOfSpeedIsJudgedOnTheTeamRunAgain) {
    TeamTuner rescanned(14);
    const std::vector<int> teams = teams_of(rescanned, 1500, SlowUntilAnotherSize{400, true});
    EXPECT_LE(longest_off(teams, 14, 400), 30) << "a size kept that the scan found fastest";

    TeamTuner tried(14);
    const std::vector<int> after = teams_of(tried, 2000, SlowUntilAnotherSize{100, false});
    std::vector<int> waits; // frames on the team between one try and the next
    for (int f = 100, on_team = 0; f < 2000; ++f) {
        const bool off = after[std::size_t(f)] != 14;
        if (off && on_team > 0) waits.push_back(on_team);
        on_team = off ? 0 : on_team + 1;
    }
    ASSERT_GE(waits.size(), 3u);
    for (std::size_t k = 1; k < waits.size(); ++k)
        EXPECT_GE(waits[k], waits[k - 1]) << "try " << k << ": the tries started again";
}

} // namespace
