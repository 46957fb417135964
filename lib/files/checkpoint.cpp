#include "checkpoint.h"

#include "atomic_file.h"
#include "little_endian.h"
#include "simulation.h"
#include "viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

static_assert(sizeof(int) == 4, "the settings are stored as int32");

namespace {

constexpr unsigned char MAGIC[8] = {'g', 'a', 's', '-', 'c', 'k', 'p', 't'};
constexpr std::uint32_t BYTE_ORDER_MARK = 0x01020304; // reads back as 04 03 02 01 on disk
constexpr std::uint32_t FORMAT_VERSION = 1;

// Header offsets.
constexpr std::size_t MARK_AT = 8, VERSION_AT = 12, GRID_AT = 16, CRC_AT = 20, LENGTH_AT = 24;

float* const GRID_FIELDS[] = {gas.velocity_x, gas.velocity_y, gas.density,
                              gas.density_source, gas.force_x, gas.force_y};
float* const SPECTRAL_FIELDS[] = {gas.spectral_x, gas.spectral_y};
int* const SETTINGS[] = {&viewer.auto_animation, &viewer.wireframe,     &viewer.show_vectors,
                         &viewer.rest_on_return, &viewer.window_width,  &viewer.window_height,
                         &viewer.last_pointer_x, &viewer.last_pointer_y};
constexpr int FLAG_COUNT = 4; // the first SETTINGS
const char* const FLAG_NAMES[FLAG_COUNT] = {"auto_animation", "wireframe", "show_vectors",
                                            "rest_on_return"};

static_assert(2 * 8 + 4 * std::size(SETTINGS) == CHECKPOINT_SETTINGS_SIZE &&
                  CHECKPOINT_SETTINGS_SIZE + 4 * (std::size(GRID_FIELDS) * FIELD_SIZE +
                                                  std::size(SPECTRAL_FIELDS) * SPECTRAL_SIZE) ==
                      CHECKPOINT_PAYLOAD_SIZE,
              "the layout above is the one the size constants count");

// The settings' offsets, after the header.
constexpr std::size_t TIME_STEP_AT = CHECKPOINT_HEADER_SIZE, SIM_TIME_AT = TIME_STEP_AT + 8,
                      INTS_AT = SIM_TIME_AT + 8;

// One buffer for the file being saved or loaded; one more byte tells a file that is too long.
unsigned char file_bytes[CHECKPOINT_SIZE + 1];

bool refuse(FileError& error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error, sizeof error, format, arguments);
    va_end(arguments);
    return false;
}

std::uint32_t payload_crc(const unsigned char* bytes) {
    return std::uint32_t(crc32(crc32(0, nullptr, 0), bytes + CHECKPOINT_HEADER_SIZE,
                               uInt(CHECKPOINT_PAYLOAD_SIZE)));
}

bool check_header(const unsigned char* bytes, std::size_t size, FileError& error) {
    if (size == 0) return refuse(error, "empty file");
    if (std::memcmp(bytes, MAGIC, size < sizeof MAGIC ? size : sizeof MAGIC) != 0)
        return refuse(error, "not a checkpoint (it does not start with \"gas-ckpt\")");
    if (size < CHECKPOINT_HEADER_SIZE)
        return refuse(error, "truncated: %zu bytes, less than the %zu of a header", size,
                      CHECKPOINT_HEADER_SIZE);
    const std::uint32_t mark = std::uint32_t(get_le(bytes + MARK_AT, 4));
    if (mark != BYTE_ORDER_MARK)
        return refuse(error, "byte order mark %08x where a little-endian checkpoint has %08x",
                      unsigned(mark), unsigned(BYTE_ORDER_MARK));
    const std::uint32_t version = std::uint32_t(get_le(bytes + VERSION_AT, 4));
    if (version != FORMAT_VERSION)
        return refuse(error, "format version %u; this build reads version %u", unsigned(version),
                      unsigned(FORMAT_VERSION));
    const std::uint32_t grid = std::uint32_t(get_le(bytes + GRID_AT, 4));
    if (grid != std::uint32_t(GRID_N))
        return refuse(error, "written for a %u × %u grid; this build runs %d × %d", unsigned(grid),
                      unsigned(grid), GRID_N, GRID_N);
    const std::uint64_t length = get_le(bytes + LENGTH_AT, 8);
    if (length != CHECKPOINT_PAYLOAD_SIZE)
        return refuse(error, "the header gives %llu bytes of contents where a checkpoint has %zu",
                      (unsigned long long)length, CHECKPOINT_PAYLOAD_SIZE);
    return true;
}

bool check_settings(const unsigned char* bytes, FileError& error) {
    // The solver narrows the time step to float: a value outside that range is undefined there.
    const double time_step = get_f64(bytes + TIME_STEP_AT);
    if (!(std::fabs(time_step) <= double(FLT_MAX)))
        return refuse(error, "time_step is %g, not a finite number in the float range", time_step);
    const double sim_time = get_f64(bytes + SIM_TIME_AT);
    if (!std::isfinite(sim_time))
        return refuse(error, "sim_time is %g, not a finite number", sim_time);
    for (int f = 0; f < FLAG_COUNT; ++f) {
        const std::uint32_t flag = std::uint32_t(get_le(bytes + INTS_AT + 4 * f, 4));
        if (flag > 1)
            return refuse(error, "%s is %d; a flag is 0 or 1", FLAG_NAMES[f],
                          int(std::int32_t(flag)));
    }
    return true;
}

// Reads up to CHECKPOINT_SIZE + 1 bytes of `fd` into file_bytes; the count, or -1 with errno.
long read_bounded(int fd) {
    std::size_t got = 0;
    while (got < sizeof file_bytes) {
        const ssize_t n = read(fd, file_bytes + got, sizeof file_bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return long(got);
}

} // namespace

void checkpoint_encode(unsigned char* bytes) {
    std::memcpy(bytes, MAGIC, sizeof MAGIC);
    put_le(bytes + MARK_AT, BYTE_ORDER_MARK, 4);
    put_le(bytes + VERSION_AT, FORMAT_VERSION, 4);
    put_le(bytes + GRID_AT, std::uint32_t(GRID_N), 4);
    put_le(bytes + LENGTH_AT, CHECKPOINT_PAYLOAD_SIZE, 8);
    unsigned char* at = put_f64(put_f64(bytes + TIME_STEP_AT, viewer.time_step), viewer.sim_time);
    for (const int* setting : SETTINGS) at = put_le(at, std::uint32_t(*setting), 4);
    for (const float* field : GRID_FIELDS)
        for (int k = 0; k < FIELD_SIZE; ++k) at = put_f32(at, field[k]);
    for (const float* field : SPECTRAL_FIELDS)
        for (int k = 0; k < SPECTRAL_SIZE; ++k) at = put_f32(at, field[k]);
    put_le(bytes + CRC_AT, payload_crc(bytes), 4);
}

bool checkpoint_check(const unsigned char* bytes, std::size_t size, FileError& error) {
    if (!check_header(bytes, size, error)) return false;
    if (size < CHECKPOINT_SIZE)
        return refuse(error, "truncated: %zu bytes of the %zu its header gives", size,
                      CHECKPOINT_SIZE);
    if (size > CHECKPOINT_SIZE)
        return refuse(error, "longer than its header says: more than %zu bytes", CHECKPOINT_SIZE);
    const std::uint32_t stored = std::uint32_t(get_le(bytes + CRC_AT, 4));
    const std::uint32_t computed = payload_crc(bytes);
    if (stored != computed)
        return refuse(error, "checksum mismatch, the contents are damaged (CRC-32 %08x, the header "
                             "says %08x)", unsigned(computed), unsigned(stored));
    return check_settings(bytes, error);
}

void checkpoint_restore(const unsigned char* bytes) {
    viewer.time_step = get_f64(bytes + TIME_STEP_AT);
    viewer.sim_time = get_f64(bytes + SIM_TIME_AT);
    const unsigned char* at = bytes + INTS_AT;
    for (int* setting : SETTINGS) *setting = int(std::int32_t(get_le(at, 4))), at += 4;
    for (float* field : GRID_FIELDS)
        for (int k = 0; k < FIELD_SIZE; ++k) field[k] = get_f32(at), at += 4;
    for (float* field : SPECTRAL_FIELDS)
        for (int k = 0; k < SPECTRAL_SIZE; ++k) field[k] = get_f32(at), at += 4;
}

bool checkpoint_save(const char* path, FileError& error) {
    checkpoint_encode(file_bytes);
    static AtomicFile file;
    if (atomic_save(file, path, file_bytes, CHECKPOINT_SIZE)) return true;
    std::memcpy(error, file.error, sizeof error);
    return false;
}

bool checkpoint_load(const char* path, FileError& error) {
    // attention: without O_NONBLOCK the open of a named pipe waits for a writer, for ever.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(error, "cannot open: %s", std::strerror(errno));
    struct stat status;
    const bool stated = fstat(fd, &status) == 0;
    const int stat_error = errno;
    if (!stated || !S_ISREG(status.st_mode)) {
        close(fd);
        if (!stated) return refuse(error, "cannot read: %s", std::strerror(stat_error));
        return refuse(error, S_ISDIR(status.st_mode) ? "is a folder, not a checkpoint"
                                                     : "not a regular file");
    }
    const long size = read_bounded(fd);
    const int read_error = errno;
    close(fd);
    if (size < 0) return refuse(error, "cannot read: %s", std::strerror(read_error));
    if (!checkpoint_check(file_bytes, std::size_t(size), error)) return false;
    checkpoint_restore(file_bytes);
    return true;
}
