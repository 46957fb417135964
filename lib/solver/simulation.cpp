#include "gas-solver/simulation.h"

#include "state.h"
#include "steps.h"
#include "threads.h"
#include "memory_error.h"

#include <chrono>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// attention: FFTW's planner and its thread count are the process's: every plan of the library is
// made and destroyed under this lock, which also keeps the count planned for between two
// simulations made at once. FFTW's own lock (below) keeps a host's plans apart from them.
std::mutex& planner_lock() {
    static std::mutex lock;
    return lock;
}

// Where each of the state's arrays starts: a cache line, and room for any vector.
constexpr std::size_t ALIGNMENT = 64;

// Throws the message of `format` and the values after it, as printf formats them.
[[noreturn, gnu::format(printf, 2, 3)]] void refuse(gas::Error::Kind kind, const char* format, ...) {
    char message[256];
    std::va_list values;
    va_start(values, format);
    std::vsnprintf(message, sizeof message, format, values);
    va_end(values);
    throw gas::Error(kind, message);
}

int checked_grid(int n) {
    if (n < gas::SMALLEST_GRID || n % 2 != 0)
        refuse(gas::Error::Kind::argument, "grid size %lld: a grid is even and at least %lld cells a side",
               (long long)n, (long long)gas::SMALLEST_GRID);
    if (n > gas::LARGEST_GRID)
        refuse(gas::Error::Kind::argument, "grid size %lld: at most %lld cells a side", (long long)n,
               (long long)gas::LARGEST_GRID);
    return n;
}

// The threads a simulation of n cells a side gets by default on `cores` cores, of which the
// tuner then picks the team.
int default_threads(int n, int cores) {
    // Measured on a 15-core machine (docs/performance.md): below 256 x 256 the hand-over to other
    // threads costs more than it saves. Above, every core but one, which is left to the window's
    // drawing or a video's encoder.
    if (n < 256 || cores < 2) return 1;
    return cores - 1 > gas::MAX_THREADS ? gas::MAX_THREADS : cores - 1;
}

// The threads a simulation starts; `tuned` when they are the default's, whose team the tuner
// picks, rather than a count asked for (by the caller or OMP_NUM_THREADS), which all take part.
struct ThreadCount {
    int threads;
    bool tuned;
};

ThreadCount requested_threads(int n, int threads) {
    if (threads < 0 || threads > gas::MAX_THREADS)
        refuse(gas::Error::Kind::argument, "thread count %lld: from 1 to %lld, or 0 for the default",
               (long long)threads, (long long)gas::MAX_THREADS);
    if (threads > 0) return {threads, false};
    const int from_environment = environment_threads();
    if (from_environment > 0) return {from_environment, false};
    const int by_default = default_threads(n, available_cores());
    return {by_default, by_default > 1};
}

// Carves the state's arrays out of one block, each on an ALIGNMENT boundary; with `base` null,
// only counts the bytes.
// attention: counted in 64 bits, as size_t has 32 in WebAssembly, where the sum for a grid from
// about 8,500 up would wrap to a small block written far past its end.
struct Carver {
    char* base;
    std::uint64_t used = 0;
    template <typename T> T* take(std::uint64_t count) {
        used = (used + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
        T* at = base ? reinterpret_cast<T*>(base + used) : nullptr;
        used += count * sizeof(T);
        return at;
    }
};

std::uint64_t lay_out(SimulationState& s, char* base, int workers) {
    const std::uint64_t field = std::uint64_t(s.grid.field_size);
    const std::uint64_t spectral = std::uint64_t(s.grid.spectral_size);
    const std::uint64_t padded = std::uint64_t(s.grid.padded_cells);
    const std::uint64_t row = std::uint64_t(s.grid.n);
    Carver carve{base};
    for (float** f : {&s.velocity_x, &s.velocity_y}) *f = carve.take<float>(field);
    for (float** f : {&s.spectral_x, &s.spectral_y}) *f = carve.take<float>(spectral);
    for (float** f : {&s.density, &s.density_source, &s.force_x, &s.force_y})
        *f = carve.take<float>(field);
    s.padded_source = carve.take<float>(padded);
    s.forced = carve.take<float>(2 * padded);
    for (float** f : {&s.factors.keep_x, &s.factors.keep_y, &s.factors.cross, &s.factors.damping})
        *f = carve.take<float>(spectral);
    s.stencils = carve.take<RowStencil>(std::uint64_t(workers));
    for (int w = 0; w < workers; ++w) {
        RowStencil stencil{carve.take<int>(row), carve.take<float>(row), carve.take<float>(row),
                           carve.take<float>(row), carve.take<float>(row)};
        if (base) s.stencils[w] = stencil;
    }
    return carve.used;
}

void allocate(SimulationState& s, int workers) {
    const std::uint64_t bytes = (lay_out(s, nullptr, workers) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    if (bytes <= SIZE_MAX) s.memory = std::aligned_alloc(ALIGNMENT, std::size_t(bytes));
    if (!s.memory)
        refuse(gas::Error::Kind::memory,
               "grid size %lld needs %.1f GiB of memory for its fields, which cannot be allocated",
               (long long)s.grid.n, double(bytes) / double(1ull << 30));
    std::memset(s.memory, 0, std::size_t(bytes));
    lay_out(s, static_cast<char*>(s.memory), workers);
}

fftwf_complex* as_complex(float* field) { return reinterpret_cast<fftwf_complex*>(field); }

// attention: under planner_lock.
TransformPlans make_plans(SimulationState& s, int jobs) {
    fftwf_plan_with_nthreads(jobs);
    const int n = s.grid.n;
    TransformPlans made;
    made.forward = fftwf_plan_dft_r2c_2d(n, n, s.spectral_x, as_complex(s.spectral_x), FFTW_ESTIMATE);
    made.inverse = fftwf_plan_dft_c2r_2d(n, n, as_complex(s.spectral_x), s.spectral_x, FFTW_ESTIMATE);
    return made;
}

// attention: under planner_lock.
void destroy(TransformPlans& old) {
    if (old.forward) fftwf_destroy_plan(old.forward);
    if (old.inverse) fftwf_destroy_plan(old.inverse);
    old = TransformPlans{};
}

// Values in [-1, 1) from a fixed linear congruential sequence: the same probe on every run.
void fill_probe(float* field, int count) {
    unsigned state = 1;
    for (int k = 0; k < count; ++k) {
        state = state * 1664525u + 1013904223u;
        field[k] = float(state >> 8) / float(1u << 23) - 1.0f;
    }
}

// The probe as the one-thread plans transform it, forward and then back.
struct ProbeTransforms {
    const float* forward;
    const float* inverse;
};

// attention: kept in `forced`, scratch that the first velocity step overwrites whole and that
// holds two transform fields (2 (n + 1)² > 2 n (n + 2) floats). Leaves spectral_x holding the
// probe's inverse transform.
ProbeTransforms transform_probe(SimulationState& s) {
    const int count = s.grid.spectral_size;
    const std::size_t bytes = sizeof(float) * std::size_t(count);
    float* const forward = s.forced;
    float* const inverse = s.forced + count;
    fill_probe(s.spectral_x, count);
    fftwf_execute_dft_r2c(s.serial_plans.forward, s.spectral_x, as_complex(s.spectral_x));
    std::memcpy(forward, s.spectral_x, bytes);
    fftwf_execute_dft_c2r(s.serial_plans.inverse, as_complex(s.spectral_x), s.spectral_x);
    std::memcpy(inverse, s.spectral_x, bytes);
    return {forward, inverse};
}

// True when `candidate` transforms the probe forward and back to the bits of `expected`.
// attention: leaves spectral_y holding the probe's inverse transform.
bool same_bits(SimulationState& s, const ProbeTransforms& expected, const TransformPlans& candidate) {
    const int count = s.grid.spectral_size;
    const std::size_t bytes = sizeof(float) * std::size_t(count);
    fill_probe(s.spectral_y, count);
    fftwf_execute_dft_r2c(candidate.forward, s.spectral_y, as_complex(s.spectral_y));
    if (std::memcmp(s.spectral_y, expected.forward, bytes) != 0) return false;
    fftwf_execute_dft_c2r(candidate.inverse, as_complex(s.spectral_y), s.spectral_y);
    return std::memcmp(s.spectral_y, expected.inverse, bytes) == 0;
}

// attention: FFTW's threaded plans may split a transform otherwise than one thread does, and
// then the last bits of every field differ (measured at 100 x 100 planned for 11 threads or
// more, 300 x 300 for 7 or more). Each threaded plan is checked against the one-thread plans on
// a probe, and one that differs gives way to the plans for half as many jobs; none, to the
// one-thread plans alone.
// attention: under planner_lock.
TransformPlans threaded_plans(SimulationState& s, const ProbeTransforms& probe, int team) {
    for (int jobs = team; jobs > 1; jobs /= 2) {
        TransformPlans threaded = make_plans(s, jobs);
        if (threaded.forward && threaded.inverse && same_bits(s, probe, threaded))
            return threaded;
        destroy(threaded);
    }
    return {};
}

// attention: FFTW's parallel loop is one for the process and carries no word of the plan that
// runs it, so the workers of the transform under way are the calling thread's. A loop that FFTW
// starts inside one of its jobs finds none and runs on the thread that holds the job.
thread_local Workers* transform_workers = nullptr;

void run_transform_jobs(void* (*work)(char*), char* jobs, std::size_t job_size, int count, void*) {
    Workers* const workers = transform_workers;
    if (!workers) {
        for (int j = 0; j < count; ++j) work(jobs + job_size * std::size_t(j));
        return;
    }
    struct Loop {
        void* (*work)(char*);
        char* jobs;
        std::size_t job_size;
    } loop{work, jobs, job_size};
    transform_workers = nullptr;
    workers->run(count, [](void* context, int j, int) {
        const Loop& l = *static_cast<Loop*>(context);
        l.work(l.jobs + l.job_size * std::size_t(j));
    }, &loop);
    transform_workers = workers;
}

// The plans of the team in use: its threaded ones, or the one-thread plans for a team of one or
// one without. All give the same bits.
const TransformPlans& plans_for_team(const SimulationState& s) noexcept {
    const TransformPlans& threaded = s.team_plans[std::size_t(s.workers->team())];
    return threaded.forward ? threaded : s.serial_plans;
}

// The simulation's workers for the transforms the calling thread runs in this scope.
struct TransformScope {
    explicit TransformScope(SimulationState& s) noexcept { transform_workers = s.workers.get(); }
    ~TransformScope() { transform_workers = nullptr; }
};

// Adds the time of a step to the frame's, for the tuner of the team.
class StepTimer {
  public:
    explicit StepTimer(SimulationState& s) noexcept : s_(s) {
        if (s.tuner) started_ = std::chrono::steady_clock::now();
    }
    ~StepTimer() {
        if (s_.tuner)
            s_.frame_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

  private:
    SimulationState& s_;
    std::chrono::steady_clock::time_point started_;
};

// FFTW set up for the library when it is loaded, before a host's threads can plan (FFTW asks for
// its threads to be set up before any other call): its planner behind a lock of its own, so that
// a host's plans on other threads and the library's exclude each other, and its parallel loops
// on the simulations' workers. The parallel-loop hook goes back to FFTW's own threads when the
// library is unloaded, so that a host that keeps FFTW loaded never calls into unmapped code.
class FftwSetUp {
  public:
    FftwSetUp() : ready_(fftwf_init_threads() != 0) {
        if (!ready_) return;
        fftwf_make_planner_thread_safe();
        fftwf_threads_set_callback(run_transform_jobs, nullptr);
    }
    ~FftwSetUp() {
        if (ready_) fftwf_threads_set_callback(nullptr, nullptr);
    }
    FftwSetUp(const FftwSetUp&) = delete;
    FftwSetUp& operator=(const FftwSetUp&) = delete;
    bool ready() const noexcept { return ready_; }

  private:
    bool ready_;
};

const FftwSetUp& fftw_set_up() {
    static const FftwSetUp set_up;
    return set_up;
}

// attention: made when the library is loaded, not at the first simulation, when a host's thread
// may be planning; and through the function, so that a simulation made by another file's static
// object before this one is initialized finds it made too.
[[maybe_unused]] const FftwSetUp& fftw_set_up_at_load = fftw_set_up();

// FFTW's thread count for new plans, as the host left it, put back when the scope ends.
class HostThreadCount {
  public:
    HostThreadCount() noexcept : count_(fftwf_planner_nthreads()) {}
    ~HostThreadCount() { fftwf_plan_with_nthreads(count_); }
    HostThreadCount(const HostThreadCount&) = delete;
    HostThreadCount& operator=(const HostThreadCount&) = delete;

  private:
    int count_;
};

// Plans the transforms for one thread and for each team size in `teams`, on the workers.
void plan(SimulationState& s, int threads, const std::vector<int>& teams) {
    std::lock_guard<std::mutex> hold(planner_lock());
    if (!fftw_set_up().ready())
        throw gas::Error(gas::Error::Kind::external, "FFTW could not start its threads");
    const HostThreadCount keep_the_hosts;
    s.serial_plans = make_plans(s, 1);
    if (!s.serial_plans.forward || !s.serial_plans.inverse) {
        destroy(s.serial_plans);
        refuse(gas::Error::Kind::external, "FFTW could not make the transform plans for grid size %lld",
               (long long)s.grid.n);
    }
    s.team_plans.resize(std::size_t(threads) + 1);
    if (threads == 1) return;
    const TransformScope on_the_workers(s);
    const ProbeTransforms probe = transform_probe(s);
    for (const int team : teams)
        if (team > 1) s.team_plans[std::size_t(team)] = threaded_plans(s, probe, team);
}

} // namespace

SimulationState::~State() {
    if (serial_plans.forward) {
        std::lock_guard<std::mutex> hold(planner_lock());
        destroy(serial_plans);
        for (TransformPlans& plans : team_plans) destroy(plans);
    }
    std::free(memory);
}

namespace gas {

// attention: the arrays' block says what it needed itself; what else cannot be had (threads' and
// plans' lists, the tuner) is a memory error too.
Simulation::Simulation(int n, int threads) try : state_(std::make_unique<State>(checked_grid(n))) {
    const ThreadCount requested = requested_threads(n, threads);
    allocate(*state_, requested.threads);
    state_->workers = std::make_unique<Workers>(requested.threads);
    if (requested.tuned) {
        state_->tuner = std::make_unique<TeamTuner>(requested.threads);
        state_->workers->set_team(state_->tuner->team());
    }
    plan(*state_, requested.threads,
         state_->tuner ? state_->tuner->sizes() : std::vector<int>{requested.threads});
    // Not a trace of the probe, in the spare floats of the rows either.
    const std::size_t bytes = sizeof(float) * std::size_t(state_->grid.spectral_size);
    std::memset(state_->spectral_x, 0, bytes);
    std::memset(state_->spectral_y, 0, bytes);
    std::memset(state_->forced, 0, 2 * bytes);
} catch (const std::bad_alloc&) {
    refuse(Error::Kind::memory,
           "grid size %lld: the simulation's threads and plans cannot be allocated", (long long)n);
}

Simulation::~Simulation() = default;

int Simulation::grid() const noexcept { return state_->grid.n; }
int Simulation::threads() const noexcept { return state_->workers->count(); }

float* Simulation::velocity_x() noexcept { return state_->velocity_x; }
float* Simulation::velocity_y() noexcept { return state_->velocity_y; }
float* Simulation::density() noexcept { return state_->density; }
float* Simulation::density_source() noexcept { return state_->density_source; }
float* Simulation::force_x() noexcept { return state_->force_x; }
float* Simulation::force_y() noexcept { return state_->force_y; }
float* Simulation::spectral_x() noexcept { return state_->spectral_x; }
float* Simulation::spectral_y() noexcept { return state_->spectral_y; }
const float* Simulation::velocity_x() const noexcept { return state_->velocity_x; }
const float* Simulation::velocity_y() const noexcept { return state_->velocity_y; }
const float* Simulation::density() const noexcept { return state_->density; }

const char* Simulation::field_name(int index) noexcept {
    static constexpr const char* NAMES[FIELD_COUNT] = {
        "velocity_x", "velocity_y", "density",    "density_source",
        "force_x",    "force_y",    "spectral_x", "spectral_y"};
    return NAMES[index];
}

FieldView Simulation::field(int index) noexcept {
    State& s = *state_;
    float* const values[FIELD_COUNT] = {s.velocity_x, s.velocity_y, s.density, s.density_source,
                                        s.force_x,    s.force_y,    s.spectral_x, s.spectral_y};
    const int columns = index < 6 ? s.grid.n : s.grid.spectral_stride; // the last two: spectral
    return {field_name(index), values[index], s.grid.n, columns};
}

FieldView Simulation::field(const char* name) {
    std::string names;
    for (int index = 0; index < FIELD_COUNT; ++index) {
        if (std::strcmp(field_name(index), name) == 0) return field(index);
        names += std::string(" ") + field_name(index);
    }
    throw Error(Error::Kind::argument, "unknown field: " + shown(name) + " (fields:" + names + ")");
}

void Simulation::prepare_frame() noexcept {
    State& s = *state_;
    if (s.tuner && s.frame_seconds > 0) s.workers->set_team(s.tuner->next_team(s.frame_seconds));
    s.frame_seconds = 0;
    const StepTimer timer(s);
    ::prepare_frame(s);
}

bool Simulation::velocity_step(float dt) noexcept {
    const StepTimer timer(*state_);
    return ::velocity_step(*state_, dt);
}

void Simulation::density_step(float dt) noexcept {
    {
        const StepTimer timer(*state_);
        ::density_step(*state_, dt);
    }
    state_->workers->rest(); // the frame's last step
}
void Simulation::bring_flow_to_rest() noexcept { ::bring_flow_to_rest(*state_); }

} // namespace gas

void forward_transform(SimulationState& s, float* field) {
    const TransformScope scope(s);
    fftwf_execute_dft_r2c(plans_for_team(s).forward, field, as_complex(field));
}

void inverse_transform(SimulationState& s, float* field) {
    const TransformScope scope(s);
    fftwf_execute_dft_c2r(plans_for_team(s).inverse, as_complex(field), field);
}
