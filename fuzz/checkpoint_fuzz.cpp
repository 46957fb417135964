// libFuzzer target: arbitrary bytes as a checkpoint file, through the reader that `load` uses.
// The reader refuses, with a reason, whatever is not a checkpoint of this build; a checkpoint it
// takes restores a state that saves back to the very same bytes and runs a frame from there.
// Each input is tried as it is and once more with its checksum made right, so that mutations also
// reach the checks behind the checksum.
#include "checkpoint.h"
#include "simulation.h"
#include "viewer.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t CRC_AT = 20; // in the header

unsigned char resealed[CHECKPOINT_SIZE];
unsigned char saved[CHECKPOINT_SIZE];

[[noreturn]] void broken(const char* invariant) {
    std::fprintf(stderr, "checkpoint_fuzz: invariant broken: %s\n", invariant);
    std::abort();
}

void try_checkpoint(const unsigned char* bytes, std::size_t size) {
    FileError error = "";
    if (!checkpoint_check(bytes, size, error)) {
        if (error[0] == '\0') broken("a file refused without a reason");
        return;
    }
    if (size != CHECKPOINT_SIZE) broken("a file of the wrong size taken");
    checkpoint_restore(bytes);
    checkpoint_encode(saved);
    if (std::memcmp(saved, bytes, size) != 0) broken("a loaded state saves to other bytes");
    run_frame();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The frames' time step lines have nowhere useful to go.
    if (!std::freopen("/dev/null", "w", stdout)) broken("standard output to /dev/null");
    init_simulation();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try_checkpoint(data, size);
    if (size != CHECKPOINT_SIZE) return 0;
    std::memcpy(resealed, data, size);
    const uLong crc = crc32(crc32(0, nullptr, 0), resealed + CHECKPOINT_HEADER_SIZE,
                            uInt(CHECKPOINT_PAYLOAD_SIZE));
    for (int b = 0; b < 4; ++b) resealed[CRC_AT + b] = static_cast<unsigned char>(crc >> (8 * b));
    try_checkpoint(resealed, size);
    return 0;
}
