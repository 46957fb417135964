/*
 * Encodes a picture to PNG bytes in memory, then writes them through an AtomicFile, committed at
 * once or left to the caller. Encoding failures are thrown; a wrong name or a failed write returns
 * false with the reason in the AtomicFile.
 */
#include "png_file.h"

#include "memory_error.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>

namespace {

constexpr char EXTENSION[] = ".png";

} // namespace

bool has_png_extension(const char* path) {
    // Only the part after the last slash counts: "a.png/frame" has no extension.
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    return dot && strcasecmp(dot, EXTENSION) == 0; // as users write names: .png, .PNG, .Png
}

std::vector<unsigned char> encode_png(const gas::Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB;
    // The bound is what libpng itself guarantees an encoding fits in, so one pass suffices.
    std::vector<unsigned char> encoded;
    try {
        encoded.resize(PNG_IMAGE_PNG_SIZE_MAX(image));
    } catch (const std::bad_alloc&) {
        throw_memory_error("encoding the PNG picture", PNG_IMAGE_PNG_SIZE_MAX(image));
    }
    // Goes in as the buffer's capacity and comes back as the bytes written, to which the vector is
    // then cut.
    png_alloc_size_t size = encoded.size();
    // The row stride of 0 means rows packed without padding, top row first.
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, picture.rgb, 0, nullptr))
        throw gas::Error(gas::Error::Kind::external,
                         std::string("cannot encode the picture: ") + image.message);
    encoded.resize(size);
    return encoded;
}

bool write_png_uncommitted(const char* path, const gas::Picture& picture, AtomicFile& file) {
    if (!has_png_extension(path)) {
        std::snprintf(file.error, sizeof file.error, "a picture name ends in %s", EXTENSION);
        file.error_number = 0;
        return false;
    }
    // Encoded before atomic_begin, so that a throw here leaves no temporary file behind.
    const std::vector<unsigned char> encoded = encode_png(picture);
    if (atomic_begin(file, path) && atomic_write(file, encoded.data(), encoded.size())) return true;
    atomic_abandon(file);
    return false;
}

bool write_png(const char* path, const gas::Picture& picture, AtomicFile& file) {
    if (!write_png_uncommitted(path, picture, file)) return false; // nothing left behind
    if (atomic_commit(file)) return true;
    atomic_abandon(file);
    return false;
}
