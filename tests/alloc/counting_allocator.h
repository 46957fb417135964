// Counts heap calls of the whole process (C allocator and operator new and delete, also those
// made inside FFTW and the C++ library) while armed.
#pragma once

struct HeapCallCounts {
    long allocations; // malloc, calloc, realloc, the aligned forms, every operator new
    long releases;    // free and every operator delete of a non-null pointer
};

// Zeroes the counts and starts counting.
void arm_heap_counter();
// Stops counting and returns the counts since arm_heap_counter.
HeapCallCounts disarm_heap_counter();
