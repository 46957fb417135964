// What emscripten's C library lacks and the code it runs calls.
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

extern "C" {

// The temporary file names' random part; emscripten has getentropy, 256 bytes at a time.
ssize_t getrandom(void* buffer, std::size_t length, unsigned) {
    constexpr std::size_t MOST_AT_ONCE = 256;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t done = 0; done < length;) {
        const std::size_t part = std::min(length - done, MOST_AT_ONCE);
        if (getentropy(bytes + done, part) != 0) return done > 0 ? ssize_t(done) : -1;
        done += part;
    }
    return ssize_t(length);
}

// attention: FFTW's threads library, which the solver calls to plan, references this function.
// With one thread FFTW starts no thread and never calls it; were it called, it answers as a
// system with no contention scope to choose would.
int pthread_attr_setscope(pthread_attr_t*, int) { return ENOTSUP; }

} // extern "C"
