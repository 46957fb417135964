#include "checkpoint.h"

#include "atomic_file.h"
#include "file_errors.h"
#include "gas-solver/files.h"
#include "little_endian.h"
#include "memory_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <array>
#include <memory>
#include <vector>
#include <new>

static_assert(sizeof(int) == 4, "the settings are stored as int32");

namespace {

constexpr unsigned char MAGIC[8] = {'g', 'a', 's', '-', 'c', 'k', 'p', 't'};
constexpr std::uint32_t BYTE_ORDER_MARK = 0x01020304; // reads back as 04 03 02 01 on disk

// Header offsets.
constexpr std::size_t MARK_AT = 8, VERSION_AT = 12, GRID_AT = 16, CRC_AT = 20, LENGTH_AT = 24;
// The settings' offsets, after the header.
constexpr std::size_t TIME_STEP_AT = CHECKPOINT_HEADER_SIZE, SIM_TIME_AT = TIME_STEP_AT + 8,
                      INTS_AT = SIM_TIME_AT + 8, BRUSH_AT = INTS_AT + 8 * 4;
// The brush as stored from version 2 on.
constexpr std::uint32_t STORED_AREA = 0, STORED_CELL = 1;

constexpr int FLAG_COUNT = 4; // the first settings
const char* const FLAG_NAMES[FLAG_COUNT] = {"auto_animation", "wireframe", "show_vectors",
                                            "rest_on_return"};

// The eight int settings in file order, the flags first.
template <typename Settings> auto int_settings(Settings& s) {
    return std::array<decltype(&s.wireframe), 8>{
        &s.auto_animation, &s.wireframe,     &s.show_vectors,   &s.rest_on_return,
        &s.window_width,   &s.window_height, &s.last_pointer_x, &s.last_pointer_y};
}

static_assert(checkpoint_settings_size(CHECKPOINT_VERSION) == BRUSH_AT + 4 - CHECKPOINT_HEADER_SIZE,
              "the settings above are the ones counted");

// attention: in 64 bits, as a checkpoint passes 4 GiB from n = 11,586 on and size_t has 32
// bits in WebAssembly.
std::uint64_t payload_size(int n, std::uint32_t version) {
    const std::uint64_t cells = std::uint64_t(n) * std::uint64_t(n);
    const std::uint64_t spectral = std::uint64_t(n) * (std::uint64_t(n) + 2);
    return checkpoint_settings_size(version) + 4 * (6 * cells + 2 * spectral);
}

bool version_readable(std::uint32_t version) { return version == 1 || version == CHECKPOINT_VERSION; }

// attention: crc32_z, whose length is a size_t: a checkpoint passes 4 GiB from n = 11,586 on.
std::uint32_t payload_crc(const unsigned char* bytes, std::size_t payload) {
    return std::uint32_t(crc32_z(crc32(0, nullptr, 0), bytes + CHECKPOINT_HEADER_SIZE, payload));
}

bool grid_loadable(std::uint32_t n) {
    return n >= gas::SMALLEST_GRID && n <= gas::LARGEST_GRID && n % 2 == 0;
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
    if (!version_readable(version))
        return refuse(error, "format version %u; this build reads versions 1 and %u",
                      unsigned(version), unsigned(CHECKPOINT_VERSION));
    const std::uint32_t grid = std::uint32_t(get_le(bytes + GRID_AT, 4));
    if (!grid_loadable(grid))
        return refuse(error, "written for a %u × %u grid, which no simulation runs (an even size "
                             "from %d to %d)", unsigned(grid), unsigned(grid), gas::SMALLEST_GRID,
                      gas::LARGEST_GRID);
    const std::uint64_t length = get_le(bytes + LENGTH_AT, 8);
    if (length != payload_size(int(grid), version))
        return refuse(error, "the header gives %llu bytes of contents where a checkpoint of a %u × "
                             "%u grid has %llu", (unsigned long long)length, unsigned(grid),
                      unsigned(grid), (unsigned long long)payload_size(int(grid), version));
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
    if (checkpoint_version(bytes) >= 2) {
        const std::uint32_t brush = std::uint32_t(get_le(bytes + BRUSH_AT, 4));
        if (brush != STORED_AREA && brush != STORED_CELL)
            return refuse(error, "brush is %d; it is 0 (area) or 1 (cell)", int(std::int32_t(brush)));
    }
    return true;
}

// Reads up to `size` bytes of `fd` into `bytes`; the count, or -1 with errno.
long long read_bounded(int fd, unsigned char* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return (long long)got;
}

// A file descriptor closed when it goes out of scope.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

// The file's bytes, at most one more than its header says a checkpoint has; empty, with the
// reason in `error`, when it cannot be read or is no checkpoint. Reads only a regular file.
// attention: opened without blocking, so that a named pipe with no writer cannot hang the run.
bool read_checkpoint(const char* path, std::vector<unsigned char>& bytes, FileError& error,
                     int& error_number) {
    const OpenFile file{open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return refuse(error, "cannot open: %s", std::strerror(error_number = errno));
    struct stat status;
    if (fstat(file.fd, &status) != 0)
        return refuse(error, "cannot read: %s", std::strerror(error_number = errno));
    if (S_ISDIR(status.st_mode)) return refuse(error, "is a folder, not a checkpoint");
    if (!S_ISREG(status.st_mode)) return refuse(error, "not a regular file");
    unsigned char header[CHECKPOINT_HEADER_SIZE];
    const long long head = read_bounded(file.fd, header, sizeof header);
    if (head < 0) return refuse(error, "cannot read: %s", std::strerror(error_number = errno));
    if (!check_header(header, std::size_t(head), error)) return false;
    const std::uint64_t expected =
        checkpoint_size(int(get_le(header + GRID_AT, 4)), checkpoint_version(header));
    // attention: the file's size is checked before the header's is allocated, so that a header
    // that claims a huge grid costs nothing.
    if (std::uint64_t(status.st_size) < expected)
        return refuse(error, "truncated: %llu bytes of the %llu its header gives",
                      (unsigned long long)status.st_size, (unsigned long long)expected);
    try {
        if (expected >= SIZE_MAX) throw std::bad_alloc();
        bytes.resize(std::size_t(expected) + 1);
    } catch (const std::bad_alloc&) {
        throw_memory_error("reading the checkpoint", expected);
    }
    std::memcpy(bytes.data(), header, sizeof header);
    const long long rest = read_bounded(file.fd, bytes.data() + sizeof header, bytes.size() - sizeof header);
    if (rest < 0) return refuse(error, "cannot read: %s", std::strerror(error_number = errno));
    bytes.resize(sizeof header + std::size_t(rest));
    return true;
}

} // namespace

std::uint64_t checkpoint_size(int n, std::uint32_t version) {
    return CHECKPOINT_HEADER_SIZE + payload_size(n, version);
}

std::uint32_t checkpoint_version(const unsigned char* bytes) {
    return std::uint32_t(get_le(bytes + VERSION_AT, 4));
}

namespace {

// Calls put(bytes, size) with the payload of the session's checkpoint in file order, in pieces;
// false as soon as put returns false.
template <typename Put> bool put_payload(const gas::Session& session, Put&& put) {
    unsigned char settings[checkpoint_settings_size(CHECKPOINT_VERSION)];
    const gas::ViewerSettings& s = session.settings();
    unsigned char* at = put_f64(put_f64(settings, s.time_step), s.sim_time);
    for (const int* setting : int_settings(s)) at = put_le(at, std::uint32_t(*setting), 4);
    put_le(at, s.brush == gas::Brush::cell ? STORED_CELL : STORED_AREA, 4);
    if (!put(settings, sizeof settings)) return false;
    // The six grid fields, then the two spectral ones: the Simulation's field order.
    auto& simulation = const_cast<gas::Simulation&>(session.simulation());
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const gas::FieldView field = simulation.field(f);
        const std::size_t count = std::size_t(field.rows) * std::size_t(field.columns);
        if (!put_f32_pieces(field.values, count, put)) return false;
    }
    return true;
}

// The header of the session's checkpoint, its CRC-32 taken over the payload encoded once.
void put_header(const gas::Session& session, unsigned char (&header)[CHECKPOINT_HEADER_SIZE]) {
    const int n = session.grid();
    std::memcpy(header, MAGIC, sizeof MAGIC);
    put_le(header + MARK_AT, BYTE_ORDER_MARK, 4);
    put_le(header + VERSION_AT, CHECKPOINT_VERSION, 4);
    put_le(header + GRID_AT, std::uint32_t(n), 4);
    put_le(header + LENGTH_AT, payload_size(n, CHECKPOINT_VERSION), 8);
    uLong crc = crc32(0, nullptr, 0);
    put_payload(session, [&crc](const unsigned char* bytes, std::size_t size) {
        crc = crc32_z(crc, bytes, size);
        return true;
    });
    put_le(header + CRC_AT, std::uint32_t(crc), 4);
}

} // namespace

void checkpoint_encode(const gas::Session& session, unsigned char* bytes) {
    unsigned char header[CHECKPOINT_HEADER_SIZE];
    put_header(session, header);
    std::memcpy(bytes, header, sizeof header);
    unsigned char* at = bytes + sizeof header;
    put_payload(session, [&at](const unsigned char* piece, std::size_t size) {
        std::memcpy(at, piece, size);
        at += size;
        return true;
    });
}

int checkpoint_check(const unsigned char* bytes, std::size_t size, FileError& error) {
    if (!check_header(bytes, size, error)) return 0;
    const int n = int(get_le(bytes + GRID_AT, 4));
    const std::uint32_t version = checkpoint_version(bytes);
    const std::uint64_t expected = checkpoint_size(n, version);
    if (size < expected)
        return refuse(error, "truncated: %zu bytes of the %llu its header gives", size,
                      (unsigned long long)expected);
    if (size > expected)
        return refuse(error, "longer than its header says: more than %llu bytes",
                      (unsigned long long)expected);
    const std::uint32_t stored = std::uint32_t(get_le(bytes + CRC_AT, 4));
    const std::uint32_t computed = payload_crc(bytes, std::size_t(payload_size(n, version)));
    if (stored != computed)
        return refuse(error, "checksum mismatch, the contents are damaged (CRC-32 %08x, the header "
                             "says %08x)", unsigned(computed), unsigned(stored));
    return check_settings(bytes, error) ? n : 0;
}

void checkpoint_restore(const unsigned char* bytes, gas::Simulation& simulation,
                        gas::ViewerSettings& settings) {
    settings.time_step = get_f64(bytes + TIME_STEP_AT);
    settings.sim_time = get_f64(bytes + SIM_TIME_AT);
    const unsigned char* at = bytes + INTS_AT;
    for (int* setting : int_settings(settings)) *setting = int(std::int32_t(get_le(at, 4))), at += 4;
    const bool has_brush = checkpoint_version(bytes) >= 2;
    settings.brush = !has_brush || get_le(at, 4) == STORED_CELL ? gas::Brush::cell : gas::Brush::area;
    if (has_brush) at += 4;
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const gas::FieldView field = simulation.field(f);
        const std::size_t count = std::size_t(field.rows) * std::size_t(field.columns);
        for (std::size_t k = 0; k < count; ++k) field.values[k] = get_f32(at), at += 4;
    }
}

namespace {

// Replaces the session's whole state with the checkpoint of grid size n in `bytes`, checked.
void restore(gas::Session& session, const unsigned char* bytes, int n) {
    if (n == session.grid()) {
        checkpoint_restore(bytes, session.simulation(), session.settings());
        return;
    }
    // A simulation of the checkpoint's size is made, whole, before anything of the session changes.
    auto simulation = std::make_shared<gas::Simulation>(n, session.requested_threads());
    gas::ViewerSettings settings;
    checkpoint_restore(bytes, *simulation, settings);
    session.replace(std::move(simulation), settings);
}

} // namespace

namespace gas {

std::vector<unsigned char> checkpoint_bytes(const Session& session) {
    const std::uint64_t size = checkpoint_size(session.grid());
    std::vector<unsigned char> bytes;
    try {
        if (size > SIZE_MAX) throw std::bad_alloc();
        bytes.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
        throw_memory_error("encoding the checkpoint in memory", size);
    }
    checkpoint_encode(session, bytes.data());
    return bytes;
}

// attention: written in pieces, with no copy of the whole file in memory, so that a simulation
// that fits can always be saved.
void save_checkpoint(const Session& session, const char* path) {
    unsigned char header[CHECKPOINT_HEADER_SIZE];
    put_header(session, header);
    AtomicFile file;
    const auto write = [&file](const unsigned char* bytes, std::size_t size) {
        return atomic_write(file, bytes, size);
    };
    if (atomic_begin(file, path) && write(header, sizeof header) && put_payload(session, write) &&
        atomic_commit(file))
        return;
    atomic_abandon(file);
    throw_file_error(path, file.error, file.error_number);
}

void load_checkpoint(Session& session, const char* path) {
    std::vector<unsigned char> bytes;
    FileError error;
    int error_number = 0, n = 0;
    if (!read_checkpoint(path, bytes, error, error_number) ||
        !(n = checkpoint_check(bytes.data(), bytes.size(), error)))
        throw_file_error(path, error, error_number);
    restore(session, bytes.data(), n);
}

void load_checkpoint_bytes(Session& session, const unsigned char* bytes, std::size_t size) {
    FileError error;
    const int n = checkpoint_check(bytes, size, error);
    if (!n) throw Error(Error::Kind::argument, std::string("not a checkpoint: ") + error);
    restore(session, bytes, n);
}

} // namespace gas
