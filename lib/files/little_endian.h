// Fixed-width values of the project's file formats, little-endian, written a byte at a time: the
// same state gives the same bytes on every host, with no padding and no uninitialised memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the file formats store IEEE floats");

inline unsigned char* put_le(unsigned char* at, std::uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) *at++ = static_cast<unsigned char>(value >> (8 * b));
    return at;
}
inline std::uint64_t get_le(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int b = 0; b < bytes; ++b) value |= std::uint64_t(at[b]) << (8 * b);
    return value;
}

inline unsigned char* put_f32(unsigned char* at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return put_le(at, bits, 4);
}
inline unsigned char* put_f64(unsigned char* at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return put_le(at, bits, 8);
}
inline float get_f32(const unsigned char* at) {
    const std::uint32_t bits = std::uint32_t(get_le(at, 4));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline double get_f64(const unsigned char* at) {
    const std::uint64_t bits = get_le(at, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr std::size_t PIECE_BYTES = 1 << 16; // encoded at a time, on the stack

// Calls put(bytes, size) with the `count` floats of `values` encoded, a piece of at most
// PIECE_BYTES at a time, so that a file of any size is written without a copy of it in memory.
// False as soon as put returns false.
template <typename Put> bool put_f32_pieces(const float* values, std::size_t count, Put&& put) {
    unsigned char piece[PIECE_BYTES];
    for (std::size_t done = 0; done < count;) {
        const std::size_t now = count - done < PIECE_BYTES / 4 ? count - done : PIECE_BYTES / 4;
        unsigned char* at = piece;
        for (std::size_t k = 0; k < now; ++k) at = put_f32(at, values[done + k]);
        if (!put(piece, 4 * now)) return false;
        done += now;
    }
    return true;
}
