// Fields as NumPy .npy files (format version 1.0) of little-endian float32 in C order.
#pragma once

#include "atomic_file.h"

// Writes `rows` × `columns` floats, row after row, to `path`, whole or not at all (see
// atomic_file.h).
bool npy_save(const char* path, const float* values, int rows, int columns, AtomicFile& file);
