// The grid sizes whose row loops are compiled for that size alone, and the dispatch to them.
#pragma once

#include <type_traits>

// Calls f(std::integral_constant<int, N>) with N = n for a specialised size, N = 0 (the size read
// at run time) for any other. Specialised: 100, the default, whose loops a known trip count
// lets the compiler unroll and vectorise without remainder checks.
template <typename F> inline void with_grid_size(int n, F&& f) {
    if (n == 100)
        f(std::integral_constant<int, 100>{});
    else
        f(std::integral_constant<int, 0>{});
}
