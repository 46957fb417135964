// Checkpoints: the whole solver and viewer state as one versioned, checksummed file. The layout
// is tabled in docs/file-formats.md.
#pragma once

#include "atomic_file.h"
#include "gas-solver/session.h"

#include <cstddef>

#include <cstdint>

// Magic 8, byte-order mark 4, format version 4, n 4, CRC-32 of the payload 4, its length 8.
constexpr std::size_t CHECKPOINT_HEADER_SIZE = 32;
// The version written; version 1, without the brush, is read too (as brush cell, which every
// run before version 2 pushed with).
constexpr std::uint32_t CHECKPOINT_VERSION = 2;
// time_step and sim_time (doubles); the four flags, window size and last pointer (8 int32);
// from version 2 on the brush (int32).
constexpr std::size_t checkpoint_settings_size(std::uint32_t version) {
    return 2 * 8 + 8 * 4 + (version >= 2 ? 4 : 0);
}

// The bytes of a checkpoint of an n × n grid: header, settings, then the six grid fields and
// the two spectral fields, whole, as floats (321,684 at 100 in version 2).
std::uint64_t checkpoint_size(int n, std::uint32_t version = CHECKPOINT_VERSION);
// The format version in the header of bytes that passed checkpoint_check.
std::uint32_t checkpoint_version(const unsigned char* bytes);

// Writes the session's state into checkpoint_size(grid) bytes.
void checkpoint_encode(const gas::Session& session, unsigned char* bytes);
// The grid size of the checkpoint in `bytes` when it is one the library loads, else 0 with the
// reason in `error`; touches no state.
int checkpoint_check(const unsigned char* bytes, std::size_t size, FileError& error);
// Replaces the state of `simulation` (of the checkpoint's size) and `settings` with that of
// bytes that passed checkpoint_check.
void checkpoint_restore(const unsigned char* bytes, gas::Simulation& simulation,
                        gas::ViewerSettings& settings);
