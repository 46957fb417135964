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
// `length` frames are in, PLAINLY_SLOWER when the frame is over twice `cut`, -1 when the median
// of the last CUT_FRAMES is over `cut` (which a size's first frames may flatter, never the
// reverse; 0 for no cut), 0 while none of these.
double TeamTuner::measure(double frame_seconds, int length, double cut) noexcept {
    measured_[measured_count_++] = frame_seconds;
    if (measured_count_ == length) {
        measured_count_ = 0;
        return median_of(measured_ + length - JUDGED_FRAMES, JUDGED_FRAMES);
    }
    if (cut <= 0) return 0;
    // On a quiet machine one thread is many times slower than the whole pool (9 times at 512 x
    // 512 on 14): a frame that plainly slow ends the size at once.
    bool slower = frame_seconds > 2 * cut;
    if (!slower && measured_count_ >= CUT_FRAMES) {
        double frames[CUT_FRAMES];
        std::copy(measured_ + measured_count_ - CUT_FRAMES, measured_ + measured_count_, frames);
        slower = median_of(frames, CUT_FRAMES) > cut;
    }
    if (!slower) return 0;
    measured_count_ = 0;
    return frame_seconds > 2 * cut ? PLAINLY_SLOWER : -1;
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
    int fastest = 0;
    while (scanned_[std::size_t(fastest)] != fastest_) ++fastest;
    if (!rescanning_ || fastest == current_) return settle(fastest, fastest_);
    trial_ = fastest;
    trial_median_ = fastest_;
    confirming_ = true;
    running_ = current_;
}

// Takes the size at `index`, whose median is `median`, after a scan: tries start anew.
void TeamTuner::settle(int index, double median) noexcept {
    current_ = running_ = index;
    current_median_ = median;
    trial_ = -1;
    rescanning_ = false;
    distance_ = 1;
    failures_ = 0;
    wait_ = epochs_to_try_ = AFTER_SCAN_WAIT;
}

// The current size has turned slower: it and every smaller one are scanned again, from it down,
// and the fastest, if not the current one, must also beat the current one run again after them.
// The larger ones are left to the tries, which judge a team that has just grown strictly.
void TeamTuner::rescan() noexcept {
    std::fill(scanned_.begin() + current_ + 1, scanned_.end(), -1.0);
    scanning_ = running_ = current_;
    fastest_ = 0;
    measured_count_ = changed_ = 0;
    rescanning_ = true;
    direction_ = 1;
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
    // A size the scan found plainly slower fails its try without a frame: on a quiet machine
    // its frame is a stall (one thread at 1024 x 1024: 24 ms, past a display's frame). Until the
    // machine changes, that is, when the current size turns slower and the scan runs again.
    if (trial_ >= 0 && scanned_[std::size_t(trial_)] == PLAINLY_SLOWER) tried(false, 0);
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
    if (rescanning_) return faster ? settle(trial_, trial_median_) : settle(current_, median);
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
    // Three epochs in a row a quarter off the last: the machine changed. Slower, and every smaller
    // size is measured again: a scan fooled by a team's first frames, or other programs that
    // started, can leave the current size on a plateau where each neighbour is no faster but one
    // further down is (beside 14 busy processes at 512 x 512: 14 threads 12 ms a frame, 9 11 ms,
    // one thread 5 ms). Faster, and the tries start again at once, next door and first up.
    changed_ = current_median_ > 0 && std::abs(median - current_median_) > 0.25 * current_median_
                   ? changed_ + 1
                   : 0;
    if (changed_ == 3 && median > current_median_) return rescan();
    if (changed_ == 3) {
        wait_ = epochs_to_try_ = distance_ = 1;
        failures_ = changed_ = 0;
        direction_ = 1;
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
