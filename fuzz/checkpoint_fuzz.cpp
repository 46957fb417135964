// libFuzzer target: arbitrary bytes as a checkpoint file, through the reader that `load` uses.
// The reader refuses, with a reason, whatever is not a checkpoint the library loads; a checkpoint
// it takes restores, into a session of the checkpoint's grid size, a state that saves back to the
// very same bytes (an older version: to a current one that loads) and runs a frame from there. Each input is tried as it is and once more with
// its checksum made right, so that mutations also reach the checks behind the checksum.
#include "checkpoint.h"
#include "gas-solver/session.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t CRC_AT = 20; // in the header

std::vector<unsigned char> resealed, saved;

[[noreturn]] void broken(const char* invariant) {
    std::fprintf(stderr, "checkpoint_fuzz: invariant broken: %s\n", invariant);
    std::abort();
}

// One session per grid size a checkpoint was taken at, kept: an input holds a whole checkpoint,
// so the sizes stay as small as the inputs.
gas::Session& session_of(int n) {
    static std::map<int, std::unique_ptr<gas::Session>> sessions;
    std::unique_ptr<gas::Session>& session = sessions[n];
    if (!session) session = std::make_unique<gas::Session>(n, 1);
    return *session;
}

void try_checkpoint(const unsigned char* bytes, std::size_t size) {
    FileError error = "";
    const int n = checkpoint_check(bytes, size, error);
    if (n == 0) {
        if (error[0] == '\0') broken("a file refused without a reason");
        return;
    }
    const std::uint32_t version = checkpoint_version(bytes);
    if (size != checkpoint_size(n, version)) broken("a file of the wrong size taken");
    gas::Session& session = session_of(n);
    checkpoint_restore(bytes, session.simulation(), session.settings());
    saved.resize(checkpoint_size(n));
    checkpoint_encode(session, saved.data());
    // An older version saves as the current one, which must load and save the same again.
    if (version != CHECKPOINT_VERSION) {
        if (checkpoint_check(saved.data(), saved.size(), error) != n)
            broken("an older checkpoint saves to one that does not load");
    } else if (std::memcmp(saved.data(), bytes, size) != 0) {
        broken("a loaded state saves to other bytes");
    }
    session.run_frame();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The frames' time step lines have nowhere useful to go.
    if (!std::freopen("/dev/null", "w", stdout)) broken("standard output to /dev/null");
    session_of(16); // the seeds' size, made before the first input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try_checkpoint(data, size);
    if (size <= CHECKPOINT_HEADER_SIZE) return 0;
    resealed.assign(data, data + size);
    const uLong crc = crc32_z(crc32(0, nullptr, 0), resealed.data() + CHECKPOINT_HEADER_SIZE,
                              size - CHECKPOINT_HEADER_SIZE);
    for (int b = 0; b < 4; ++b) resealed[CRC_AT + b] = static_cast<unsigned char>(crc >> (8 * b));
    try_checkpoint(resealed.data(), size);
    return 0;
}
