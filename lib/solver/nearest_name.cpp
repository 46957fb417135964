/*
 * Finds the name closest to a word by edit distance, skipping names whose length alone rules them
 * out.
 */
#include "gas-solver/error.h"

#include <algorithm>
#include <cstring>

namespace gas {

namespace {

// Edits (insertions, deletions, substitutions) from `a` to `b`.
std::size_t edit_distance(const char* a, const char* b) {
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    // One row is enough: after pass i, row[j] holds the edits from a's first i characters to b's
    // first j.
    std::vector<std::size_t> row(lb + 1);
    for (std::size_t j = 0; j <= lb; ++j) row[j] = j;
    for (std::size_t i = 1; i <= la; ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= lb; ++j) {
            // Kept before the overwrite, as the next column's diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j - 1] + 1, above + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[lb];
}

} // namespace

const char* nearest_name(const char* word, const std::vector<const char*>& names,
                         std::size_t most_edits) {
    const char* nearest = nullptr;
    // One past the limit, so that the strict comparisons below still accept most_edits itself; on
    // a tie the earlier name stays.
    std::size_t best = most_edits + 1;
    const std::size_t length = std::strlen(word);
    for (const char* name : names) {
        const std::size_t other = std::strlen(name);
        if (std::max(length, other) - std::min(length, other) >= best) continue; // too far anyway
        if (const std::size_t d = edit_distance(word, name); d < best) best = d, nearest = name;
    }
    return nearest;
}

} // namespace gas
