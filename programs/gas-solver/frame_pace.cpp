/*
 * Picks how frames are paced. One part asks the current GLX drawable to swap in step with the
 * display and reports whether the GL confirms it, so a context must be current first. The other is
 * a steady-clock deadline that the caller polls, sleeping on the X connection so that input cuts
 * the wait short.
 */
#include "frame_pace.h"

#include <GL/glx.h>
#include <poll.h>

#include <cstring>

namespace {

// Whether the space-separated list `words` holds `word`.
bool lists(const char* words, const char* word) {
    const std::size_t length = std::strlen(word);
    // A match counts only between spaces or the string's ends, so GLX_EXT_swap_control is not
    // found inside GLX_EXT_swap_control_tear. A null list holds nothing.
    for (const char* at = words; at && (at = std::strstr(at, word)); at += length)
        if ((at == words || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

template <typename Function> Function gl_function(const char* name) {
    return reinterpret_cast<Function>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

} // namespace

bool sync_swaps_to_display() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return false;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (lists(extensions, "GLX_EXT_swap_control")) {
        if (auto set = gl_function<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT")) {
            set(display, drawable, 1);
            // The setter returns nothing, so the interval is read back; it stays 0 if the query
            // fills in nothing.
            unsigned int interval = 0;
            glXQueryDrawable(display, drawable, GLX_SWAP_INTERVAL_EXT, &interval);
            if (interval >= 1) return true;
        }
    }
    if (lists(extensions, "GLX_MESA_swap_control")) {
        auto set = gl_function<PFNGLXSWAPINTERVALMESAPROC>("glXSwapIntervalMESA");
        auto get = gl_function<PFNGLXGETSWAPINTERVALMESAPROC>("glXGetSwapIntervalMESA");
        if (set && set(1) == 0 && (!get || get() >= 1)) return true;
    }
    return false;
}

FramePace::FramePace(Display* display, int rate)
    : display_(display),
      period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate))),
      next_(Clock::now()) {}

bool FramePace::frame_due() {
    for (;;) {
        const Clock::time_point now = Clock::now();
        // At 60 a second, a frame 5 ms late leaves about 11.7 ms to the next; one 20 ms late
        // leaves a full 16.7 ms.
        if (now >= next_) {
            // A frame late by more than a period starts the count again rather than catch up.
            next_ = now - next_ > period_ ? now + period_ : next_ + period_;
            return true;
        }
        // Xlib may already have queued events that the socket no longer shows, so its queue is
        // checked before sleeping.
        if (XPending(display_) > 0) return false;
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next_ - now);
        const timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        // A timeout or a signal goes round again and rereads the clock.
        if (ppoll(&connection, 1, &timeout, nullptr) > 0) return false;
    }
}
