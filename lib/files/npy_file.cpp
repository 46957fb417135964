#include "npy_file.h"

#include "atomic_file.h"
#include "grid.h"
#include "little_endian.h"

#include <cstdio>
#include <cstring>

namespace {

// "\x93NUMPY", version 1.0, a 16-bit little-endian header length, then the header: a Python
// dict literal padded with blanks and ending in '\n' so that the data starts on a multiple of 64.
constexpr unsigned char NPY_MAGIC[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
constexpr std::size_t PREAMBLE_SIZE = sizeof NPY_MAGIC + 2;
constexpr std::size_t DATA_ALIGNMENT = 64;
constexpr std::size_t HEADER_LIMIT = 4 * DATA_ALIGNMENT; // the dict takes under 100 bytes

unsigned char file_bytes[HEADER_LIMIT + 4 * std::size_t(SPECTRAL_SIZE)];

// The preamble and header into file_bytes; the offset of the data.
std::size_t put_header(int rows, int columns) {
    char* dict = reinterpret_cast<char*>(file_bytes + PREAMBLE_SIZE);
    const char* const format = "{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d), }";
    const int length = std::snprintf(dict, HEADER_LIMIT - PREAMBLE_SIZE, format, rows, columns);
    const std::size_t end = PREAMBLE_SIZE + std::size_t(length) + 1; // with the '\n'
    const std::size_t data_at = (end + DATA_ALIGNMENT - 1) / DATA_ALIGNMENT * DATA_ALIGNMENT;
    std::memset(dict + length, ' ', data_at - PREAMBLE_SIZE - std::size_t(length));
    file_bytes[data_at - 1] = '\n';
    std::memcpy(file_bytes, NPY_MAGIC, sizeof NPY_MAGIC);
    put_le(file_bytes + sizeof NPY_MAGIC, data_at - PREAMBLE_SIZE, 2);
    return data_at;
}

} // namespace

bool npy_save(const char* path, const float* values, int rows, int columns, FileError& error) {
    unsigned char* at = file_bytes + put_header(rows, columns);
    for (int k = 0; k < rows * columns; ++k) at = put_f32(at, values[k]);
    static AtomicFile file;
    if (atomic_save(file, path, file_bytes, std::size_t(at - file_bytes))) return true;
    std::memcpy(error, file.error, sizeof error);
    return false;
}
