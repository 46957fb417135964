// The window's pace: the frames follow the display's synced swaps where the GL syncs them, and a
// clock of their own where nothing does.
#pragma once

#include <X11/Xlib.h>

#include <chrono>

// Asks the current GLX context's drawable for a swap interval of 1 (GLX_EXT_swap_control or
// GLX_MESA_swap_control); true when the GL then says its swaps wait for the display.
bool sync_swaps_to_display();

// Frames at most `rate` a second: frame_due() waits until the next one is due, but returns
// false at once when input arrives first, so that it is handled meanwhile.
class FramePace {
  public:
    FramePace(Display* display, int rate);
    bool frame_due();

  private:
    using Clock = std::chrono::steady_clock;
    Display* display_;
    Clock::duration period_;
    Clock::time_point next_; // when the next frame is due
};
