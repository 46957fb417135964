// Files that replace a user's file whole or not at all: written under a temporary name in the
// destination's folder, flushed to disk, then renamed over the destination, whose folder is then
// synced. A reader, a crash or a full disk leaves either the old file or the complete new one.
// A destination that is a symbolic link is followed to the file it names, which is replaced in
// its own folder; the link stays. Only regular files are replaced, keeping their permissions and,
// where the process may set them, their owner and group; a new file gets 0666 less the umask.
#pragma once

#include <climits>
#include <cstddef>

constexpr std::size_t FILE_ERROR_SIZE = PATH_MAX + 128;
using FileError = char[FILE_ERROR_SIZE]; // what is wrong with a file, in words

struct AtomicFile {
    int fd = -1;                   // the temporary file, open for writing; -1 when none
    int folder_fd = -1;            // the target's folder, open to sync it; -1 when none
    char path[PATH_MAX];           // the destination as given
    char target[PATH_MAX];         // the file replaced: `path`, or where its symbolic links lead
    char temp_path[PATH_MAX + 32]; // beside the target: "<folder>/.<name>.XXXXXX"
    int noted = -1;                // its slot in the list of temporary_files.h; -1 when none
    FileError error;               // what went wrong, after a false return
    int error_number = 0;          // the system's error number behind it
};

// Creates the temporary file beside the target of `path`, noted for removal on a signal, and opens
// the folder to sync it later. False, with nothing created, when the target exists and is not a
// regular file, when its name or path is too long for its folder, or when the folder is missing,
// cannot take a new file or cannot be opened (one the process may write but not read).
bool atomic_begin(AtomicFile& file, const char* path);
// Writes all of `data` to `fd`, retrying short and interrupted writes. False, with errno set
// (EIO for a write of nothing), on any failure.
bool write_all(int fd, const void* data, std::size_t size);
// Writes all of `data`, retrying short writes. False on any failure (full disk, size limit).
bool atomic_write(AtomicFile& file, const void* data, std::size_t size);
// Flushes the temporary file to disk, renames it over the target and syncs the folder. False
// with the target untouched on a failure before the rename; after it, only when the folder
// cannot be synced, and then the message says that the file was replaced.
bool atomic_commit(AtomicFile& file);
// Closes and removes the temporary file, if any; the destination is untouched.
void atomic_abandon(AtomicFile& file);
// All of the above for a file written in one piece: `path` holds `data` after a true return and
// is untouched after a false one (but for a folder that cannot be synced after the rename, as
// atomic_commit says), with no temporary file left where it could be removed.
bool atomic_save(AtomicFile& file, const char* path, const void* data, std::size_t size);
