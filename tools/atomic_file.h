// Files that replace a user's file whole or not at all: written under a temporary name in the
// destination's folder, flushed to disk, then renamed over the destination, whose folder is then
// synced. A reader, a crash or a full disk leaves either the old file or the complete new one.
#pragma once

#include <climits>
#include <cstddef>

struct AtomicFile {
    int fd = -1;                       // the temporary file, open for writing; -1 when none
    char path[PATH_MAX];               // the destination
    char temp_path[PATH_MAX + 32];     // beside it: "<folder>/.<name>.XXXXXX"
    char error[PATH_MAX + 128];        // what went wrong, in words, after a false return
};

// Creates the temporary file beside `path`, with the mode a new file would get. False when the
// folder is missing or cannot be written, or `path` names a folder.
bool atomic_begin(AtomicFile& file, const char* path);
// Writes all of `data`, retrying short writes. False on any failure (full disk, size limit).
bool atomic_write(AtomicFile& file, const void* data, std::size_t size);
// Flushes the temporary file to disk, renames it to the destination and syncs the folder.
bool atomic_commit(AtomicFile& file);
// Closes and removes the temporary file, if any; the destination is untouched.
void atomic_abandon(AtomicFile& file);
