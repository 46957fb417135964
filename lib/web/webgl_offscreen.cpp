// Offscreen pictures where the platform has WebGL 2 rather than EGL (the browser's build).
#include "offscreen.h"

#include <string>

namespace gas {

struct Offscreen::Context {};

Offscreen::Offscreen() : context_(std::make_unique<Context>()) {}
Offscreen::~Offscreen() = default;

Picture Offscreen::picture(const View& view, const char* what) {
    expect_picture_size(view, what);
    throw Error(Error::Kind::external, std::string(what) + " needs WebGL 2, which this build does not draw with yet");
}

} // namespace gas
