#include "atomic_file.h"

#include "temporary_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Keeps the temporary name within the folder entry limit whatever the destination's length.
constexpr std::size_t TEMP_NAME_PART = 200;
constexpr int MAX_LINKS = 40; // as many as the kernel follows in one path lookup
constexpr int NAME_TRIES = 100;
constexpr char NAME_CHARACTERS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int SUFFIX_LENGTH = 6;

bool failed(AtomicFile& file, const char* what, int error) {
    std::snprintf(file.error, sizeof file.error, "%s: %s", what, std::strerror(error));
    file.error_number = error;
    return false;
}

// A refusal of what the file is, with no system error behind it.
bool refused(AtomicFile& file, const char* what) {
    std::snprintf(file.error, sizeof file.error, "%s", what);
    file.error_number = 0;
    return false;
}

// The folder part of `path`, with its trailing slash ("" for the current folder).
std::size_t folder_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? std::size_t(slash - path) + 1 : 0;
}

// The folder of `path` as a name to open: "." when it has no folder part.
void folder_of(const char* path, char (&folder)[PATH_MAX]) {
    const std::size_t length = folder_length(path);
    // attention: with no folder part the precision below would print nothing, not ".".
    if (length == 0)
        std::strcpy(folder, ".");
    else
        std::snprintf(folder, sizeof folder, "%.*s", int(length), path);
}

// Follows the symbolic links from `path` to what the last one names, into `target`; each
// relative link counts from its own folder. False, with errno set, on a loop or a broken lookup.
bool follow_links(const char* path, char (&target)[PATH_MAX]) {
    std::strcpy(target, path);
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat status;
        if (lstat(target, &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t length = readlink(target, link, sizeof link);
        if (length < 0) return false;
        char next[PATH_MAX];
        const int folder = link[0] == '/' ? 0 : int(folder_length(target));
        if (std::size_t(length) >= sizeof link ||
            std::snprintf(next, sizeof next, "%.*s%.*s", folder, target, int(length), link) >=
                int(sizeof next)) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::strcpy(target, next);
    }
    errno = ELOOP;
    return false;
}

// False when the target's name is longer than its folder's file system allows. A folder that
// cannot be asked (missing) passes: creating the temporary file then says what is wrong.
bool name_fits(const AtomicFile& file) {
    char folder[PATH_MAX];
    folder_of(file.target, folder);
    const long longest = pathconf(folder, _PC_NAME_MAX);
    const char* name = file.target + folder_length(file.target);
    return longest < 0 || std::strlen(name) <= std::size_t(longest);
}

// SUFFIX_LENGTH characters that no other writer is likely to pick.
void random_suffix(char (&suffix)[SUFFIX_LENGTH + 1]) {
    unsigned char bytes[SUFFIX_LENGTH];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix =
            std::uint64_t(now.tv_nsec) * 0x9e3779b97f4a7c15u ^ std::uint64_t(getpid());
        for (unsigned char& byte : bytes) byte = (unsigned char)(mix >>= 8);
    }
    for (int k = 0; k < SUFFIX_LENGTH; ++k)
        suffix[k] = NAME_CHARACTERS[bytes[k] % (sizeof NAME_CHARACTERS - 1)];
    suffix[SUFFIX_LENGTH] = '\0';
}

// Creates "<folder>/.<name>.XXXXXX" beside the target, with the mode 0666 that the umask (or
// the folder's default ACL) narrows, as for any new file. False, with errno set, when it cannot.
bool create_temporary(AtomicFile& file) {
    const std::size_t folder = folder_length(file.target);
    const char* name = file.target + folder;
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        char suffix[SUFFIX_LENGTH + 1];
        random_suffix(suffix);
        // attention: the folder part is kept as given, or "./" is put first, so the temporary
        // name never starts with '-' and a tool handed it cannot take it for an option.
        const int length = std::snprintf(file.temp_path, sizeof file.temp_path, "%.*s.%.*s.%s",
                                         folder ? int(folder) : 2, folder ? file.target : "./",
                                         int(TEMP_NAME_PART), name, suffix);
        if (length >= int(sizeof file.temp_path)) {
            errno = ENAMETOOLONG;
            break;
        }
        // attention: noted before it exists, and made inside a Making, so that a signal at any
        // moment on any thread finds it.
        const Making making;
        if (!making.allowed()) {
            errno = EINTR; // the process is ending
            break;
        }
        file.noted = note_temporary_file(file.temp_path);
        if (file.noted < 0) {
            errno = ENOMEM;
            break;
        }
        file.fd = open(file.temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file.fd >= 0) return true;
        const int error = errno;
        forget_temporary_file(file.noted);
        file.noted = -1;
        errno = error;
        if (errno != EEXIST) break;
    }
    file.temp_path[0] = '\0';
    return false;
}

// The replaced file's owner, group and permissions on the new one; another user's file keeps
// what this process may give it. attention: owner and group first, as changing them clears the
// set-user-ID and set-group-ID bits.
bool take_over_mode(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM)
        fchown(fd, uid_t(-1), old.st_gid);
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// attention: opened before the rename, so that a folder the process may write but not read fails
// the save while the old file is still in place.
bool open_folder(AtomicFile& file) {
    char folder[PATH_MAX];
    folder_of(file.target, folder);
    file.folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return file.folder_fd >= 0;
}

void close_folder(AtomicFile& file) {
    if (file.folder_fd >= 0) close(file.folder_fd);
    file.folder_fd = -1;
}

} // namespace

bool atomic_begin(AtomicFile& file, const char* path) {
    file.fd = -1;
    file.folder_fd = -1;
    file.temp_path[0] = '\0';
    file.noted = -1;
    if (path[0] == '\0') return failed(file, "cannot write", ENOENT); // as open("") fails
    if (std::strlen(path) >= sizeof file.path) return failed(file, "cannot write", ENAMETOOLONG);
    std::strcpy(file.path, path);
    if (!follow_links(path, file.target)) return failed(file, "cannot follow its link", errno);
    struct stat existing;
    const bool exists = lstat(file.target, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return refused(file, "not a regular file");
    if (file.target[folder_length(file.target)] == '\0')
        return failed(file, "cannot write", EISDIR);
    if (!name_fits(file)) return failed(file, "cannot write", ENAMETOOLONG);
    if (!create_temporary(file)) return failed(file, "cannot create a file in its folder", errno);
    if (!open_folder(file)) {
        const int error = errno;
        atomic_abandon(file);
        return failed(file, "cannot open its folder to sync it", error);
    }
    if (exists && !take_over_mode(file.fd, existing)) {
        const int error = errno;
        atomic_abandon(file);
        return failed(file, "cannot set the file's mode", error);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = EIO;
        if (written <= 0) return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

bool atomic_write(AtomicFile& file, const void* data, std::size_t size) {
    return write_all(file.fd, data, size) || failed(file, "cannot write", errno);
}

bool atomic_commit(AtomicFile& file) {
    if (fsync(file.fd) != 0) return failed(file, "cannot sync the file to disk", errno);
    const int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0) return failed(file, "cannot write", errno);
    // attention: what the target is may have changed while the file was written.
    struct stat existing;
    if (lstat(file.target, &existing) == 0 && !S_ISREG(existing.st_mode))
        return refused(file, "not a regular file");
    if (rename(file.temp_path, file.target) != 0)
        return failed(file, "cannot rename into place", errno);
    file.temp_path[0] = '\0';
    forget_temporary_file(file.noted);
    file.noted = -1;
    const bool synced = fsync(file.folder_fd) == 0;
    const int error = errno;
    close_folder(file);
    return synced || failed(file, "replaced, but cannot sync its folder to disk, so a crash may "
                                  "still undo it", error);
}

void atomic_abandon(AtomicFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    close_folder(file);
    if (file.temp_path[0] != '\0') unlink(file.temp_path);
    file.temp_path[0] = '\0';
    forget_temporary_file(file.noted);
    file.noted = -1;
}

bool atomic_save(AtomicFile& file, const char* path, const void* data, std::size_t size) {
    if (atomic_begin(file, path) && atomic_write(file, data, size) && atomic_commit(file))
        return true;
    atomic_abandon(file);
    return false;
}
