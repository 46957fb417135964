// libFuzzer target: arbitrary bytes become a session of the window-free handlers (window size,
// drags, keys, the scripted pointer, frames), with the invariants that keep every index in range
// checked after each step, on one session of the window's grid size that every input starts
// afresh.
//
// Input: a sequence of operations, each an opcode byte (taken modulo OP_COUNT) and its arguments.
//   0 resize    int width, int height                  -> record_window_size
//   1 drag      int x, int y                           -> on_pointer_drag
//   2 key       byte key, byte repeat                  -> on_key, repeated (see key_repeats)
//   3 frames    byte count                             -> 1 + count % MAX_BURST frames of run_frame
//   4 scripted  byte b [, double t when b is odd]      -> scripted_pointer(sim_time, or t)
//   5 corner    float position                         -> corner_along on a raw float
//   6 row       byte row, byte m, 2 (1 + m % 8) floats -> a velocity row tiled from raw floats
//   7 poke      byte field, 2 bytes cell, float value  -> plants a raw value in a solver field
// An int is a selector byte: below INTERESTING_INT_COUNT one of INTERESTING_INTS, below
// RAW_SELECTOR a small multiple of 4, otherwise 4 raw bytes (little-endian). A float is a selector
// byte: below INTERESTING_FLOAT_COUNT one of INTERESTING_FLOATS, otherwise 4 raw bytes. Missing
// bytes read as zero; the session ends with the input.

#include "gas-solver/session.h"
#include "sampler.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// The window's grid, as its help says.
constexpr int GRID_N = 100;
constexpr int FIELD_SIZE = GRID_N * GRID_N;
constexpr float CELL_SIZE = 1.0f / GRID_N;
constexpr float HALF_CELL = 0.5f / GRID_N;

using ViewerState = gas::ViewerSettings;

// Made before the first input, so that its fields and plans never count as an input's
// allocations.
std::unique_ptr<gas::Session> session;

gas::Simulation& simulation() { return session->simulation(); }
ViewerState& viewer() { return session->settings(); }

// Work per input stays well under a second in the sanitizer build: frames dominate, about a
// millisecond each there; key presses cost one printf each.
constexpr int FRAME_BUDGET = 160;
constexpr int MAX_BURST = 64;
constexpr long KEY_BUDGET = 150000; // enough for the time step to reach -50 or +50 from 0.5
constexpr int KEY_REPEAT_UNIT = 512;

constexpr double TIME_STEP_CHANGE = 0.001; // what one t or y press changes the time step by
constexpr float PAINTED_DENSITY = 25.0f;

constexpr int INTERESTING_INTS[] = {0,           1,       -1,         2,       5,       GRID_N,
                                    499,         500,     501,        INT_MAX, INT_MIN, INT_MAX - 1,
                                    INT_MIN + 1, 1 << 30, -(1 << 30), -30};
constexpr int INTERESTING_INT_COUNT = sizeof(INTERESTING_INTS) / sizeof(INTERESTING_INTS[0]);
constexpr int RAW_SELECTOR = 240;

const float INTERESTING_FLOATS[] = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.5f,
                                    CELL_SIZE,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    FLT_MAX,
                                    -FLT_MAX,
                                    FLT_MIN,
                                    std::numeric_limits<float>::denorm_min(),
                                    2.0e9f,
                                    -2.0e9f,
                                    1.0e6f};
constexpr int INTERESTING_FLOAT_COUNT = sizeof(INTERESTING_FLOATS) / sizeof(INTERESTING_FLOATS[0]);

enum Operation { RESIZE, DRAG, KEY, FRAMES, SCRIPTED, CORNER, ROW, POKE, OP_COUNT };

struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

struct Budget {
    int frames;
    long keys;
};

bool exhausted(const ByteReader& in) {
    return in.at >= in.size;
}

uint8_t take_byte(ByteReader& in) {
    return exhausted(in) ? 0 : in.data[in.at++];
}

void take_bytes(ByteReader& in, void* out, size_t count) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t b = 0; b < count; ++b)
        bytes[b] = take_byte(in);
}

int take_int(ByteReader& in) {
    const int selector = take_byte(in);
    if (selector < INTERESTING_INT_COUNT)
        return INTERESTING_INTS[selector];
    if (selector < RAW_SELECTOR)
        return (selector - INTERESTING_INT_COUNT) * 4;
    int value;
    take_bytes(in, &value, sizeof value);
    return value;
}

float take_float(ByteReader& in) {
    const int selector = take_byte(in);
    if (selector < INTERESTING_FLOAT_COUNT)
        return INTERESTING_FLOATS[selector];
    float value;
    take_bytes(in, &value, sizeof value);
    return value;
}

[[noreturn]] void broken(const char* invariant) {
    std::fprintf(stderr, "handlers_fuzz: invariant broken: %s\n", invariant);
    std::abort();
}

void require(bool holds, const char* invariant) {
    if (!holds)
        broken(invariant);
}

bool is_cell_index(int index) {
    return index >= 0 && index < GRID_N;
}

// A bilinear weight: blending values with weights outside [0, 1] extrapolates past them.
bool is_weight(float weight) {
    return weight >= 0.0f && weight <= 1.0f;
}

void check_corner(const Corner& corner) {
    require(is_cell_index(corner.lower), "corner_along lower within 0..GRID_N-1");
    require(corner.upper == (corner.lower + 1) % GRID_N, "corner_along upper follows lower");
    require(is_weight(corner.weight), "corner_along weight within [0, 1]");
}

// The departure points of the density step of the frame just run, traced from the velocity it
// left behind by the corner rule the tracer applies to far points, for a sample of cells; the
// self-advection of the next frame starts from the same velocity plus its force.
void check_departures(float dt) {
    for (int k = 0; k < FIELD_SIZE; k += FIELD_SIZE / 64 + 1) {
        const float x = HALF_CELL + CELL_SIZE * float(k % GRID_N);
        const float y = HALF_CELL + CELL_SIZE * float(k / GRID_N);
        const float a = simulation().velocity_x()[k], b = simulation().velocity_y()[k];
        check_corner(corner_along((x - dt * a) * float(GRID_N) - 0.5f, GRID_N));
        check_corner(corner_along((y - dt * b) * float(GRID_N) - 0.5f, GRID_N));
    }
}

void check_painted(int x, int y) {
    const int k = session->pointer_cell(x, y);
    require(k >= 0 && k < FIELD_SIZE, "pointer_cell within 0..FIELD_SIZE-1");
    require(simulation().density()[k] == PAINTED_DENSITY, "the cell under the pointer is painted");
}

void drag(ByteReader& in) {
    const int x = take_int(in), y = take_int(in);
    session->on_pointer_drag(x, y);
    require(viewer().last_pointer_x == x, "last_pointer_x is the position fed");
    check_painted(x, y);
}

bool same_settings(const ViewerState& a, const ViewerState& b) {
    return a.time_step == b.time_step && a.sim_time == b.sim_time &&
           a.auto_animation == b.auto_animation && a.wireframe == b.wireframe &&
           a.show_vectors == b.show_vectors && a.window_width == b.window_width &&
           a.window_height == b.window_height && a.last_pointer_x == b.last_pointer_x &&
           a.last_pointer_y == b.last_pointer_y;
}

ViewerState expected_after_key(unsigned char key, ViewerState settings) {
    switch (key) {
    case 'a':
        settings.auto_animation = 1 - settings.auto_animation;
        break;
    case 'w':
        settings.wireframe = 1 - settings.wireframe;
        break;
    case 'v':
        settings.show_vectors = 1 - settings.show_vectors;
        break;
    case 't':
        settings.time_step -= TIME_STEP_CHANGE;
        break;
    case 'y':
        settings.time_step += TIME_STEP_CHANGE;
        break;
    default:
        break;
    }
    return settings;
}

long key_repeats(uint8_t repeat) {
    return repeat < 128 ? repeat + 1 : long(repeat - 127) * KEY_REPEAT_UNIT;
}

void press(ByteReader& in, Budget& budget) {
    const unsigned char key = take_byte(in);
    long presses = key_repeats(take_byte(in));
    if (presses > budget.keys)
        presses = budget.keys;
    budget.keys -= presses;
    for (long p = 0; p < presses; ++p) {
        const ViewerState expected = expected_after_key(key, viewer());
        session->on_key(key);
        require(same_settings(viewer(), expected), "a key changes only its own setting");
    }
}

void frames(ByteReader& in, Budget& budget) {
    int count = 1 + take_byte(in) % MAX_BURST;
    if (count > budget.frames)
        count = budget.frames;
    budget.frames -= count;
    for (int f = 0; f < count; ++f) {
        const double sim_time_before = viewer().sim_time;
        session->run_frame();
        require(viewer().sim_time == sim_time_before + viewer().time_step,
                "sim_time advances by time_step");
        check_departures(float(viewer().time_step));
    }
}

void scripted(ByteReader& in) {
    double t = viewer().sim_time;
    if (take_byte(in) & 1)
        take_bytes(in, &t, sizeof t);
    session->scripted_pointer(t);
    // Scripted positions lie within 0.7 of the int range, so H - y did not saturate.
    const int64_t y = int64_t(viewer().window_height) - viewer().last_pointer_y;
    require(y >= INT_MIN && y <= INT_MAX, "scripted position within int range");
    check_painted(viewer().last_pointer_x, int(y));
}

// Fills row j of the velocity with a few raw floats, tiled, for the next frames to trace.
void plant_velocity_row(ByteReader& in) {
    const int j = take_byte(in) % GRID_N;
    const int pattern = 1 + take_byte(in) % 8;
    float a[8], b[8];
    for (int p = 0; p < pattern; ++p)
        a[p] = take_float(in);
    for (int p = 0; p < pattern; ++p)
        b[p] = take_float(in);
    for (int i = 0; i < GRID_N; ++i) {
        simulation().velocity_x()[i + GRID_N * j] = a[i % pattern];
        simulation().velocity_y()[i + GRID_N * j] = b[i % pattern];
    }
}

void poke(ByteReader& in) {
    gas::Simulation& s = simulation();
    float* const fields[] = {s.velocity_x(), s.velocity_y(), s.force_x(), s.force_y(), s.density()};
    float* field = fields[take_byte(in) % (sizeof fields / sizeof fields[0])];
    const int low = take_byte(in);
    const int cell = (low | take_byte(in) << 8) % FIELD_SIZE;
    field[cell] = take_float(in);
}

void run_operation(ByteReader& in, Budget& budget) {
    switch (take_byte(in) % OP_COUNT) {
    case RESIZE: {
        const int width = take_int(in), height = take_int(in);
        session->record_window_size(width, height);
        break;
    }
    case DRAG:
        drag(in);
        break;
    case KEY:
        press(in, budget);
        break;
    case FRAMES:
        frames(in, budget);
        break;
    case SCRIPTED:
        scripted(in);
        break;
    case CORNER:
        check_corner(corner_along(take_float(in), GRID_N));
        break;
    case ROW:
        plant_velocity_row(in);
        break;
    case POKE:
        poke(in);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The time step lines of the key handler would flood the fuzzer's console.
    if (!std::freopen("/dev/null", "w", stdout))
        broken("standard output to /dev/null");
    session = std::make_unique<gas::Session>(GRID_N, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh session in place: every field zero, the settings at their start values.
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
        const gas::FieldView field = simulation().field(f);
        std::fill_n(field.values, field.rows * field.columns, 0.0f);
    }
    viewer() = ViewerState{};
    ByteReader in{data, size, 0};
    Budget budget{FRAME_BUDGET, KEY_BUDGET};
    while (!exhausted(in))
        run_operation(in, budget);
    return 0;
}
