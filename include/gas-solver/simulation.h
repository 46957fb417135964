// gas::Simulation: a two-dimensional gas on a periodic n × n grid over the unit square. It owns
// its fields, transform plans and scratch, all allocated when it is made; a frame allocates
// nothing. Simulations are independent: any number of any sizes may live in one process, each
// used from one thread at a time, several at once on different threads.
#pragma once

#include "gas-solver/error.h"

#include <cstddef>
#include <memory>

namespace gas {

constexpr int SMALLEST_GRID = 8;
// The largest even n whose n × (n + 2) spectral floats fit an int.
constexpr int LARGEST_GRID = 46338;
constexpr int MAX_THREADS = 256;

// One of the eight fields by name, with its shape: rows of `columns` floats, row j of cell
// (i, j) at i + columns * j. The spectral fields' rows hold n + 2 floats.
struct FieldView {
    const char* name;
    float* values;
    int rows;
    int columns;
};

class GAS_API Simulation {
  public:
    // A flow at rest with no gas on n × n cells (n even, SMALLEST_GRID to LARGEST_GRID), its steps
    // shared among `threads` threads (1 to MAX_THREADS; 0 takes OMP_NUM_THREADS when that is a
    // valid count, else the default for n). Error::Kind::argument for a bad n or count,
    // Error::Kind::memory when the fields cannot be allocated, Error::Kind::external when FFTW
    // makes no plan.
    explicit Simulation(int n, int threads = 0);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    int grid() const noexcept;
    // The threads every step runs on: the calling thread and threads() - 1 workers of the
    // simulation's own, which sleep while no step runs.
    int threads() const noexcept;

    // Grid fields of n × n floats, cell (i, j) (i rightward, j upward) at i + n j.
    float* velocity_x() noexcept;
    float* velocity_y() noexcept;
    float* density() noexcept;
    float* density_source() noexcept; // the aged density that the density step carries
    float* force_x() noexcept;        // pointer push accumulated between frames
    float* force_y() noexcept;
    // Transform fields of n rows of n + 2 floats: the aged force on entry to a frame, then
    // scratch of the velocity step.
    float* spectral_x() noexcept;
    float* spectral_y() noexcept;
    const float* velocity_x() const noexcept;
    const float* velocity_y() const noexcept;
    const float* density() const noexcept;

    // The field called `name` (velocity_x velocity_y density density_source force_x force_y
    // spectral_x spectral_y); Error::Kind::argument, listing the names, for any other.
    FieldView field(const char* name);
    // The eight fields in the order above, and their names.
    static constexpr int FIELD_COUNT = 8;
    FieldView field(int index) noexcept;
    static const char* field_name(int index) noexcept;

    // One frame's solver part: ages density and force and hands the force to the velocity step.
    void prepare_frame() noexcept;
    // Forces, self-advects, damps and projects the velocity. A result that is not finite, or at a
    // negative step one that would carry gas further than the whole domain in a frame, is not
    // kept: the flow is brought to rest and the step returns false.
    bool velocity_step(float dt) noexcept;
    // Carries the aged density along the velocity.
    void density_step(float dt) noexcept;
    // Velocity zero, and the transform fields zero: a flow at rest.
    void bring_flow_to_rest() noexcept;

    struct State;
    // The solver's internals, for the library's own stages.
    State& state() noexcept { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

} // namespace gas
