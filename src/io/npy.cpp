#include "io/npy.h"

#include "model/errors.h"
#include "model/npy_header.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace lumenfold {

namespace {

// The header of a format 1.0 file; `count` gets the product of the shape.
std::string npy_header(const std::string& dtype, const std::vector<std::int64_t>& shape, std::size_t& count) {
    std::string header = "{'descr': '" + dtype + "', 'fortran_order': False, 'shape': (";
    count = 1;
    for (std::size_t a = 0; a < shape.size(); ++a) {
        header += std::to_string(shape[a]);
        if (shape.size() == 1 || a + 1 < shape.size()) header += ",";
        if (a + 1 < shape.size()) header += " ";
        count *= static_cast<std::size_t>(shape[a]);
    }
    header += "), }";
    // magic (6) + version (2) + length (2) + header + '\n' is a multiple of 64
    std::size_t total = 10 + header.size() + 1;
    header.append((64 - total % 64) % 64, ' ');
    header += '\n';
    std::string head = std::string("\x93NUMPY\x01\x00", 8);
    head.push_back(static_cast<char>(header.size() & 0xFF));
    head.push_back(static_cast<char>((header.size() >> 8) & 0xFF));
    head += header;
    return head;
}

}  // namespace

void write_npy(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
               const void* data, std::size_t item_size) {
    std::size_t count = 0;
    const std::string head = npy_header(dtype, shape, count);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o.write(head.data(), static_cast<std::streamsize>(head.size()));
    if (count) o.write(static_cast<const char*>(data), static_cast<std::streamsize>(count * item_size));
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
}

void write_npy_stream(const std::string& path, const std::string& dtype, const std::vector<std::int64_t>& shape,
                      std::size_t item_size, const std::function<void(const NpyPut& put)>& produce) {
    std::size_t count = 0;
    const std::string head = npy_header(dtype, shape, count);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::size_t written = 0;
    produce([&](const void* bytes, std::size_t size) {
        if (o) o.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        written += size;
    });
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
    if (written != count * item_size) throw FileError(path + ": the data does not fill the array's shape");
}

void write_npy_f32(const std::string& path, const std::vector<std::int64_t>& shape, const float* data) {
    write_npy(path, "<f4", shape, data, 4);
}
void write_npy_u8(const std::string& path, const std::vector<std::int64_t>& shape, const std::uint8_t* data) {
    write_npy(path, "|u1", shape, data, 1);
}

NpyArray parse_npy(const std::string& b, const std::string& what) {
    const NpyHeader h = parse_npy_header(b.data(), b.size(), what);
    NpyArray out;
    if (h.descr == "<f4") out.dtype = "<f4";
    else if (h.descr == "|u1" || h.descr == "u1") out.dtype = "|u1";
    else throw FileError(what + ": only float32 ('<f4') and uint8 ('|u1') arrays are read");
    if (h.fortran_order) throw FileError(what + ": Fortran-ordered arrays are not read");
    out.shape = h.shape;
    std::uint64_t count = 1;
    for (std::int64_t n : h.shape) count *= static_cast<std::uint64_t>(n);
    const std::size_t item = out.dtype == "<f4" ? 4 : 1;
    if ((b.size() - h.data_offset) / item < count)
        throw FileError(what + ": the .npy data is shorter than its shape says");
    out.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(h.data_offset),
                     b.begin() + static_cast<std::ptrdiff_t>(h.data_offset + count * item));
    return out;
}

NpyArray read_npy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(path + ": cannot open the file");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FileError(path + ": cannot read the file");
    return parse_npy(bytes, path);
}

}  // namespace lumenfold
