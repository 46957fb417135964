// Saving and loading a checkpoint of the stirred state, through the files gas-replay writes:
// temporary file, fsync, rename and folder sync on the way out; bounded read and every check on
// the way in.
#include "checkpoint.h"
#include "gas-solver/files.h"
#include "stirred_state.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A folder of its own under TMPDIR (or /tmp), removed at exit: the timings include the disk's.
struct ScratchCheckpoint {
    std::string folder, path;
    ~ScratchCheckpoint() {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

const char* checkpoint_path() {
    static ScratchCheckpoint scratch = [] {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/gas-bench-XXXXXX";
        if (!mkdtemp(folder.data())) return ScratchCheckpoint{};
        return ScratchCheckpoint{folder, folder + "/bench.ckpt"};
    }();
    return scratch.path.c_str();
}

// Runs `file_work` once an iteration; stops at the first failure, which the report shows.
template <typename FileWork> void time_file_work(benchmark::State& state, FileWork file_work) {
    for (auto _ : state) {
        try {
            file_work();
        } catch (const gas::Error& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

void BM_CheckpointSave(benchmark::State& state) {
    const auto session = stirred_session(int(state.range(0)), 0);
    time_file_work(state, [&] { gas::save_checkpoint(*session, checkpoint_path()); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(checkpoint_size(session->grid())));
}
BENCHMARK(BM_CheckpointSave)
    ->ArgName("grid")
    ->Arg(100)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_CheckpointLoad(benchmark::State& state) {
    const auto session = stirred_session(int(state.range(0)), 0);
    try {
        gas::save_checkpoint(*session, checkpoint_path());
    } catch (const gas::Error& e) {
        state.SkipWithError(e.what());
        return;
    }
    time_file_work(state, [&] { gas::load_checkpoint(*session, checkpoint_path()); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(checkpoint_size(session->grid())));
}
BENCHMARK(BM_CheckpointLoad)->ArgName("grid")->Arg(100)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
