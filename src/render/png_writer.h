// PNG encoding of 8-bit RGB pictures (colour type 2, no interlace): each row with the
// filter libpng's default heuristic picks (least sum of magnitudes of the filtered bytes),
// deflated as libpng does (level 6, filtered strategy), and a tEXt "Software" chunk naming
// the program. Rows are given top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

// [in] rgb: width * height * 3 bytes, row-major, top row first.
// Throws FileError naming the path when it cannot be written, MeshError for a size below 1.
void write_png_rgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);

// The text of the tEXt "Software" chunk.
const char* png_software_text();

// The encoded file, for tests.
std::vector<std::uint8_t> encode_png_rgb(int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace lumenfold
