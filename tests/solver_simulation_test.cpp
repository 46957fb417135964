// gas::Simulation as a user of the library makes it: the grid sizes it takes and those it refuses,
// and simulations of different sizes in one process, stepped in turn or at once on two threads,
// each giving the bits it gives alone.
#include "program_run.h"
#include "sanitized.h"

#include "gas-solver/files.h"
#include "solver_fixture.h"

#include <fftw3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fields = std::vector<std::vector<float>>;

bool same_bits(const Fields& a, const Fields& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t f = 0; f < a.size(); ++f)
        if (a[f].size() != b[f].size() ||
            std::memcmp(a[f].data(), b[f].data(), sizeof(float) * a[f].size()) != 0)
            return false;
    return true;
}

// The sizes a simulation takes give a flow at rest with no gas, n × n cells in the grid fields
// and rows of n + 2 floats in the spectral ones, on the thread count asked for.
TEST(SimulationSizes, EvenSizesFromEightAreTakenAtRest) {
    for (const int n : {8, 64, 100, 256}) {
        SCOPED_TRACE(n);
        gas::Simulation simulation(n, 1);
        EXPECT_EQ(simulation.grid(), n);
        EXPECT_EQ(simulation.threads(), 1);
        const Fields fields = copy_of_fields(simulation);
        for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
            const gas::FieldView field = simulation.field(f);
            EXPECT_EQ(field.rows, n) << field.name;
            EXPECT_EQ(field.columns, f < 6 ? n : n + 2) << field.name;
            for (const float value : fields[f])
                ASSERT_EQ(value, 0.0f) << field.name;
        }
    }
}

// A size that is odd, below 8 or beyond what an int indexes, and a thread count outside 0 to
// 256, are refused as arguments, with the value named; a session passes the refusal on.
TEST(SimulationSizes, OddSmallAndHugeSizesAndBadThreadCountsAreRefused) {
    struct Case {
        int n, threads;
        std::string message;
    };
    const std::string small = ": a grid is even and at least 8 cells a side";
    const Case cases[] = {
        {7, 1, "grid size 7" + small},
        {6, 1, "grid size 6" + small},
        {0, 1, "grid size 0" + small},
        {-2, 1, "grid size -2" + small},
        {101, 1, "grid size 101" + small},
        {INT_MIN, 1, "grid size -2147483648" + small},
        {46340, 1, "grid size 46340: at most 46338 cells a side"},
        {64, -1, "thread count -1: from 1 to 256, or 0 for the default"},
        {64, 257, "thread count 257: from 1 to 256, or 0 for the default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            gas::Simulation simulation(c.n, c.threads);
            ADD_FAILURE() << "made a simulation of " << c.n << " on " << c.threads << " threads";
        } catch (const gas::Error& e) {
            EXPECT_EQ(e.kind(), gas::Error::Kind::argument);
            EXPECT_EQ(e.what(), c.message);
        }
        try {
            gas::Session session(c.n, c.threads);
            ADD_FAILURE() << "made a session of " << c.n << " on " << c.threads << " threads";
        } catch (const gas::Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// The bytes a simulation's eight fields take alone: 4 (6 n² + 2 n (n + 2)).
double field_bytes(double n) {
    return 4 * (6 * n * n + 2 * n * (n + 2));
}

// The address space of the process, in bytes, or 0.
double address_space_bytes() {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    const int read = std::fscanf(statm, "%ld", &pages);
    std::fclose(statm);
    return read == 1 ? double(pages) * double(sysconf(_SC_PAGESIZE)) : 0;
}

// What making a simulation of n cells a side reports in a child whose address space may grow by
// 1 GiB at most: "made", or the error's kind and message.
std::string made_under_a_memory_limit(int n) {
    int report[2];
    if (pipe(report) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const rlim_t limit = rlim_t(address_space_bytes() + double(1 << 30));
        const rlimit address_space{limit, limit};
        std::string text = "no limit";
        if (address_space_bytes() > 0 && setrlimit(RLIMIT_AS, &address_space) == 0) {
            try {
                gas::Simulation simulation(n, 1);
                text = "made";
            } catch (const gas::Error& e) {
                text = std::to_string(int(e.kind())) + " " + e.what();
            }
        }
        const bool sent = write(report[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(sent ? 0 : 1);
    }
    close(report[1]);
    const std::string text = read_to_end(report[0]);
    const int status = wait_for_end(child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + text;
    return text;
}

// The largest size a simulation takes needs some 69 GB for its fields alone; 1 GiB more than
// the process holds cannot give it, and the refusal names the size and the memory it needed.
TEST(SimulationSizes, SizeWhoseMemoryCannotBeHadIsRefusedWithTheMemoryItNeeds) {
#ifdef GAS_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators end the process when an allocation fails";
#endif
    const std::string report = made_under_a_memory_limit(46338);
    const std::string expected_start =
        std::to_string(int(gas::Error::Kind::memory)) + " grid size 46338 needs ";
    ASSERT_EQ(report.compare(0, expected_start.size(), expected_start), 0) << report;
    const std::string memory_end = " GiB of memory for its fields, which cannot be allocated";
    ASSERT_GT(report.size(), expected_start.size() + memory_end.size()) << report;
    EXPECT_EQ(report.substr(report.size() - memory_end.size()), memory_end) << report;
    const double gib = std::strtod(report.c_str() + expected_start.size(), nullptr);
    EXPECT_GE(gib, field_bytes(46338) / double(1ull << 30)) << report;
}

// A stirring as a hand and the scripted pointer give it, frame by frame: drags along a path in
// a 500 × 500 window for the first half, then the scripted pointer.
constexpr int STIRRED_FRAMES = 60;

void stir_frame(gas::Session& session, int frame) {
    if (frame == 0) session.record_window_size(500, 500);
    if (frame < STIRRED_FRAMES / 2)
        session.on_pointer_drag(250 + int(150 * std::cos(0.3 * frame)),
                                250 + int(150 * std::sin(0.4 * frame)));
    if (frame == STIRRED_FRAMES / 2) session.on_key('a');
    session.run_frame();
}

// A session of n cells a side on `threads` threads (0: the default) made and stirred by itself:
// its fields afterwards.
Fields stirred_alone(int n, int threads = 0) {
    gas::Session session(n, threads);
    for (int frame = 0; frame < STIRRED_FRAMES; ++frame) stir_frame(session, frame);
    return copy_of_fields(session.simulation());
}

bool any_gas(const Fields& fields) {
    const std::vector<float>& density = fields[2];
    for (const float value : density)
        if (value > 1.0f) return true;
    return false;
}

// Two sizes, each stirred alone, then side by side in turn frame by frame: the same bits.
TEST(TwoSimulations, SteppedInTurnEachGivesTheBitsItGivesAlone) {
    const Fields alone_64 = stirred_alone(64), alone_100 = stirred_alone(100);
    ASSERT_TRUE(any_gas(alone_64) && any_gas(alone_100)) << "too little stirring to compare";
    gas::Session small(64), large(100);
    for (int frame = 0; frame < STIRRED_FRAMES; ++frame) {
        stir_frame(small, frame);
        stir_frame(large, frame);
    }
    EXPECT_TRUE(same_bits(copy_of_fields(small.simulation()), alone_64));
    EXPECT_TRUE(same_bits(copy_of_fields(large.simulation()), alone_100));
}

// A simulation of n cells a side made and dropped `times` times, then one stirred: its fields.
Fields made_over_and_stirred(int n, int times) {
    for (int made = 0; made < times; ++made) gas::Simulation simulation(n);
    return stirred_alone(n);
}

// The same two, each made and stirred on a thread of its own at the same time. FFTW's planner,
// the process's, takes one plan at a time: simulations made over and over on both threads at
// once corrupt its memory unless the library makes them in turn (with its lock taken out, ten
// runs of ten ended on a damaged heap). ThreadSanitizer does not see that race: it is inside
// FFTW, which is not instrumented.
TEST(TwoSimulations, OnTwoThreadsAtOnceEachGivesTheBitsItGivesAlone) {
    constexpr int MADE_OVER = 40;
    const Fields alone_64 = stirred_alone(64), alone_100 = stirred_alone(100);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Fields on_thread_64, on_thread_100;
        std::thread small([&on_thread_64] { on_thread_64 = made_over_and_stirred(64, MADE_OVER); });
        std::thread large(
            [&on_thread_100] { on_thread_100 = made_over_and_stirred(100, MADE_OVER); });
        small.join();
        large.join();
        EXPECT_TRUE(same_bits(on_thread_64, alone_64));
        EXPECT_TRUE(same_bits(on_thread_100, alone_100));
    }
}

// A host program's own FFTW plans, made on one thread while simulations are made on another (each
// planning its threaded transforms): they transform right, and the simulations give their bits.
// FFTW's planner is the process's: without the lock that the library gives it when it is loaded,
// runs of this test ended on a damaged heap. The thread count a host sets for its own plans
// (docs/library.md: at a moment when no simulation is made) stays what it set.
TEST(HostFftw, PlansOfItsOwnOnAnotherThreadWhileSimulationsAreMade) {
    constexpr int MADE_OVER = 40, HOST_THREADS = 3;
    const Fields alone_64 = stirred_alone(64);
    std::atomic<bool> done{false};
    int wrong = 0, planned = 0;
    std::thread host([&] {
        constexpr int LARGEST = 48;
        float* const data = fftwf_alloc_real(std::size_t(LARGEST) * (LARGEST + 2));
        fftwf_complex* const spectrum = reinterpret_cast<fftwf_complex*>(data);
        while (!done.load()) {
            for (const int n : {24, 36, LARGEST}) {
                const fftwf_plan plan = fftwf_plan_dft_r2c_2d(n, n, data, spectrum, FFTW_ESTIMATE);
                // All ones: the zero-frequency coefficient is n², every other one is 0.
                std::fill(data, data + std::size_t(n) * std::size_t(n + 2), 1.0f);
                fftwf_execute(plan);
                fftwf_destroy_plan(plan);
                ++planned;
                if (spectrum[0][0] != float(n * n) || spectrum[0][1] != 0) ++wrong;
                for (int k = 1; k < n * (n / 2 + 1); ++k)
                    if (std::fabs(spectrum[k][0]) + std::fabs(spectrum[k][1]) > 1e-3f) ++wrong;
            }
        }
        fftwf_free(data);
    });
    for (int made = 0; made < MADE_OVER; ++made) {
        const gas::Simulation on_threads(100, 3), on_two(64, 2);
    }
    const Fields stirred = stirred_alone(64);
    done = true;
    host.join();
    EXPECT_GT(planned, 0);
    EXPECT_EQ(wrong, 0) << "of the host's transforms, wrong coefficients";
    EXPECT_TRUE(same_bits(stirred, alone_64));
    fftwf_plan_with_nthreads(HOST_THREADS);
    { const gas::Simulation on_threads(100, 4); }
    EXPECT_EQ(fftwf_planner_nthreads(), HOST_THREADS);
    fftwf_plan_with_nthreads(1);
}

// A load of a checkpoint of another size gives the session a simulation on the thread count the
// session was made with: a count asked for stays that count, the default is the default for the
// new size (which differs between 16 and 256 on a machine of several cores).
TEST(ThreadCounts, ALoadOfAnotherSizeKeepsTheCountTheSessionWasMadeWith) {
    char folder[] = "/tmp/gas-threads-load-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr) << std::strerror(errno);
    const std::string small = std::string(folder) + "/16.ckpt", large = std::string(folder) + "/256.ckpt";
    gas::save_checkpoint(gas::Session(16, 1), small.c_str());
    gas::save_checkpoint(gas::Session(256, 1), large.c_str());
    struct Case {
        int threads;   // the session's, 0 for the default
        int at_16, at_256; // what a simulation of each size gets
    };
    for (const Case c : {Case{3, 3, 3}, Case{0, gas::Simulation(16).threads(), gas::Simulation(256).threads()}}) {
        SCOPED_TRACE("made with " + std::to_string(c.threads) + " threads");
        gas::Session session(16, c.threads);
        gas::load_checkpoint(session, large.c_str());
        ASSERT_EQ(session.grid(), 256);
        EXPECT_EQ(session.simulation().threads(), c.at_256);
        gas::load_checkpoint(session, small.c_str());
        ASSERT_EQ(session.grid(), 16);
        EXPECT_EQ(session.simulation().threads(), c.at_16);
    }
    std::remove(small.c_str());
    std::remove(large.c_str());
    rmdir(folder);
}

// FFTW's threaded plans for some job counts split a transform otherwise than one thread and give
// other bits (measured: 64 x 64 planned for 9 and 10 threads, 100 x 100 for 11 on). The
// simulation plans for a job count whose bits are those of one thread, and then gives them on
// any thread count, those included.
TEST(ThreadCounts, WhereThreadedTransformsDifferTheBitsAreStillTheOneThreadBits) {
    struct Case {
        int grid, threads;
    };
    for (const Case c : {Case{64, 9}, Case{64, 10}, Case{100, 11}, Case{100, 12}, Case{100, 16}}) {
        SCOPED_TRACE(std::to_string(c.grid) + " on " + std::to_string(c.threads) + " threads");
        EXPECT_EQ(gas::Simulation(c.grid, c.threads).threads(), c.threads);
        EXPECT_TRUE(same_bits(stirred_alone(c.grid, c.threads), stirred_alone(c.grid, 1)));
    }
}

} // namespace
