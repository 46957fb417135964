// Checkpoints: the whole solver and viewer state as one versioned, checksummed file, which
// gas-replay saves and loads. The layout is tabled in docs/file-formats.md.
#pragma once

#include "atomic_file.h"
#include "grid.h"

#include <cstddef>

// Magic 8, byte-order mark 4, format version 4, GRID_N 4, CRC-32 of the payload 4, its length 8.
constexpr std::size_t CHECKPOINT_HEADER_SIZE = 32;
// time_step and sim_time (doubles); the four flags, window size and last pointer (8 int32).
constexpr std::size_t CHECKPOINT_SETTINGS_SIZE = 2 * 8 + 8 * 4;
// Then the six grid fields and the two spectral fields, whole, as floats.
constexpr std::size_t CHECKPOINT_PAYLOAD_SIZE =
    CHECKPOINT_SETTINGS_SIZE + 4 * (6 * std::size_t(FIELD_SIZE) + 2 * std::size_t(SPECTRAL_SIZE));
constexpr std::size_t CHECKPOINT_SIZE = CHECKPOINT_HEADER_SIZE + CHECKPOINT_PAYLOAD_SIZE;

// Writes the state of `gas` and `viewer` into CHECKPOINT_SIZE bytes.
void checkpoint_encode(unsigned char* bytes);
// True when `bytes` are a checkpoint this build loads; touches no state.
bool checkpoint_check(const unsigned char* bytes, std::size_t size, FileError& error);
// Replaces the state of `gas` and `viewer` with that of bytes that passed checkpoint_check.
void checkpoint_restore(const unsigned char* bytes);

// Saves the state to `path`, whole or not at all (see atomic_file.h).
bool checkpoint_save(const char* path, FileError& error);
// Reads and checks all of the file at `path`, then restores it; the state stays as it was when
// anything is wrong with the file.
bool checkpoint_load(const char* path, FileError& error);
