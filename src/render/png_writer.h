// PNG encoding of 8-bit RGB pictures (colour type 2, no interlace, zlib-compressed rows
// with filter 0). Rows are given top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

// [in] rgb: width * height * 3 bytes, row-major, top row first.
// Throws FileError naming the path when it cannot be written, MeshError for a size below 1.
void write_png_rgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);

// The encoded file, for tests.
std::vector<std::uint8_t> encode_png_rgb(int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace lumenfold
