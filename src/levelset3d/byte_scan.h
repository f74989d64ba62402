// Internal helper of the marches: visits, in increasing order, every byte of a buffer
// that equals a given value, eight bytes at a time, so that a mark left on a few nodes of
// a large grid costs a memory sweep rather than a per-node test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumenfold::detail {

template <class F>
void for_each_byte_equal(const std::uint8_t* data, std::size_t n, std::uint8_t value, F fn) {
    const std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t pattern = ones * value;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        std::uint64_t x = w ^ pattern;
        if (((x - ones) & ~x & highs) == 0) continue;  // no byte of w equals value
        for (std::size_t b = 0; b < 8; ++b)
            if (data[i + b] == value) fn(i + b);
    }
    for (; i < n; ++i)
        if (data[i] == value) fn(i);
}

}  // namespace lumenfold::detail
