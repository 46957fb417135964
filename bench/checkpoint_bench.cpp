// Saving and loading a checkpoint of the stirred state, through the files gas-replay writes:
// temporary file, fsync, rename and folder sync on the way out; bounded read and every check on
// the way in.
#include "checkpoint.h"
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

void BM_CheckpointSave(benchmark::State& state) {
    stirred_snapshots();
    FileError error;
    for (auto _ : state)
        if (!checkpoint_save(checkpoint_path(), error)) {
            state.SkipWithError(error);
            break;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(CHECKPOINT_SIZE));
}
BENCHMARK(BM_CheckpointSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CheckpointLoad(benchmark::State& state) {
    stirred_snapshots();
    FileError error;
    if (!checkpoint_save(checkpoint_path(), error)) {
        state.SkipWithError(error);
        return;
    }
    for (auto _ : state)
        if (!checkpoint_load(checkpoint_path(), error)) {
            state.SkipWithError(error);
            break;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(CHECKPOINT_SIZE));
}
BENCHMARK(BM_CheckpointLoad)->Unit(benchmark::kMicrosecond);

} // namespace
