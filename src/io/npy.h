// NumPy .npy files, format 1.0, C order: float32 ("<f4") values and uint8 ("|u1") tags.
// Element [i][j][k] is node (i, j, k). Writers take dense, unpadded buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumenfold {

struct NpyArray {
    std::string dtype;                 // "<f4" or "|u1"
    std::vector<std::int64_t> shape;   // C order
    std::vector<unsigned char> bytes;  // shape product x item size
};

// Throws FileError when the file cannot be written.
void write_npy(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
               const void* data, std::size_t item_size);
void write_npy_f32(const std::string& path, const std::vector<std::int64_t>& shape, const float* data);
void write_npy_u8(const std::string& path, const std::vector<std::int64_t>& shape, const std::uint8_t* data);
// Streams the data instead of taking one buffer: produce(put) hands the C-order data to
// put(bytes, size) piece after piece, item_size * (product of the shape) bytes in all (a
// FileError otherwise), so the caller holds only the piece it is making.
using NpyPut = std::function<void(const void* bytes, std::size_t size)>;
void write_npy_stream(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
                      std::size_t item_size, const std::function<void(const NpyPut& put)>& produce);

// Writes the file through a shared mapping of its own pages: fill(data) stores the whole
// C-order data at `data` (64-byte aligned), with no copy through a buffer. Only where the
// space can be reserved first (ext4, XFS, tmpfs, a file below the file-size limit) and
// the kernel can fault the pages in beforehand, so no store can fail later; returns false
// otherwise, before fill is called, and the caller writes the file another way.
bool write_npy_mapped(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
                      std::size_t item_size, const std::function<void(unsigned char* data)>& fill);

// Reads "<f4" or "|u1" arrays in C order; throws FileError with the reason for anything
// else (bad magic, Fortran order, a header that does not parse, data shorter than the shape).
NpyArray read_npy(const std::string& path);
// Parses an in-memory file (used by read_npy and the fuzzer); `what` names it in errors.
NpyArray parse_npy(const std::string& bytes, const std::string& what);

}  // namespace lumenfold
