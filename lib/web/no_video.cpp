// record_video where there is no ffmpeg to encode and no thread to draw on (the browser's build).
#include "gas-solver/pictures.h"

namespace gas {

void record_video(Offscreen&, Session&, long long, const char*, const VideoOptions&) {
    throw Error(Error::Kind::argument, "videos are not available in the browser's build");
}

} // namespace gas
