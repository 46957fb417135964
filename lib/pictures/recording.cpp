// snapshot and record_video: the session's pictures into files.
#include "file_errors.h"
#include "gas-solver/pictures.h"
#include "offscreen.h"
#include "png_file.h"
#include "video.h"

#include <memory>

namespace gas {

void snapshot(Offscreen& offscreen, const Session& session, const char* path) {
    const Picture picture = offscreen.picture(view_of(session), "snapshot");
    AtomicFile file;
    if (!write_png(path, picture, file)) throw_file_error(path, file.error, file.error_number);
}

void record_video(Offscreen& offscreen, Session& session, long long frames, const char* path) {
    expect_picture_size(view_of(session), "video");
    const ViewerSettings& s = session.settings();
    auto video = std::make_unique<Video>();
    // attention: the messages hold FILE and ffmpeg's last words, both from outside: shown escaped
    if (!video_begin(*video, path, s.window_width, s.window_height))
        throw Error(video->kind, shown(video->error), video->file.error_number, path);
    for (long long n = 0; n < frames; ++n) {
        session.run_frame();
        Picture picture;
        try {
            picture = offscreen.picture(view_of(session), "video");
        } catch (...) {
            video_abandon(*video);
            throw;
        }
        if (!video_add(*video, picture)) break; // ffmpeg has stopped: its status says why
    }
    if (!video_finish(*video))
        throw Error(video->kind, shown(video->error), video->file.error_number, path);
}

} // namespace gas
