#include "team_tuner.h"

#include <algorithm>
#include <cmath>

namespace {

// The median of `count` values, which it reorders (the upper of the two middle ones).
double median_of(double* values, int count) noexcept {
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

} // namespace

// Team sizes of about two thirds of the one above, from the pool's count down to 1: 14, 9, 6,
// 4, 2, 1 for 14.
TeamTuner::TeamTuner(int threads) {
    for (int team = threads; team > 1; team = team * 2 / 3) sizes_.push_back(team);
    sizes_.push_back(1);
    std::reverse(sizes_.begin(), sizes_.end());
    scanned_.resize(sizes_.size());
    current_ = running_ = scanning_ = int(sizes_.size()) - 1;
}

// Takes a frame of the size being measured. Returns the median of the last JUDGED_FRAMES once
// `length` frames are in, -1 when the median of the last CUT_FRAMES is over `cut` (which a size's
// first frames may flatter, never the reverse; 0 for no cut), 0 while neither.
double TeamTuner::measure(double frame_seconds, int length, double cut) noexcept {
    measured_[measured_count_++] = frame_seconds;
    if (measured_count_ == length) {
        measured_count_ = 0;
        return median_of(measured_ + length - JUDGED_FRAMES, JUDGED_FRAMES);
    }
    if (cut > 0 && measured_count_ >= CUT_FRAMES) {
        double frames[CUT_FRAMES];
        std::copy(measured_ + measured_count_ - CUT_FRAMES, measured_ + measured_count_, frames);
        if (median_of(frames, CUT_FRAMES) > cut) {
            measured_count_ = 0;
            return -1;
        }
    }
    return 0;
}

void TeamTuner::scan_frame(double frame_seconds) noexcept {
    // A tenth slower than the fastest: no smaller size down the scan wins by that.
    const double median = measure(frame_seconds, TRY_FRAMES, 1.1 * fastest_);
    if (median == 0) return;
    scanned_[std::size_t(scanning_)] = median;
    if (median > 0 && (fastest_ <= 0 || median < fastest_)) fastest_ = median;
    if (--scanning_ >= 0) {
        running_ = scanning_;
        return;
    }
    current_ = 0;
    while (scanned_[std::size_t(current_)] != fastest_) ++current_;
    running_ = current_;
    current_median_ = scanned_[std::size_t(current_)];
    wait_ = epochs_to_try_ = AFTER_SCAN_WAIT;
}

// A smaller team is better at the same speed: it leaves cores to other programs, and where the
// difference is noise, the smaller one is the safer choice on a busy machine.
bool TeamTuner::better(int candidate, double median, int than, double than_median) noexcept {
    return median < (candidate < than ? 1.05 : 0.95) * than_median;
}

// Puts on trial the size `distance_` away in `direction_`, or the other way at an end.
void TeamTuner::start_try() noexcept {
    const int last = int(sizes_.size()) - 1;
    if (current_ + direction_ < 0 || current_ + direction_ > last) direction_ = -direction_;
    trial_ = std::clamp(current_ + direction_ * distance_, 0, last);
    if (trial_ == current_) trial_ = -1; // a pool of one thread
    measured_count_ = 0;
    running_ = trial_ >= 0 ? trial_ : current_;
}

// A larger team that is not faster than the current one, or a smaller one a tenth slower, stops
// its try: neither would be taken. A trial that wins is not taken yet: the current size is
// measured again first.
void TeamTuner::try_frame(double frame_seconds) noexcept {
    const double cut = (trial_ > current_ ? 1.0 : 1.1) * current_median_;
    const double median = measure(frame_seconds, TRY_FRAMES, cut);
    if (median == 0) return;
    if (median < 0 || !better(trial_, median, current_, current_median_)) return tried(false, median);
    trial_median_ = median;
    confirming_ = true;
    running_ = current_;
}

// attention: the machine's own speed drifts (a virtual machine's host: twice as slow for seconds
// at a time), and a trial run in a fast stretch would beat a current size measured in a slow one.
// The trial is taken only if it also beats the current size measured right after it, judged on
// the later frames, as a team that has just grown back may run ahead at first.
void TeamTuner::confirm_frame(double frame_seconds) noexcept {
    const double median = measure(frame_seconds, CONFIRM_FRAMES, 0);
    if (median == 0) return;
    confirming_ = false;
    const bool faster = better(trial_, trial_median_, current_, median);
    if (!faster) current_median_ = median;
    tried(faster, trial_median_);
}

// Ends a try; `median` is the trial size's when it is faster.
void TeamTuner::tried(bool faster, double median) noexcept {
    epoch_count_ = 0;
    if (faster) {
        current_ = trial_;
        current_median_ = median;
        distance_ = wait_ = 1;
        failures_ = 0;
        start_try(); // on in the same direction at once
        return;
    }
    trial_ = -1;
    running_ = current_;
    direction_ = -direction_;
    // Wait twice as long after each failure; once both ways failed, look further, in turn up
    // to the far end, so that a better size past a worse one is found too.
    wait_ = std::min(2 * wait_, LONGEST_WAIT);
    if (++failures_ % 2 == 0) distance_ = distance_ % (int(sizes_.size()) - 1) + 1;
    // attention: the current size's first epoch after a try follows the trial's frames; it is
    // measured like any other, and a try waits at least for it.
    epochs_to_try_ = wait_;
}

void TeamTuner::epoch_frame(double frame_seconds) noexcept {
    epoch_[epoch_count_++] = frame_seconds;
    if (epoch_count_ < EPOCH_FRAMES) return;
    epoch_count_ = 0;
    const double median = median_of(epoch_, EPOCH_FRAMES);
    // Three epochs in a row a quarter off the last: the machine changed, so the tries start again
    // at once, next door.
    changed_ = current_median_ > 0 && std::abs(median - current_median_) > 0.25 * current_median_
                   ? changed_ + 1
                   : 0;
    if (changed_ == 3) {
        wait_ = epochs_to_try_ = distance_ = 1;
        failures_ = changed_ = 0;
    }
    if (changed_ == 0) current_median_ = median;
    if (--epochs_to_try_ <= 0) start_try();
}

int TeamTuner::next_team(double frame_seconds) noexcept {
    if (scanning_ >= 0) {
        scan_frame(frame_seconds);
    } else if (confirming_) {
        confirm_frame(frame_seconds);
    } else if (trial_ >= 0) {
        try_frame(frame_seconds);
    } else {
        epoch_frame(frame_seconds);
    }
    return size(running_);
}
