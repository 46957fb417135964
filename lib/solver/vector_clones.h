// Loops that gain from wider vectors get an AVX2 copy, chosen when the program loads on a
// processor that has it. Both copies do the same IEEE operations in the same order (AVX2 brings
// no fused multiply-add, and the build forbids contraction), so they give the same bits.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
// attention: clang gives a cloned function other symbol names unless every declaration carries
// the attribute too, so its builds (the fuzz target) take the single default copy.
#define VECTOR_CLONES
#endif
