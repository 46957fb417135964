#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the temporary name within the folder entry limit whatever the destination's length.
constexpr std::size_t TEMP_NAME_PART = 200;

bool failed(AtomicFile& file, const char* what, int error) {
    std::snprintf(file.error, sizeof file.error, "%s: %s", what, std::strerror(error));
    file.error_number = error;
    return false;
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The destination's folder, with its trailing slash ("" for the current folder).
std::size_t folder_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? std::size_t(slash - path) + 1 : 0;
}

bool sync_folder(AtomicFile& file) {
    char folder[PATH_MAX];
    const std::size_t length = folder_length(file.path);
    // attention: with no folder part the precision below would print nothing, not ".".
    if (length == 0)
        std::strcpy(folder, ".");
    else
        std::snprintf(folder, sizeof folder, "%.*s", int(length), file.path);
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(file, "cannot open its folder to sync it", errno);
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    return synced || failed(file, "cannot sync its folder to disk", error);
}

} // namespace

bool atomic_begin(AtomicFile& file, const char* path) {
    file.fd = -1;
    file.temp_path[0] = '\0';
    if (std::strlen(path) >= sizeof file.path) return failed(file, "cannot write", ENAMETOOLONG);
    std::strcpy(file.path, path);
    const std::size_t folder = folder_length(path);
    const char* name = path + folder;
    struct stat existing;
    if (*name == '\0' || (stat(path, &existing) == 0 && S_ISDIR(existing.st_mode)))
        return failed(file, "cannot write", EISDIR);
    // attention: the folder part is kept as given, or "./" is put first, so the temporary name
    // never starts with '-' and a tool handed it cannot take it for an option.
    std::snprintf(file.temp_path, sizeof file.temp_path, "%.*s.%.*s.XXXXXX",
                  int(folder), folder ? path : "./", int(TEMP_NAME_PART), name);
    file.fd = mkostemp(file.temp_path, O_CLOEXEC);
    if (file.fd < 0) {
        file.temp_path[0] = '\0';
        return failed(file, "cannot create a file in its folder", errno);
    }
    if (fchmod(file.fd, new_file_mode()) != 0) {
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
    if (rename(file.temp_path, file.path) != 0) return failed(file, "cannot rename into place", errno);
    file.temp_path[0] = '\0';
    return sync_folder(file);
}

void atomic_abandon(AtomicFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (file.temp_path[0] != '\0') unlink(file.temp_path);
    file.temp_path[0] = '\0';
}

bool atomic_save(AtomicFile& file, const char* path, const void* data, std::size_t size) {
    if (atomic_begin(file, path) && atomic_write(file, data, size) && atomic_commit(file))
        return true;
    atomic_abandon(file);
    return false;
}
