// snapshot, the size every picture checks, and what pictures.h declares for videos and long runs
// alike: the parts of the pictures that any platform's offscreen drawing shares.
#include "file_errors.h"
#include "offscreen.h"
#include "png_file.h"

#include <string>

void expect_picture_size(const gas::View& view, const char* what) {
    if (view.width < 1 || view.width > gas::MAX_PICTURE_SIDE || view.height < 1 ||
        view.height > gas::MAX_PICTURE_SIDE)
        throw gas::Error(gas::Error::Kind::argument,
                         std::string(what) + " needs a window of 1 to " +
                             std::to_string(gas::MAX_PICTURE_SIDE) +
                             " pixels a side (reshape first), not " + std::to_string(view.width) +
                             "x" + std::to_string(view.height));
}

namespace gas {

Progress::~Progress() = default;

void snapshot(Offscreen& offscreen, const Session& session, const char* path) {
    const View view = view_of(session);
    expect_picture_size(view, "snapshot");
    if (!has_png_extension(path))
        throw Error(Error::Kind::argument, shown(path) + ": a picture name ends in .png");
    const Picture picture = offscreen.picture(view, "snapshot");
    AtomicFile file;
    if (!write_png(path, picture, file)) throw_file_error(path, file.error, file.error_number);
}

std::vector<unsigned char> snapshot_png(Offscreen& offscreen, const Session& session) {
    return encode_png(offscreen.picture(view_of(session), "snapshot"));
}

} // namespace gas
