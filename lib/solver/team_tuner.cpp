#include "team_tuner.h"

#include <algorithm>
#include <cmath>

// Team sizes of about two thirds of the one above, from the pool's count down to 1: 14, 9, 6,
// 4, 2, 1 for 14.
TeamTuner::TeamTuner(int threads) {
    for (int team = threads; team > 1; team = team * 2 / 3) sizes_.push_back(team);
    sizes_.push_back(1);
    std::reverse(sizes_.begin(), sizes_.end());
    scanned_.resize(sizes_.size());
    current_ = scanning_ = int(sizes_.size()) - 1;
}

// True when a frame of the size under measurement took twice as long as the best known, or the
// second frame to take half as long again: no need to see the whole epoch.
bool TeamTuner::plainly_slower(double frame_seconds) noexcept {
    const double best = scanning_ >= 0 ? best_median_ : current_median_;
    if (best <= 0 || frame_seconds <= 1.5 * best) return false;
    return frame_seconds > 2 * best || ++slow_frames_ == 2;
}

// A smaller team is better at the same speed: it leaves cores to other programs, and where the
// difference is noise, the smaller one is the safer choice on a busy machine.
bool TeamTuner::better(int candidate, double median, int than, double than_median) noexcept {
    return median < (candidate < than ? 1.05 : 0.95) * than_median;
}

// attention: a size cut short by plainly_slower gets the frame that ended it, which is more than
// 5 % slower than the best, so it is never taken.
void TeamTuner::scanned(double median) noexcept {
    scanned_[std::size_t(scanning_)] = median;
    if (best_median_ <= 0 || median < best_median_) best_median_ = median;
    frames_ = slow_frames_ = 0;
    if (--scanning_ >= 0) return;
    // The smallest team within 5 % of the fastest.
    current_ = 0;
    while (!(scanned_[std::size_t(current_)] <= 1.05 * best_median_)) ++current_;
    current_median_ = scanned_[std::size_t(current_)];
    // Every size was just measured: the first try can wait.
    wait_ = epochs_to_try_ = AFTER_SCAN_WAIT;
    distance_ = 1;
    failures_ = changed_ = 0;
}

// Puts on trial the size `distance_` away in `direction_`, or the other way at an end.
void TeamTuner::start_try() noexcept {
    const int last = int(sizes_.size()) - 1;
    if (current_ + direction_ < 0 || current_ + direction_ > last) direction_ = -direction_;
    trial_ = std::clamp(current_ + direction_ * distance_, 0, last);
    if (trial_ == current_) trial_ = -1; // a pool of one thread
    frames_ = slow_frames_ = 0;
}

void TeamTuner::tried(bool faster, double median) noexcept {
    frames_ = slow_frames_ = 0;
    if (faster) {
        current_ = trial_;
        current_median_ = median;
        distance_ = wait_ = 1;
        failures_ = 0;
        start_try(); // on in the same direction at once
        return;
    }
    trial_ = -1;
    direction_ = -direction_;
    // Both ways failed: wait longer, and look further next time, in turn up to the far end, so
    // that a better size past a worse one is found too.
    if (++failures_ % 2 == 0) {
        wait_ = std::min(2 * wait_, LONGEST_WAIT);
        distance_ = distance_ % (int(sizes_.size()) - 1) + 1;
    }
    epochs_to_try_ = wait_;
}

void TeamTuner::measured(double median) noexcept {
    // Three epochs in a row half off the last: the machine changed, so the tries start again
    // at once, next door. (A whole scan again costs more on a busy machine, whose frame times
    // swing by half, than it finds: measured at 512 x 512 beside 14 busy processes.)
    changed_ = std::abs(median - current_median_) > 0.5 * current_median_ ? changed_ + 1 : 0;
    if (changed_ == 3) {
        wait_ = epochs_to_try_ = distance_ = 1;
        failures_ = changed_ = 0;
    }
    if (changed_ == 0) current_median_ = median;
    if (--epochs_to_try_ <= 0) start_try();
}

int TeamTuner::next_team(double frame_seconds) noexcept {
    epoch_[frames_++] = frame_seconds;
    const bool measuring_other = scanning_ >= 0 || trial_ >= 0;
    if (measuring_other && plainly_slower(frame_seconds)) {
        if (scanning_ >= 0) {
            scanned(frame_seconds);
        } else {
            tried(false, 0);
        }
    } else if (frames_ == (scanning_ >= 0 ? SCAN_FRAMES : EPOCH_FRAMES)) {
        std::nth_element(epoch_, epoch_ + frames_ / 2, epoch_ + frames_);
        const double median = epoch_[frames_ / 2];
        frames_ = 0;
        if (scanning_ >= 0) {
            scanned(median);
        } else if (trial_ >= 0) {
            tried(better(trial_, median, current_, current_median_), median);
        } else {
            measured(median);
        }
    }
    return size(scanning_ >= 0 ? scanning_ : trial_ >= 0 ? trial_ : current_);
}
