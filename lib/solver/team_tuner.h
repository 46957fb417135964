// The default thread count's team: how many of a simulation's threads share its frames, chosen
// from the time the frames take. With a team on every free core, every loop waits for its
// slowest thread, and on a busy machine that is the one another program has preempted: there a
// smaller team is faster. Which size is best depends on the grid and the load (beside a busy
// process on nearly every core: one or two threads at 512 x 512, ten or more at 1024 x 1024),
// so it is measured.
#pragma once

#include <vector>

class TeamTuner {
  public:
    // For a pool of `threads`; it starts with all of them, the first size of its scan.
    explicit TeamTuner(int threads);
    int team() const noexcept { return size(current_); }
    // The sizes it may take, from 1 up.
    const std::vector<int>& sizes() const noexcept { return sizes_; }
    // Takes the time of the frame just done; returns the team size for the next.
    int next_team(double frame_seconds) noexcept;

  private:
    // Frames a size is measured over, their median taken: on a try, and on a scan, which has to
    // tell all sizes apart in one go.
    static constexpr int EPOCH_FRAMES = 5;
    static constexpr int SCAN_FRAMES = 9;
    static constexpr int LONGEST_WAIT = 32;   // epochs between tries while nothing changes
    static constexpr int AFTER_SCAN_WAIT = 8; // epochs before the first try after a scan

    int size(int index) const noexcept { return sizes_[std::size_t(index)]; }
    bool plainly_slower(double frame_seconds) noexcept;
    static bool better(int candidate, double median, int than, double than_median) noexcept;
    void scanned(double median) noexcept;
    void start_try() noexcept;
    void tried(bool faster, double median) noexcept;
    void measured(double median) noexcept;

    std::vector<int> sizes_; // the team sizes measured, from 1 to the pool's count
    int current_;            // index into sizes_ of the team in use
    double current_median_ = 0;
    // The first frames scan: measure every size, from the largest down, and take the fastest;
    // then a try measures one size near the current one now and then.
    int scanning_;                 // index of the size being scanned, -1 once the scan is done
    std::vector<double> scanned_; // the scan's median of each size
    double best_median_ = 0;      // the scan's fastest so far
    int trial_ = -1;     // index of the size on trial, -1 for none
    int direction_ = -1; // of the next try: -1 smaller, +1 larger
    int distance_ = 1;   // of the next try, in sizes
    int failures_ = 0;   // tries failed since the last that did not
    int wait_ = 1;       // epochs between tries now
    int epochs_to_try_ = 1;
    int changed_ = 0; // epochs in a row half off the current median (its last value)
    double epoch_[SCAN_FRAMES] = {};
    int frames_ = 0;
    int slow_frames_ = 0; // frames of the size under measurement half as slow again as the best
};
