#include "npy_file.h"

#include "atomic_file.h"
#include "file_errors.h"
#include "gas-solver/files.h"
#include "little_endian.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// "\x93NUMPY", version 1.0, a 16-bit little-endian header length, then the header: a Python
// dict literal padded with blanks and ending in '\n' so that the data starts on a multiple of 64.
constexpr unsigned char NPY_MAGIC[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
constexpr std::size_t PREAMBLE_SIZE = sizeof NPY_MAGIC + 2;
constexpr std::size_t DATA_ALIGNMENT = 64;
constexpr std::size_t HEADER_LIMIT = 4 * DATA_ALIGNMENT; // the dict takes under 100 bytes

// The preamble and header into `bytes`; the offset of the data.
std::size_t put_header(unsigned char (&bytes)[HEADER_LIMIT], int rows, int columns) {
    char* dict = reinterpret_cast<char*>(bytes + PREAMBLE_SIZE);
    const char* const format = "{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d), }";
    const int length = std::snprintf(dict, HEADER_LIMIT - PREAMBLE_SIZE, format, rows, columns);
    const std::size_t end = PREAMBLE_SIZE + std::size_t(length) + 1; // with the '\n'
    const std::size_t data_at = (end + DATA_ALIGNMENT - 1) / DATA_ALIGNMENT * DATA_ALIGNMENT;
    std::memset(dict + length, ' ', data_at - PREAMBLE_SIZE - std::size_t(length));
    bytes[data_at - 1] = '\n';
    std::memcpy(bytes, NPY_MAGIC, sizeof NPY_MAGIC);
    put_le(bytes + sizeof NPY_MAGIC, data_at - PREAMBLE_SIZE, 2);
    return data_at;
}

} // namespace

bool npy_save(const char* path, const float* values, int rows, int columns, AtomicFile& file) {
    unsigned char header[HEADER_LIMIT];
    const std::size_t data_at = put_header(header, rows, columns);
    const auto write = [&file](const unsigned char* bytes, std::size_t size) {
        return atomic_write(file, bytes, size);
    };
    if (atomic_begin(file, path) && write(header, data_at) &&
        put_f32_pieces(values, std::size_t(rows) * std::size_t(columns), write) &&
        atomic_commit(file))
        return true;
    atomic_abandon(file);
    return false;
}

namespace {

// A name with an extension other than .npy (in any case) would hold NumPy's bytes under a name
// that promises something else, such as text: Error::Kind::argument, with the way to text.
void expect_npy_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    if (!dot || dot == (slash ? slash + 1 : path) || strcasecmp(dot, ".npy") == 0) return;
    throw gas::Error(gas::Error::Kind::argument,
                     gas::shown(path) + ": export writes NumPy's .npy format, so the name ends in "
                                        ".npy (numpy.savetxt makes text of the loaded field)");
}

} // namespace

namespace gas {

void export_field(Session& session, const char* name, const char* path) {
    const FieldView field = session.simulation().field(name);
    expect_npy_name(path);
    AtomicFile file;
    if (!npy_save(path, field.values, field.rows, field.columns, file))
        throw_file_error(path, file.error, file.error_number);
}

} // namespace gas
