/*
 * Turns the first bytes of a .npy file into an NpyHeader. The version byte fixes how wide the
 * length field is, the length bounds the dict text, and three lookups in that text give dtype,
 * axis order and shape. A length or number is checked before it is used, and a failed check throws
 * FileError starting with the caller's label. The array bytes are left alone; data_offset tells
 * the caller where they begin.
 */
#include "model/npy_header.h"

#include "model/errors.h"

#include <cstring>

namespace lumenfold {

namespace {
// The text after "'key':" with leading blanks skipped; the header is a Python dict literal.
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

bool has_npy_magic(const char* b, std::size_t size) { return size >= 6 && std::memcmp(b, "\x93NUMPY", 6) == 0; }

NpyHeader parse_npy_header(const char* b, std::size_t size, const std::string& what) {
    if (size < 10 || !has_npy_magic(b, size)) throw FileError(what + ": not a .npy file");
    const unsigned major = static_cast<unsigned char>(b[6]);
    std::size_t hlen, hstart;
    if (major == 1) {
        // Version 1 stores the length in two bytes, low byte first: 0x76 0x00 is 118, so the array
        // begins at 10 + 118 = 128. The casts to unsigned char keep a byte above 0x7f from being
        // sign-extended.
        hlen = static_cast<unsigned char>(b[8]) | static_cast<std::size_t>(static_cast<unsigned char>(b[9])) << 8;
        hstart = 10;
    } else if (major == 2 || major == 3) {
        if (size < 12) throw FileError(what + ": not a .npy file");
        hlen = 0;
        for (int i = 0; i < 4; ++i) hlen |= static_cast<std::size_t>(static_cast<unsigned char>(b[8 + i])) << (8 * i);
        hstart = 12;
    } else {
        throw FileError(what + ": unsupported .npy version " + std::to_string(major));
    }
    if (hlen > size - hstart) throw FileError(what + ": the .npy header is truncated");
    const std::string header(b + hstart, hlen);
    NpyHeader out;
    out.data_offset = hstart + hlen;

    const std::string d = field(header, "descr", what);
    if (d.empty() || (d[0] != '\'' && d[0] != '"')) throw FileError(what + ": the .npy dtype is not a simple type");
    // The closing quote must match the opening one; for '<f4' it sits at index 4 and the 3
    // characters between are kept.
    const std::size_t close = d.find(d[0], 1);
    if (close == std::string::npos || close > 16) throw FileError(what + ": the .npy dtype is malformed");
    out.descr = d.substr(1, close - 1);

    const std::string f = field(header, "fortran_order", what);
    if (f.compare(0, 4, "True") == 0) out.fortran_order = true;
    else if (f.compare(0, 5, "False") != 0) throw FileError(what + ": the .npy fortran_order is malformed");

    const std::string s = field(header, "shape", what);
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
            // Testing after each digit keeps v far below the 64-bit limit, however long the run of
            // digits is.
            if (v > (1ull << 40)) throw FileError(what + ": the .npy shape is too large");
            ++p;
        }
        out.shape.push_back(static_cast<std::int64_t>(v));
        if (out.shape.size() > 8) throw FileError(what + ": the .npy array has too many axes");
        // Dividing instead of multiplying keeps the test itself from overflowing; a zero axis
        // skips the division and makes the product 0.
        if (v && count > (1ull << 40) / v) throw FileError(what + ": the .npy shape is too large");
        count *= v;
    }
    return out;
}

}  // namespace lumenfold
