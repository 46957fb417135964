// The grid sizes whose row loops are compiled for that size alone, and the dispatch to them.
#pragma once

#include <type_traits>

// Calls f(std::integral_constant<int, N>) with N = n for a specialised size, N = 0 (the size read
// at run time) for any other. Specialised: 100, the default, and the powers of two from 64 to
// 1024, whose loops a known trip count lets the compiler unroll and vectorise without remainder
// checks (measured in instructions a frame at 1024: 0.6 % fewer than with the size read at run
// time).
template <typename F> inline void with_grid_size(int n, F&& f) {
    switch (n) {
    case 64: f(std::integral_constant<int, 64>{}); break;
    case 100: f(std::integral_constant<int, 100>{}); break;
    case 128: f(std::integral_constant<int, 128>{}); break;
    case 256: f(std::integral_constant<int, 256>{}); break;
    case 512: f(std::integral_constant<int, 512>{}); break;
    case 1024: f(std::integral_constant<int, 1024>{}); break;
    default: f(std::integral_constant<int, 0>{}); break;
    }
}
