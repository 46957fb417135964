// The temporary files being written and the helper programs writing them (ffmpeg), kept where a
// signal handler can find them: a program that ends on SIGINT, SIGTERM or SIGHUP calls
// remove_temporary_files() from its handler, so that no half-made file is left behind.
//
// attention: signals reach the whole process, so this list is process-wide by nature, the one
// piece of global state in the file code. The libraries fill it and install no handler: the
// program that links them decides what its signals do.
#pragma once

#include "gas-solver/files.h"

#include <sys/types.h>

// Notes `path` (copied) as a temporary file to remove on a signal. The slot, or -1 when all
// slots are taken (the file is then written as usual but not removed on a signal).
int note_temporary_file(const char* path);
// Forgets the file of `slot` (-1 does nothing): it has been renamed into place or removed.
void forget_temporary_file(int slot);
// Notes a running helper process to stop on a signal; false when all slots are taken.
bool note_helper_process(pid_t pid);
// Forgets a helper process that has ended.
void forget_helper_process(pid_t pid);

// gas::remove_temporary_files() (files.h) stops every noted helper process and removes every
// noted file.
