// Pictures as PNG files (8-bit RGB), replacing the destination whole or not at all.
#pragma once

#include "atomic_file.h"
#include "gas-solver/pictures.h"

#include <vector>

// Whether `path`'s file name ends in ".png", the one picture format written.
bool has_png_extension(const char* path);
// The bytes of `picture` as a PNG file, encoded with libpng. Error::Kind::external when libpng
// cannot encode it.
std::vector<unsigned char> encode_png(const gas::Picture& picture);
// Encodes `picture` and writes it to `path` through a temporary file (see atomic_file.h). False,
// with the reason in words in `file.error`, when the name does not end in ".png" or the file
// cannot be written; the destination is then untouched.
bool write_png(const char* path, const gas::Picture& picture, AtomicFile& file);
// As write_png, but the file stays under its temporary name, noted for removal on a signal:
// atomic_commit puts it in place, atomic_abandon removes it.
bool write_png_uncommitted(const char* path, const gas::Picture& picture, AtomicFile& file);
