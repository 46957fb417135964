// The temporary files being written and the helper programs writing them (ffmpeg), kept where a
// signal handler can find them: a program that ends on SIGINT, SIGTERM or SIGHUP calls
// remove_temporary_files() from its handler, so that no half-made file is left behind.
//
// attention: signals reach the whole process, so this list is process-wide by nature, the one
// piece of global state in the file code. The libraries fill it and install no handler: the
// program that links them decides what its signals do.
//
// The handler may run on any of the program's threads while others go on: a file is created, and
// a helper started, inside a Making, which the clean-up waits for, so that each is noted before
// the process can end.
// The list grows as more files are written at once; its slots are reused once forgotten.
#pragma once

#include "gas-solver/files.h"
#include "signal_mask.h"

#include <sys/types.h>

// Notes `path` (copied) as a temporary file to remove on a signal, before it is created. Its slot,
// or -1 when no memory could be had for one.
int note_temporary_file(const char* path);
// Forgets the file of `slot` (-1 does nothing): it has been renamed into place or removed.
void forget_temporary_file(int slot);
// Notes a running helper process to stop on a signal; false when no memory could be had.
bool note_helper_process(pid_t pid);
// Forgets a helper process that has ended.
void forget_helper_process(pid_t pid);

// While it lives, the calling thread takes no signal and a clean-up begun on another thread waits
// for it: what is made and noted meanwhile is removed by it. Nothing may be made when allowed()
// is false: the clean-up has begun and the process is ending.
class Making {
  public:
    Making();
    ~Making();
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;
    bool allowed() const { return allowed_; }
    // The thread's signal mask outside.
    const sigset_t& mask() const { return blocked_.saved(); }

  private:
    SignalsBlocked blocked_;
    bool allowed_;
};
