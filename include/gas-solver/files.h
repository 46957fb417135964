// A session's files: checkpoints of its whole state, and fields as NumPy .npy files. Each save
// replaces its file whole or not at all (a temporary file beside it, synced, renamed over it,
// written in pieces with no copy of the file in memory); a failure is a gas::Error of kind file
// naming the file and what is wrong, and leaves both the file and the session as they were, but
// for a folder that cannot be synced once the new file is in place, which the message says
// ("replaced, but cannot sync its folder to disk, ...").
#pragma once

#include "gas-solver/session.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace gas {

// Writes the whole state (settings, window, pointer, all eight fields) to `path`.
GAS_API void save_checkpoint(const Session& session, const char* path);
// Reads and checks all of the checkpoint at `path`, then replaces the session's whole state
// with it, on a simulation of the checkpoint's grid size (a new one, on the thread count the
// session was made with, when that differs). Error::Kind::memory when the checkpoint's bytes
// cannot be held.
GAS_API void load_checkpoint(Session& session, const char* path);
// The bytes save_checkpoint writes, in memory.
GAS_API std::vector<unsigned char> checkpoint_bytes(const Session& session);
// load_checkpoint from the `size` bytes at `bytes`: Error::Kind::argument ("not a checkpoint:
// ...") when they are not a checkpoint that load_checkpoint takes.
GAS_API void load_checkpoint_bytes(Session& session, const unsigned char* bytes, std::size_t size);
// Writes the field called `name` as .npy format 1.0, little-endian float32 in C order, shape
// (n, n), or (n, n + 2) for the spectral fields; element [j, i] is cell (i, j). A name with
// another extension than .npy (.txt, .csv) is refused, Error::Kind::argument.
GAS_API void export_field(Session& session, const char* name, const char* path);

// For a program's handler of the signals that end it: stops the ffmpeg of any video under way
// (SIGKILL, then waits for it) and removes the temporary file of every save, export, snapshot and
// video under way, so that no half-made file is left. The library installs no handler itself.
// Async-signal-safe: allocates nothing, takes no lock, calls only kill, waitpid, unlink and
// nanosleep. It may run on any thread: it first waits for the files and ffmpeg being made on
// others, and a second call meanwhile (another signal, on another thread) waits for the first.
// A forked child's call leaves its parent's files and ffmpeg alone: the child forgets them at the
// fork, with signals held back until it has.
// attention: the process must end after it: no temporary file can be made any more.
GAS_API void remove_temporary_files() noexcept;

// A ready handler for each of `signals` (SIGINT, SIGTERM, SIGHUP, ...) that is at its default
// action now: remove_temporary_files(), then `before_ending` when given (async-signal-safe calls
// only), then the process ends as the signal's default action ends it. A signal that is ignored
// (nohup) or has a handler stays as it is.
GAS_API void end_cleanly_on(std::initializer_list<int> signals,
                            void (*before_ending)() = nullptr) noexcept;

} // namespace gas
