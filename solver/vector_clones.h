// Loops that gain from wider vectors get an AVX2 copy, chosen when the program loads on a
// processor that has it. Both copies do the same IEEE operations in the same order (AVX2 brings
// no fused multiply-add), so they give the same bits.
#pragma once

#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
