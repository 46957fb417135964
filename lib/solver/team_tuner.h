// The default thread count's team: how many of a simulation's threads share its frames, chosen
// from the time the frames take. With a team on every free core, every loop waits for its
// slowest thread, and on a busy machine that is the one another program has preempted: there a
// smaller team is faster. Which size is best depends on the grid and the load (beside a busy
// process on nearly every core: one or two threads at 512 x 512, ten or more at 1024 x 1024),
// so it is measured: every size in the first frames, from the whole pool down, now and then
// another size (not one the scan found plainly slower, whose frame is a stall), and every
// smaller size again when the current one turns slower.
//
// attention: a team is judged only on its later frames. Threads that have slept (out of the
// team, or between frames) get the processor first when they wake on a busy machine, so a larger
// team's first 20 or so frames are faster than the ones after (at 512 x 512 beside 14 busy
// processes, 14 threads: about 8 ms a frame at first, 17 ms from the 20th frame on). A pool
// just started can run ahead for 100 frames, past what a scan judges: then the scan again.
#pragma once

#include <vector>

class TeamTuner {
  public:
    // For a pool of `threads`; it starts with all of them, the first size of its scan.
    explicit TeamTuner(int threads);
    // The team of the frame under way.
    int team() const noexcept { return size(running_); }
    // The sizes it may take, from 1 up.
    const std::vector<int>& sizes() const noexcept { return sizes_; }
    // Takes the time of the frame just done; returns the team size for the next.
    int next_team(double frame_seconds) noexcept;

  private:
    // A size in the scan or on trial runs for TRY_FRAMES frames and is judged on the median of
    // the last JUDGED_FRAMES; it stops early once the median of its last CUT_FRAMES, or a single
    // frame by twice as much, is plainly slower than the best known. A trial that wins, and the
    // fastest of a scan again, are checked against the current size run again for
    // CONFIRM_FRAMES. The current size is measured in epochs of EPOCH_FRAMES frames.
    static constexpr int TRY_FRAMES = 30;
    static constexpr int CONFIRM_FRAMES = 20;
    static constexpr int JUDGED_FRAMES = 10;
    static constexpr int CUT_FRAMES = 3;
    static constexpr int EPOCH_FRAMES = 10;
    static constexpr int AFTER_SCAN_WAIT = 4; // epochs before the first try
    static constexpr int LONGEST_WAIT = 32;   // epochs between tries while nothing changes

    int size(int index) const noexcept { return sizes_[std::size_t(index)]; }
    double measure(double frame_seconds, int length, double cut) noexcept;
    void scan_frame(double frame_seconds) noexcept;
    static bool better(int candidate, double median, int than, double than_median) noexcept;
    void start_try() noexcept;
    void try_frame(double frame_seconds) noexcept;
    void confirm_frame(double frame_seconds) noexcept;
    void tried(bool faster, double median) noexcept;
    void settle(int index, double median) noexcept;
    void rescan() noexcept;
    void epoch_frame(double frame_seconds) noexcept;

    std::vector<int> sizes_; // the team sizes measured, from 1 to the pool's count
    int running_;            // index into sizes_ of the team of the frame under way
    int current_;            // index into sizes_ of the team chosen
    double current_median_ = 0;
    // The first frames scan: each size in turn from the largest down, then the fastest. A scan
    // again, once the current size turns slower, runs from it down.
    int scanning_;                // index of the size being scanned, -1 once the scan is done
    // Each size's median in the last scan; -1 for one stopped early, PLAINLY_SLOWER for one
    // stopped on a single frame over twice the fastest's, which is not tried. A scan again marks
    // each size it reaches anew, and the larger ones -1.
    std::vector<double> scanned_;
    static constexpr double PLAINLY_SLOWER = -2; // measure()'s value for such a frame
    double fastest_ = 0;          // the scan's fastest median so far
    int trial_ = -1; // index of the size on trial, -1 for none
    double trial_median_ = 0; // of a trial that beat the current size, while that is measured again
    bool confirming_ = false;
    bool rescanning_ = false; // a scan again, whose fastest must beat the current size again
    double measured_[TRY_FRAMES] = {}; // the frames of the size in the scan or on trial
    int measured_count_ = 0;
    int direction_ = -1;  // of the next try: -1 smaller, +1 larger
    int distance_ = 1;    // of the next try, in sizes
    int failures_ = 0;    // tries failed since the last that did not
    int wait_ = 1;        // epochs between tries now
    int epochs_to_try_ = 1;
    int changed_ = 0; // epochs in a row a quarter off the current median (its last value)
    double epoch_[EPOCH_FRAMES] = {};
    int epoch_count_ = 0;
};
