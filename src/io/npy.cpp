#include "io/npy.h"

#include "model/errors.h"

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

namespace {
std::string field(const std::string& header, const std::string& key, const std::string& what) {
    std::size_t p = header.find("'" + key + "'");
    if (p == std::string::npos) throw FileError(what + ": the .npy header has no '" + key + "'");
    p = header.find(':', p);
    if (p == std::string::npos) throw FileError(what + ": the .npy header is malformed");
    ++p;
    while (p < header.size() && header[p] == ' ') ++p;
    return header.substr(p);
}
}  // namespace

NpyArray parse_npy(const std::string& b, const std::string& what) {
    if (b.size() < 10 || b.compare(0, 6, "\x93NUMPY") != 0) throw FileError(what + ": not a .npy file");
    unsigned major = static_cast<unsigned char>(b[6]);
    std::size_t hlen, hstart;
    if (major == 1) {
        hlen = static_cast<unsigned char>(b[8]) | static_cast<std::size_t>(static_cast<unsigned char>(b[9])) << 8;
        hstart = 10;
    } else if (major == 2 || major == 3) {
        if (b.size() < 12) throw FileError(what + ": not a .npy file");
        hlen = 0;
        for (int i = 0; i < 4; ++i) hlen |= static_cast<std::size_t>(static_cast<unsigned char>(b[8 + i])) << (8 * i);
        hstart = 12;
    } else {
        throw FileError(what + ": unsupported .npy version " + std::to_string(major));
    }
    if (hlen > b.size() - hstart) throw FileError(what + ": the .npy header is truncated");
    std::string header = b.substr(hstart, hlen);
    NpyArray out;
    std::string d = field(header, "descr", what);
    if (d.compare(0, 5, "'<f4'") == 0) out.dtype = "<f4";
    else if (d.compare(0, 5, "'|u1'") == 0 || d.compare(0, 5, "'u1'") == 0) out.dtype = "|u1";
    else throw FileError(what + ": only float32 ('<f4') and uint8 ('|u1') arrays are read");
    std::string f = field(header, "fortran_order", what);
    if (f.compare(0, 5, "False") != 0) throw FileError(what + ": Fortran-ordered arrays are not read");
    std::string s = field(header, "shape", what);
    if (s.empty() || s[0] != '(') throw FileError(what + ": the .npy shape is malformed");
    std::size_t p = 1;
    std::uint64_t count = 1;
    while (true) {
        while (p < s.size() && (s[p] == ' ' || s[p] == ',')) ++p;
        if (p >= s.size()) throw FileError(what + ": the .npy shape is malformed");
        if (s[p] == ')') break;
        if (s[p] < '0' || s[p] > '9') throw FileError(what + ": the .npy shape is malformed");
        std::uint64_t v = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            v = v * 10 + static_cast<unsigned>(s[p] - '0');
            if (v > (1ull << 40)) throw FileError(what + ": the .npy shape is too large");
            ++p;
        }
        out.shape.push_back(static_cast<std::int64_t>(v));
        if (out.shape.size() > 8) throw FileError(what + ": the .npy array has too many axes");
        if (v && count > (1ull << 40) / v) throw FileError(what + ": the .npy shape is too large");
        count *= v;
    }
    std::size_t item = out.dtype == "<f4" ? 4 : 1;
    std::size_t data_start = hstart + hlen;
    if ((b.size() - data_start) / item < count)
        throw FileError(what + ": the .npy data is shorter than its shape says");
    out.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(data_start),
                     b.begin() + static_cast<std::ptrdiff_t>(data_start + count * item));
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
