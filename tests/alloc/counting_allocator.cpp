// Replacements of the allocator entry points that count, then forward to glibc's own
// implementations (exported as __libc_*; glibc 2.36 has no malloc hooks). Defined in the
// executable, they take precedence over libc's for every shared library as well.
#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
// Declared by hand so the replacements below can reach glibc directly; calling malloc from inside
// malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// attention: atomics without locks, since nothing in here may allocate.
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

// Relaxed order is enough because the counters guard no other data. Totals are exact when no other
// thread is allocating while the counter is armed or disarmed.
void count_allocation() {
    if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

// Freeing null releases nothing, so it is left out of the count.
void count_release(void* pointer) {
    if (pointer && armed.load(std::memory_order_relaxed))
        releases.fetch_add(1, std::memory_order_relaxed);
}

// One path serves free and every operator delete, because each block here comes from a __libc_
// allocator, aligned ones included, and __libc_free accepts them all.
void release(void* pointer) {
    count_release(pointer);
    __libc_free(pointer);
}

// What posix_memalign accepts: a power of two and a multiple of the pointer size.
bool valid_alignment(size_t alignment) {
    // A power of two shares no bit with its predecessor: 24 & 23 is 16, so 24 is refused. Zero
    // would pass that test and needs its own. With 8-byte pointers, 4 is a power of two but fails
    // the last condition.
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

void* new_or_throw(void* pointer) {
    if (!pointer) throw std::bad_alloc();
    return pointer;
}

} // namespace

// Arming comes last, so zeroing cannot wipe out calls counted in the new period.
void arm_heap_counter() {
    allocations = 0;
    releases = 0;
    armed = true;
}

// Counting stops before the totals are read. They stay in place until the next arm_heap_counter.
HeapCallCounts disarm_heap_counter() {
    armed = false;
    return {allocations.load(), releases.load()};
}

extern "C" {

// Here and in the other entry points the count precedes the forwarded call, so a request that
// glibc fails is counted too.
void* malloc(size_t size) noexcept {
    count_allocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    count_allocation();
    return __libc_calloc(count, size);
}

// Counts as one allocation and no release, even if the block moves. malloc, realloc and free of
// one block thus give 2 allocations and 1 release, so the difference is not the number of live
// blocks.
void* realloc(void* pointer, size_t size) noexcept {
    count_allocation();
    return __libc_realloc(pointer, size);
}

void* reallocarray(void* pointer, size_t count, size_t size) noexcept {
    // Dividing avoids the overflow being tested for. With a 64-bit size_t, count 2^33 and size
    // 2^31 would multiply to 0, but SIZE_MAX / 2^31 is 2^33 - 1, so the call is refused,
    // uncounted. The size test prevents division by zero.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    // Goes through the realloc above, which does the counting; counting here as well would double
    // it.
    return realloc(pointer, count * size);
}

void free(void* pointer) noexcept { release(pointer); }

void* memalign(size_t alignment, size_t size) noexcept {
    count_allocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    count_allocation();
    return __libc_memalign(alignment, size);
}

// Reports failure through the return value and writes *result only on success. A bad alignment
// returns before the count, while running out of memory is counted.
int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    if (!valid_alignment(alignment)) return EINVAL;
    count_allocation();
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}

void* valloc(size_t size) noexcept {
    count_allocation();
    return __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
    count_allocation();
    return __libc_pvalloc(size);
}

} // extern "C"

// Calls __libc_malloc rather than malloc, so that one new expression counts once.
void* operator new(size_t size) {
    count_allocation();
    return new_or_throw(__libc_malloc(size));
}

void* operator new[](size_t size) {
    count_allocation();
    return new_or_throw(__libc_malloc(size));
}

// The nothrow forms hand a null result back to the caller instead of passing it through
// new_or_throw.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    count_allocation();
    return __libc_malloc(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    count_allocation();
    return __libc_malloc(size);
}

void* operator new(size_t size, std::align_val_t alignment) {
    count_allocation();
    return new_or_throw(__libc_memalign(size_t(alignment), size));
}

void* operator new[](size_t size, std::align_val_t alignment) {
    count_allocation();
    return new_or_throw(__libc_memalign(size_t(alignment), size));
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    count_allocation();
    return __libc_memalign(size_t(alignment), size);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    count_allocation();
    return __libc_memalign(size_t(alignment), size);
}

// The size and alignment arguments of the forms below go unused, since __libc_free needs only the
// pointer.
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    release(pointer);
}
