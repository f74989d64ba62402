/*
 * Loads a point cloud from disk or memory and gives its coordinates as packed floats, point after
 * point. read_point_cloud reads a regular file whole and hands the bytes to parse_point_cloud,
 * which picks a parser by signature first, then by whether the bytes look like text, and then by
 * extension or a plausible count. The binary parsers hold a declared count against the bytes
 * present before allocating for it, and the result of each parser passes one shared finiteness
 * check. select_point_columns and read_points_3d then fit the cloud to the dimensions a command
 * needs. Bad input ends in a FileError.
 */
#include "model/point_cloud.h"

#include "model/errors.h"
#include "model/npy_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace lumenfold {

namespace {

constexpr const char* formats_read = ".pts, .npy, XYZ/CSV text and PLY are read";

[[noreturn]] void looks_like(const std::string& what, const char* thing) {
    throw FileError(what + ": this looks like " + thing + ", not a point cloud (" + formats_read + ")");
}

// A dot counts only after the last slash: "a/B.PLY" gives "ply", while "run.1/cloud" gives an
// empty string.
std::string lower_extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool starts_with(const char* b, std::size_t size, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(b, prefix, n) == 0;
}

// --- scalar types shared by the binary formats ------------------------------------------

enum class Scalar { I8, U8, I16, U16, I32, U32, I64, U64, F32, F64 };

// The default covers I64, U64 and F64. Strides, offsets and checks against the file size are built
// from this, so a new Scalar of another width needs its own case.
std::size_t scalar_size(Scalar s) {
    switch (s) {
        case Scalar::I8:
        case Scalar::U8: return 1;
        case Scalar::I16:
        case Scalar::U16: return 2;
        case Scalar::I32:
        case Scalar::U32:
        case Scalar::F32: return 4;
        default: return 8;
    }
}

// Looks at the first byte in memory of a 16-bit 1: it is 1 on a little-endian host and 0 on a
// big-endian one.
bool host_is_little() {
    const std::uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// Copying through a byte buffer lets p have any alignment, which values inside PLY rows need, and
// lets the bytes be reversed before they are read as a T.
template <class T>
T load(const char* p, bool swap) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if (swap) std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// A double rounded to float as the hardware does; beyond float's range (where a C cast
// is undefined) the result is infinite, which the finiteness check then refuses.
float double_to_float(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    // The bound is the midpoint between the largest float, 0x1.fffffep127, and 2^128; from there
    // on, rounding to nearest gives infinity. The sign is dropped, since check_finite refuses
    // either infinity.
    if (!(std::fabs(d) < 0x1.ffffffp127)) return std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// The value at p as a float, converted as a C cast does (through double for float64).
float load_as_float(const char* p, Scalar s, bool swap) {
    switch (s) {
        // One-byte types have no byte order, so swap is ignored for them.
        case Scalar::I8: return static_cast<float>(load<std::int8_t>(p, false));
        case Scalar::U8: return static_cast<float>(load<std::uint8_t>(p, false));
        case Scalar::I16: return static_cast<float>(load<std::int16_t>(p, swap));
        case Scalar::U16: return static_cast<float>(load<std::uint16_t>(p, swap));
        case Scalar::I32: return static_cast<float>(load<std::int32_t>(p, swap));
        case Scalar::U32: return static_cast<float>(load<std::uint32_t>(p, swap));
        case Scalar::I64: return static_cast<float>(load<std::int64_t>(p, swap));
        case Scalar::U64: return static_cast<float>(load<std::uint64_t>(p, swap));
        case Scalar::F32: return load<float>(p, swap);
        case Scalar::F64: return double_to_float(load<double>(p, swap));
    }
    return 0;
}

// read_points_3d takes the count as an int, so a larger one is refused here. The limit also keeps
// later products such as count * 3 * 8 within 64 bits.
void check_count(std::uint64_t count, const std::string& what) {
    if (count > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw FileError(what + ": too many points (" + std::to_string(count) + ")");
}

// coords is one flat run, so dividing the index by dims gives the point: with dims 3, index 7
// belongs to point 2, counted from 0.
void check_finite(const PointCloud& c, const std::string& what) {
    for (std::size_t k = 0; k < c.coords.size(); ++k)
        if (!std::isfinite(c.coords[k]))
            throw FileError(what + ": point " + std::to_string(k / static_cast<std::size_t>(c.dims)) +
                            " has a coordinate that is not a finite number");
}

// --- .pts --------------------------------------------------------------------------------

std::int32_t le_i32(const char* b) { return load<std::int32_t>(b, !host_is_little()); }

// The layout is a little-endian int32 count, then three float32 values per point. Bytes beyond the
// last declared point are ignored.
PointCloud parse_pts(const char* b, std::size_t size, const std::string& what) {
    if (size < 4) throw FileError(what + ": the file is too short to hold a point count");
    const std::int32_t n = le_i32(b);
    if (n < 0) throw FileError(what + ": negative point count " + std::to_string(n));
    // Whole points present: a 30-byte file holds (30 - 4) / 12 = 2. Comparing this with n before
    // the resize keeps a false count from driving the allocation.
    const long long held = static_cast<long long>((size - 4) / 12);
    if (held < n)
        throw FileError(what + ": the file holds " + std::to_string(held) + " of " + std::to_string(n) + " points");
    PointCloud c;
    c.format = PointFormat::Pts;
    c.dims = 3;
    c.coords.resize(static_cast<std::size_t>(n) * 3);
    const bool swap = !host_is_little();
    const char* p = b + 4;
    for (std::size_t k = 0; k < c.coords.size(); ++k, p += 4) c.coords[k] = load<float>(p, swap);
    return c;
}

// A binary file with no signature may be a .pts when its count fits its size.
bool plausible_pts(const char* b, std::size_t size) {
    if (size < 4) return false;
    const std::int32_t n = le_i32(b);
    // n is widened before the multiplication, because 2^31 - 1 points need about 26 * 10^9 bytes,
    // too many for 32 bits. A file longer than its count needs still passes, as it does in
    // parse_pts.
    return n >= 0 && static_cast<std::uint64_t>(n) * 12 <= size - 4;
}

// --- .npy --------------------------------------------------------------------------------

bool npy_scalar(const std::string& descr, Scalar& s, bool& swap) {
    // The descr is one byte-order character followed by a type code, so "<f4" splits into '<' and
    // "f4". Codes absent from the table, such as "f2" or "c8", return false.
    if (descr.size() < 3) return false;
    const char order = descr[0];
    const std::string t = descr.substr(1);
    static const struct {
        const char* name;
        Scalar s;
    } types[] = {{"f4", Scalar::F32}, {"f8", Scalar::F64}, {"i1", Scalar::I8},  {"u1", Scalar::U8},
                 {"i2", Scalar::I16}, {"u2", Scalar::U16}, {"i4", Scalar::I32}, {"u4", Scalar::U32},
                 {"i8", Scalar::I64}, {"u8", Scalar::U64}};
    for (const auto& e : types)
        if (t == e.name) {
            s = e.s;
            // '<' and '>' name the file's byte order, so whether to swap depends on the host; '='
            // and '|' are taken as needing no swap.
            if (order == '<') swap = !host_is_little();
            else if (order == '>') swap = host_is_little();
            else if (order == '=' || order == '|') swap = false;
            else return false;
            return true;
        }
    return false;
}

// Accepts rows of 2 or 3 columns in either axis order and writes them point by point, so callers
// need not know how the array was stored.
PointCloud parse_npy_points(const char* b, std::size_t size, const std::string& what) {
    const NpyHeader h = parse_npy_header(b, size, what);
    Scalar s;
    bool swap = false;
    if (!npy_scalar(h.descr, s, swap))
        throw FileError(what + ": the .npy array holds '" + h.descr +
                        "'; points are read from float32, float64 or integer arrays");
    std::string shape;
    for (std::size_t k = 0; k < h.shape.size(); ++k) shape += (k ? ", " : "") + std::to_string(h.shape[k]);
    // The comma makes a single axis read as a Python tuple, (5,).
    if (h.shape.size() == 1) shape += ",";
    if (h.shape.size() != 2 || (h.shape[1] != 2 && h.shape[1] != 3)) {
        std::string hint;
        // A (3, 100) array gets the hint, as it is probably columns of points. A (3, 3) array does
        // not come here: it is read as three 3D points.
        if (h.shape.size() == 2 && (h.shape[0] == 2 || h.shape[0] == 3))
            hint = " (points are rows: save the transposed array)";
        throw FileError(what + ": expected an (N, 2) or (N, 3) array of points, got shape (" + shape + ")" + hint);
    }
    const std::uint64_t n = static_cast<std::uint64_t>(h.shape[0]);
    const int dims = static_cast<int>(h.shape[1]);
    check_count(n, what);
    const std::size_t item = scalar_size(s);
    // Dividing the bytes present keeps the test free of overflow: 100 data bytes of float64 with
    // dims 3 hold 100 / 8 / 3 = 4 rows. The subtraction cannot wrap, since parse_npy_header
    // returns an offset within the file.
    if ((size - h.data_offset) / item / static_cast<std::size_t>(dims) < n)
        throw FileError(what + ": the .npy data is shorter than its shape (" + shape + ") says");
    PointCloud c;
    c.format = PointFormat::Npy;
    c.dims = dims;
    c.coords.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(dims));
    const char* data = b + h.data_offset;
    // An (0, 3) array is an empty cloud; leaving here keeps memcpy away from the null pointer an
    // empty vector may return.
    if (c.coords.empty()) {
    } else if (s == Scalar::F32 && !swap && !h.fortran_order) {
        std::memcpy(c.coords.data(), data, c.coords.size() * 4);  // the common case at memory speed
    } else if (!h.fortran_order) {
        // In C order, value k of the file is value k of coords, so one index serves both sides and
        // only the conversion is left to do.
        for (std::size_t k = 0; k < c.coords.size(); ++k) c.coords[k] = load_as_float(data + k * item, s, swap);
    } else {
        // Fortran order: the first axis varies fastest, so column c is one contiguous run.
        for (int col = 0; col < dims; ++col) {
            // With n = 4 float32 rows, column 1 starts 1 * 4 * 4 = 16 bytes in. Its value p goes
            // to coords[p * dims + 1], which turns columns back into rows.
            const char* run = data + static_cast<std::size_t>(col) * n * item;
            for (std::size_t p = 0; p < n; ++p)
                c.coords[p * static_cast<std::size_t>(dims) + static_cast<std::size_t>(col)] =
                    load_as_float(run + p * item, s, swap);
        }
    }
    return c;
}

// --- PLY ---------------------------------------------------------------------------------

bool ply_scalar(const std::string& name, Scalar& s) {
    // Both spellings of a type, such as "uchar" and "uint8", map to one Scalar. There is no 64-bit
    // integer name in the table, so such a property is refused.
    static const struct {
        const char* name;
        Scalar s;
    } types[] = {{"char", Scalar::I8},   {"int8", Scalar::I8},     {"uchar", Scalar::U8},   {"uint8", Scalar::U8},
                 {"short", Scalar::I16}, {"int16", Scalar::I16},   {"ushort", Scalar::U16}, {"uint16", Scalar::U16},
                 {"int", Scalar::I32},   {"int32", Scalar::I32},   {"uint", Scalar::U32},   {"uint32", Scalar::U32},
                 {"float", Scalar::F32}, {"float32", Scalar::F32}, {"double", Scalar::F64}, {"float64", Scalar::F64}};
    for (const auto& e : types)
        if (name == e.name) {
            s = e.s;
            return true;
        }
    return false;
}

// One property line of the header. For a list, count_type is the type of the length stored in
// front of the items and type is that of the items; for a scalar, count_type plays no part.
struct PlyProperty {
    std::string name;
    Scalar type = Scalar::F32;
    bool list = false;
    Scalar count_type = Scalar::U8;
};
// props keeps the order of the header lines, because the values of an item are stored in that
// order and the decoders walk it.
struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> props;
};

// Words of one header line (blank-separated).
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> w;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
        std::size_t q = p;
        while (q < line.size() && line[q] != ' ' && line[q] != '\t' && line[q] != '\r') ++q;
        // Trailing blanks leave q equal to p, so no empty word is stored. Counting '\r' as a blank
        // lets a header with CRLF line ends give the same words as one with plain line ends.
        if (q > p) w.push_back(line.substr(p, q - p));
        p = q;
    }
    return w;
}

// The whole range must be a number: "1.5x" fails because r.ptr stops before last. from_chars also
// takes "nan" and "inf", so callers that need a count or a finite value must test for it
// themselves.
bool parse_double(const char* first, const char* last, double& v) {
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (first < last && *first == '+') ++first;
    if (first == last) return false;
    const auto r = std::from_chars(first, last, v);
    // from_chars leaves v unchanged when the value is out of range, so strtod supplies it.
    // "1e-999" becomes 0 and is kept; "1e999" becomes infinity, which check_finite refuses later
    // if it ends up as a coordinate.
    if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
        // Beyond double's range or below its smallest value: strtod gives +-inf or +-0.
        v = std::strtod(std::string(first, last).c_str(), nullptr);
        return true;
    }
    return r.ec == std::errc() && r.ptr == last;
}

// Hands out words as pointer pairs into the file buffer, without copying, so the buffer must
// outlive them. Line ends count as blanks: the data is one stream of numbers, however it is broken
// into lines.
class AsciiTokens {
public:
    AsciiTokens(const char* p, const char* end) : p_(p), end_(end) {}
    // The next blank-separated word, or false at the end of the data.
    bool next(const char*& first, const char*& last) {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
        if (p_ >= end_) return false;
        first = p_;
        while (p_ < end_ && *p_ != ' ' && *p_ != '\t' && *p_ != '\r' && *p_ != '\n') ++p_;
        last = p_;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// Reads the header into a list of elements, finds the vertex element and its x, y and z, steps
// over the elements stored before it and then decodes the vertices. Elements after the vertices
// are not read. There are three decoding paths: text, binary rows of one fixed size, and binary
// rows that contain lists.
PointCloud parse_ply(const char* b, std::size_t size, const std::string& what) {
    // Header: lines up to "end_header".
    std::size_t pos = 0;
    enum { Ascii, Little, Big } format = Ascii;
    bool have_format = false;
    std::vector<PlyElement> elements;
    bool ended = false;
    int lines = 0;
    while (pos < size) {
        const char* nl = static_cast<const char*>(std::memchr(b + pos, '\n', size - pos));
        // A line needs its line end to count, so a file cut off inside "end_header" leaves ended
        // false and is refused below.
        if (!nl) break;
        const std::string line(b + pos, static_cast<std::size_t>(nl - (b + pos)));
        // When end_header is reached, pos is the first byte after that line, where the data
        // begins; the text and the binary reader both start from it.
        pos = static_cast<std::size_t>(nl - b) + 1;
        if (++lines > 100000) break;
        const std::vector<std::string> w = words_of(line);
        if (lines == 1) continue;  // "ply"
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "end_header") {
            ended = true;
            break;
        }
        if (w[0] == "format") {
            if (w.size() < 2) throw FileError(what + ": the PLY format line is malformed");
            if (w[1] == "ascii") format = Ascii;
            else if (w[1] == "binary_little_endian") format = Little;
            else if (w[1] == "binary_big_endian") format = Big;
            else throw FileError(what + ": unknown PLY format '" + w[1] + "'");
            have_format = true;
        } else if (w[0] == "element") {
            if (w.size() != 3) throw FileError(what + ": the PLY element line '" + line + "' is malformed");
            PlyElement e;
            e.name = w[1];
            double c;
            // Reading through double admits a count such as "1e3". Up to 1e15 a double holds whole
            // numbers exactly, and NaN, which gets past both range tests, is caught by the
            // comparison with its floor.
            if (!parse_double(w[2].data(), w[2].data() + w[2].size(), c) || c < 0 || c > 1e15 || c != std::floor(c))
                throw FileError(what + ": the PLY element count '" + w[2] + "' is not a count");
            e.count = static_cast<std::uint64_t>(c);
            elements.push_back(e);
        } else if (w[0] == "property") {
            if (elements.empty()) throw FileError(what + ": a PLY property comes before any element");
            PlyProperty p;
            if (w.size() == 5 && w[1] == "list") {
                p.list = true;
                // A list length has to be a whole number, so a float type is refused for it, while
                // the items themselves may be floats.
                if (!ply_scalar(w[2], p.count_type) || !ply_scalar(w[3], p.type) || p.count_type == Scalar::F32 ||
                    p.count_type == Scalar::F64)
                    throw FileError(what + ": the PLY property line '" + line + "' has an unknown type");
                p.name = w[4];
            } else if (w.size() == 3) {
                if (!ply_scalar(w[1], p.type))
                    throw FileError(what + ": the PLY property type '" + w[1] + "' is unknown");
                p.name = w[2];
            } else {
                throw FileError(what + ": the PLY property line '" + line + "' is malformed");
            }
            elements.back().props.push_back(p);
        } else {
            throw FileError(what + ": the PLY header line '" + line.substr(0, 60) + "' is not understood");
        }
    }
    if (!ended) throw FileError(what + ": the PLY header has no end_header line");
    if (!have_format) throw FileError(what + ": the PLY header has no format line");

    // elements.size() stands for "not found". The search stops at the first element named
    // "vertex", and its index later tells how many elements must be skipped.
    std::size_t vi = elements.size();
    for (std::size_t e = 0; e < elements.size(); ++e)
        if (elements[e].name == "vertex") {
            vi = e;
            break;
        }
    if (vi == elements.size()) throw FileError(what + ": the PLY file has no vertex element");
    const PlyElement& vertex = elements[vi];
    int ix = -1, iy = -1, iz = -1;
    for (std::size_t k = 0; k < vertex.props.size(); ++k) {
        const PlyProperty& p = vertex.props[k];
        // slot points to the index variable of the matching axis, so one assignment serves x, y
        // and z. Other properties, such as colours or normals, give a null slot and are passed
        // over.
        int* slot = p.name == "x" ? &ix : p.name == "y" ? &iy : p.name == "z" ? &iz : nullptr;
        if (!slot) continue;
        // The decoders below read a coordinate as one scalar and rely on no list being chosen
        // here.
        if (p.list) throw FileError(what + ": the PLY vertex property " + p.name + " is a list");
        *slot = static_cast<int>(k);
    }
    if (ix < 0 || iy < 0) throw FileError(what + ": the PLY vertices have no x and y properties");
    check_count(vertex.count, what);
    PointCloud c;
    c.format = PointFormat::Ply;
    c.dims = iz < 0 ? 2 : 3;
    // Property indices in output order. Without a z, want[2] is -1, which matches no property, and
    // the loops over dims stop before it.
    const int want[3] = {ix, iy, iz};
    const std::size_t np = vertex.props.size();

    if (format == Ascii) {
        AsciiTokens tok(b + pos, b + size);
        auto number = [&](const char* ctx) {
            const char *f, *l;
            double v;
            if (!tok.next(f, l)) throw FileError(what + ": the PLY data ends before the last " + ctx);
            if (!parse_double(f, l, v))
                throw FileError(what + ": the PLY data holds '" +
                                std::string(f, static_cast<std::size_t>(std::min<std::ptrdiff_t>(l - f, 40))) +
                                "' where a number belongs");
            return v;
        };
        // Text has no fixed width, so an item is skipped by reading its numbers one by one. A list
        // gives its length first: "3 0 1 2" is four words.
        auto skip_item = [&](const PlyElement& e) {
            for (const PlyProperty& p : e.props) {
                if (!p.list) {
                    number(e.name.c_str());
                    continue;
                }
                const double n = number(e.name.c_str());
                // NaN fails the comparison with its floor, so the cast to long long sees a whole
                // number from 0 to 10^9.
                if (n < 0 || n > 1e9 || n != std::floor(n)) throw FileError(what + ": a PLY list has a bad length");
                for (long long k = 0; k < static_cast<long long>(n); ++k) number(e.name.c_str());
            }
        };
        // Text elements stored before the vertices must be read through to reach them. Those
        // without properties take up no words, and leaving them out avoids counting through as
        // many as 10^15 empty items.
        for (std::size_t e = 0; e < vi; ++e)
            if (!elements[e].props.empty())
                for (std::uint64_t i = 0; i < elements[e].count; ++i) skip_item(elements[e]);
        // Every vertex needs at least one byte per property: no allocation beyond the file.
        if (vertex.count > (size - pos) / (2 * std::max<std::size_t>(np, 1)) + 1)
            throw FileError(what + ": the PLY file is shorter than its " + std::to_string(vertex.count) +
                            " vertices need");
        c.coords.reserve(static_cast<std::size_t>(vertex.count) * static_cast<std::size_t>(c.dims));
        // The slot of a list property keeps its initial 0. It is not read, because want holds no
        // list property.
        std::vector<double> row(np);
        for (std::uint64_t i = 0; i < vertex.count; ++i) {
            for (std::size_t k = 0; k < np; ++k) {
                const PlyProperty& p = vertex.props[k];
                if (!p.list) {
                    row[k] = number("vertex");
                    continue;
                }
                const double n = number("vertex");
                if (n < 0 || n > 1e9 || n != std::floor(n)) throw FileError(what + ": a PLY list has a bad length");
                for (long long q = 0; q < static_cast<long long>(n); ++q) number("vertex");
            }
            for (int d = 0; d < c.dims; ++d)
                c.coords.push_back(double_to_float(row[static_cast<std::size_t>(want[d])]));
        }
        return c;
    }

    // True when the file and the host differ: a big-endian file on a little-endian host gives
    // false != true.
    const bool swap = (format == Little) != host_is_little();
    const char* p = b + pos;
    const char* const end = b + size;
    // Call this before reading at p or moving it, so that p does not pass end. The difference end
    // - p is then not negative, and its cast to std::size_t does not wrap.
    auto need = [&](std::size_t n, const char* ctx) {
        if (static_cast<std::size_t>(end - p) < n)
            throw FileError(what + ": the PLY data ends inside the " + std::string(ctx) + " element");
    };
    // Skips one item of an element, walking its lists.
    auto skip_item = [&](const PlyElement& e) {
        for (const PlyProperty& q : e.props) {
            if (!q.list) {
                need(scalar_size(q.type), e.name.c_str());
                p += scalar_size(q.type);
                continue;
            }
            need(scalar_size(q.count_type), e.name.c_str());
            const float n = load_as_float(p, q.count_type, swap);
            p += scalar_size(q.count_type);
            // A signed count type can hold a negative length, which must not reach the cast to
            // std::size_t below.
            if (!(n >= 0)) throw FileError(what + ": a PLY list has a negative length");
            const std::size_t bytes = static_cast<std::size_t>(n) * scalar_size(q.type);
            need(bytes, e.name.c_str());
            p += bytes;
        }
    };
    // Adds up the bytes of one item and tells whether that sum holds for the whole element. Float
    // x, y, z and three uchar colours give 3 * 4 + 3 * 1 = 15. After a false return, stride is a
    // partial sum and must not be used.
    auto fixed_stride = [](const PlyElement& e, std::size_t& stride) {
        stride = 0;
        for (const PlyProperty& q : e.props) {
            if (q.list) return false;
            stride += scalar_size(q.type);
        }
        return true;
    };
    for (std::size_t e = 0; e < vi; ++e) {
        std::size_t stride;
        if (fixed_stride(elements[e], stride)) {
            // Comparing with a quotient keeps count * stride from overflowing. A stride of 0 means
            // there is nothing to skip, and it must not become a divisor.
            if (stride && elements[e].count > static_cast<std::size_t>(end - p) / stride)
                throw FileError(what + ": the PLY data ends inside the " + elements[e].name + " element");
            p += elements[e].count * stride;
        } else {
            // The size of an item is known only once its list lengths are read, so items are
            // walked singly. Each takes at least one byte for a length, so with a false count
            // need() throws when the data runs out.
            for (std::uint64_t i = 0; i < elements[e].count; ++i) skip_item(elements[e]);
        }
    }
    std::size_t offset[3] = {0, 0, 0};
    Scalar type[3] = {Scalar::F32, Scalar::F32, Scalar::F32};
    std::size_t stride;
    const bool fixed = fixed_stride(vertex, stride);
    {
        // Positions within a row: after one uchar property, float x, y and z lie at 1, 5 and 9.
        // With a list in the vertex these offsets mean nothing, and the list path below does not
        // use them.
        std::size_t off = 0;
        for (std::size_t k = 0; k < np; ++k) {
            for (int d = 0; d < c.dims; ++d)
                if (want[d] == static_cast<int>(k)) offset[d] = off, type[d] = vertex.props[k].type;
            off += vertex.props[k].list ? 0 : scalar_size(vertex.props[k].type);
        }
    }
    const std::size_t vcount = static_cast<std::size_t>(vertex.count);
    const std::size_t dims = static_cast<std::size_t>(c.dims);
    if (fixed) {
        // The quotient is the number of whole rows left, compared before the resize so that a
        // false count allocates nothing. Bytes beyond the rows may belong to later elements and
        // are no error.
        if (stride == 0 || vcount > static_cast<std::size_t>(end - p) / stride)
            throw FileError(what + ": the PLY file is shorter than its " + std::to_string(vertex.count) +
                            " vertices need");
        c.coords.resize(vcount * dims);
        float* out = c.coords.data();
        // Float32 values in the host's byte order need no conversion, so their 4 bytes are copied
        // as they are. For 2D points type[2] belongs to no property and is left out of the test.
        if (type[0] == Scalar::F32 && type[1] == Scalar::F32 && (dims == 2 || type[2] == Scalar::F32) && !swap) {
            for (std::size_t i = 0; i < vcount; ++i, p += stride)
                for (std::size_t d = 0; d < dims; ++d) std::memcpy(out++, p + offset[d], 4);
        } else {
            for (std::size_t i = 0; i < vcount; ++i, p += stride)
                for (std::size_t d = 0; d < dims; ++d) *out++ = load_as_float(p + offset[d], type[d], swap);
        }
        return c;
    }
    // Lists inside vertices: walk each one (at least one byte per vertex is needed).
    if (vcount > static_cast<std::size_t>(end - p))
        throw FileError(what + ": the PLY file is shorter than its " + std::to_string(vertex.count) + " vertices need");
    c.coords.reserve(vcount * dims);
    for (std::size_t i = 0; i < vcount; ++i) {
        float v[3] = {0, 0, 0};
        // List lengths shift whatever comes after them, so coordinates have no fixed offset here.
        // The row is walked property by property, and x, y and z are picked up by their index.
        for (std::size_t k = 0; k < np; ++k) {
            const PlyProperty& q = vertex.props[k];
            if (q.list) {
                need(scalar_size(q.count_type), "vertex");
                const float n = load_as_float(p, q.count_type, swap);
                p += scalar_size(q.count_type);
                if (!(n >= 0)) throw FileError(what + ": a PLY list has a negative length");
                const std::size_t bytes = static_cast<std::size_t>(n) * scalar_size(q.type);
                need(bytes, "vertex");
                p += bytes;
                continue;
            }
            need(scalar_size(q.type), "vertex");
            for (std::size_t d = 0; d < dims; ++d)
                if (want[d] == static_cast<int>(k)) v[d] = load_as_float(p, q.type, swap);
            p += scalar_size(q.type);
        }
        // v is filled by axis, so a file that stores z before x still gives x, y, z.
        for (std::size_t d = 0; d < dims; ++d) c.coords.push_back(v[d]);
    }
    return c;
}

// --- XYZ / CSV text ----------------------------------------------------------------------

// Valid UTF-8 with no control characters other than blanks and line ends: a text file.
bool looks_like_text(const char* b, std::size_t size) {
    // Judging by the first 65536 bytes keeps the cost bounded for large files.
    const std::size_t n = std::min<std::size_t>(size, 1 << 16);
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7f) return false;
            ++i;
            continue;
        }
        // The number of bytes that follow a lead byte: 0xc3 gives 1, 0xe2 gives 2, 0xf0 gives 3.
        // 0x80 to 0xbf are continuation bytes and 0xc0 and 0xc1 start no valid sequence, so they
        // give -1. 0xf5 and above fall into the branch for 2 and are refused on the next line.
        int more = c >= 0xf0 && c < 0xf5 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 && c < 0xe0 ? 1 : -1;
        if (c >= 0xf5 || more < 0) return false;
        // The character runs past the sample. If the file ends there too, the character is cut off
        // and this is not text; if the file goes on, the edge of the sample merely split it, and
        // the bytes before it have already passed.
        if (i + static_cast<std::size_t>(more) >= n) return i + static_cast<std::size_t>(more) >= size ? false : true;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]) & 0xc0) != 0x80) return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// A view into the text being parsed, with last one past the end; it is valid while that buffer
// lives.
struct Field {
    const char* first;
    const char* last;
};

// Splits a line (comment already cut) into fields separated by blanks or one comma (with
// blanks around it); an empty field between two commas is an error.
bool split_fields(const char* p, const char* end, std::vector<Field>& out) {
    out.clear();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (p < end && blank(*p)) ++p;
    if (p == end) return true;
    while (true) {
        const char* f = p;
        while (p < end && !blank(*p) && *p != ',') ++p;
        if (p == f) return false;  // ",," or a leading comma
        out.push_back({f, p});
        while (p < end && blank(*p)) ++p;
        if (p == end) return true;
        if (*p == ',') {
            ++p;
            while (p < end && blank(*p)) ++p;
            if (p == end) return true;  // a trailing comma
        }
    }
}

// Used for error messages and for header names. The text is cut to 40 characters, and a matching
// pair of quotes is removed so that a quoted "x" still names the x column.
std::string field_text(const Field& f) {
    std::string s(f.first, static_cast<std::size_t>(std::min<std::ptrdiff_t>(f.last - f.first, 40)));
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// While needed is 0 the parser looks for the first row of numbers, with at most one header line
// allowed before it. That row fixes dims and needed, and later rows are held to them.
PointCloud parse_text(const char* b, std::size_t size, const std::string& what) {
    const char* p = b;
    const char* const end = b + size;
    // If kept, the mark would stick to the first field, which would then neither parse as a number
    // nor match "x".
    if (size >= 3 && std::memcmp(b, "\xef\xbb\xbf", 3) == 0) p += 3;  // a UTF-8 byte-order mark
    PointCloud c;
    c.format = PointFormat::Text;
    int col[3] = {0, 1, 2};
    int needed = 0;  // columns each row must hold; 0 until the first row of numbers
    bool header_seen = false, named = false;
    std::vector<Field> fields;
    std::vector<double> values;
    long long line_no = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        ++line_no;
        // The comment is cut before splitting, so a line with nothing else on it gives no fields
        // and is skipped, though it still counts in line_no.
        const char* hash = static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(line_end - p)));
        const char* stop = hash ? hash : line_end;
        const std::string where = what + ": line " + std::to_string(line_no);
        if (!split_fields(p, stop, fields)) throw FileError(where + ": an empty field between two commas");
        p = nl ? nl + 1 : end;
        if (fields.empty()) continue;
        values.resize(fields.size());
        // bad == fields.size() means that the fields all parsed. The loop stops at the first
        // failure and leaves the later values unset, which does not matter, as such a line is
        // either the header or an error.
        std::size_t bad = fields.size();
        for (std::size_t k = 0; k < fields.size() && bad == fields.size(); ++k)
            if (!parse_double(fields[k].first, fields[k].last, values[k])) bad = k;
        const bool first_row = needed == 0;
        // A lone number is passed over as a count, and its value is not compared with the rows
        // that follow. This is allowed once: a second lone number, or a second line of names, is
        // an error.
        if (first_row && !header_seen && (bad < fields.size() || fields.size() == 1)) {
            // The one header line: column names, or a single count.
            header_seen = true;
            if (bad < fields.size()) {
                int found[3] = {-1, -1, -1};
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    std::string n = field_text(fields[k]);
                    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    for (int d = 0; d < 3; ++d)
                        if (n == std::string(1, static_cast<char>('x' + d)) && found[d] < 0)
                            found[d] = static_cast<int>(k);
                }
                // Names are used when both x and y appear: "id,y,x" gives col = {2, 1, -1} and 2D
                // points. Otherwise the line is skipped and columns 0, 1 and 2 are taken by
                // position.
                if (found[0] >= 0 && found[1] >= 0) {
                    named = true;
                    col[0] = found[0], col[1] = found[1], col[2] = found[2];
                    c.dims = found[2] >= 0 ? 3 : 2;
                }
            }
            continue;
        }
        // A field that does not parse is an error even in a column that is not used.
        if (bad < fields.size()) throw FileError(where + ": '" + field_text(fields[bad]) + "' is not a number");
        if (first_row) {
            if (!named) {
                if (fields.size() < 2)
                    throw FileError(where + ": a point needs at least two numbers (x y), got " +
                                    std::to_string(fields.size()));
                c.dims = fields.size() >= 3 ? 3 : 2;
            }
            // The highest column in use sets the row width: with col = {2, 1, -1} and dims 2 it is
            // 1 + 2 = 3. The range stops at dims, which leaves out an unused col[2].
            needed = 1 + *std::max_element(col, col + c.dims);
            // No allocation beyond what the file can hold: a point takes at least 2 bytes a column.
            c.coords.reserve(std::min<std::size_t>(size / (2 * static_cast<std::size_t>(needed)) + 1, 1u << 26) *
                             static_cast<std::size_t>(c.dims));
        }
        // Longer rows are accepted and their extra numbers ignored.
        if (static_cast<int>(fields.size()) < needed)
            throw FileError(where + ": expected at least " + std::to_string(needed) + " numbers, got " +
                            std::to_string(fields.size()));
        for (int d = 0; d < c.dims; ++d) c.coords.push_back(double_to_float(values[static_cast<std::size_t>(col[d])]));
        check_count(c.coords.size() / static_cast<std::size_t>(c.dims), what);
    }
    if (needed == 0) throw FileError(what + ": the text file holds no points");
    return c;
}

// Names what a file that is no point cloud looks like, or returns without a word.
void refuse_known_formats(const char* b, std::size_t size, const std::string& what, const std::string& ext) {
    if (starts_with(b, size, "\x89PNG")) looks_like(what, "a PNG picture");
    if (starts_with(b, size, "\xff\xd8\xff")) looks_like(what, "a JPEG picture");
    if (starts_with(b, size, "PK\x03\x04"))
        looks_like(what,
                   ext == "npz" ? "a NumPy .npz archive (save one array with numpy.save instead)" : "a zip archive");
    if (starts_with(b, size, "\x1f\x8b")) looks_like(what, "a gzip-compressed file (uncompress it first)");
    if (starts_with(b, size, "\x89HDF")) looks_like(what, "an HDF5 file");
    if (starts_with(b, size, "LASF")) looks_like(what, "a LAS lidar file");
    if (starts_with(b, size, "%PDF")) looks_like(what, "a PDF document");
    const std::string head(b, std::min<std::size_t>(size, 2048));
    // Tested before "<?xml", with which a VTK XML file may also begin, so that the more exact name
    // is given.
    if (head.find("<VTKFile") != std::string::npos) looks_like(what, "a VTK XML file");
    if (starts_with(b, size, "<?xml")) looks_like(what, "an XML file");
    if (starts_with(b, size, "OFF") && size > 3 && (b[3] == '\n' || b[3] == '\r' || b[3] == ' '))
        looks_like(what, "an OFF mesh");
    // A text cloud could also open with "solid " or with a '#' comment, so here and in the PCD
    // test a second word must turn up in the first 2048 bytes.
    if (starts_with(b, size, "solid ") && head.find("facet") != std::string::npos)
        looks_like(what, "an ASCII STL mesh");
    if ((starts_with(b, size, "# .PCD") || starts_with(b, size, "VERSION")) && head.find("FIELDS") != std::string::npos)
        looks_like(what, "a PCD file (Point Cloud Library; save it as PLY)");
    // A function file: one counted string (a length byte below 255, then that many bytes).
    const unsigned char len = static_cast<unsigned char>(b[0]);
    // A text file can begin with a tab or a line end, so those bytes are taken as a length only
    // when the extension is "fun". A 6-byte file of 0x05 and five text characters matches, as 6 =
    // 1 + 5. Reading b[0] relies on parse_point_cloud having refused empty input.
    const bool control = len < 0x20 && len != '\t' && len != '\n' && len != '\r';
    if ((control || ext == "fun") && len < 255 && size == 1u + len && looks_like_text(b + 1, size - 1))
        looks_like(what, "a Lumenfold function file (.fun)");
}

bool obj_like(const char* b, std::size_t size) {
    // Wavefront OBJ: its first statement is "v", "vn", "vt", "o", "g", "mtllib" or "f".
    std::size_t p = 0;
    while (p < size) {
        while (p < size && (b[p] == ' ' || b[p] == '\t' || b[p] == '\r' || b[p] == '\n')) ++p;
        if (p < size && b[p] == '#') {
            while (p < size && b[p] != '\n') ++p;
            continue;
        }
        break;
    }
    // The blank after each keyword keeps column names apart from statements: "value x y" does not
    // match "v ".
    for (const char* k : {"v ", "vn ", "vt ", "o ", "g ", "mtllib ", "f "})
        if (starts_with(b + p, size - p, k)) return true;
    return false;
}

}  // namespace

const char* point_format_name(PointFormat f) {
    switch (f) {
        case PointFormat::Pts: return "a .pts file";
        case PointFormat::Npy: return "a NumPy .npy file";
        case PointFormat::Text: return "an XYZ/CSV text file";
        case PointFormat::Ply: return "a PLY file";
    }
    return "";
}

PointCloud parse_point_cloud(const char* b, std::size_t size, const std::string& what) {
    if (size == 0) throw FileError(what + ": the file is empty");
    // The label doubles as the path here; one without a dot gives an empty extension, and the
    // content alone decides.
    const std::string ext = lower_extension(what);
    PointCloud c;
    // Signatures come before the extension, so a misnamed .npy or PLY file is still read by what
    // it holds.
    if (has_npy_magic(b, size)) {
        c = parse_npy_points(b, size, what);
    } else if (starts_with(b, size, "ply\n") || starts_with(b, size, "ply\r\n")) {
        c = parse_ply(b, size, what);
    } else {
        refuse_known_formats(b, size, what, ext);
        // Text is tried before .pts. A .pts count below 2^24 has a zero fourth byte, which
        // looks_like_text refuses, so such a file goes on to the binary branch.
        if (looks_like_text(b, size)) {
            // Without this test parse_text would take a first line "v 1 2 3" as the header and
            // then complain that the next "v" is not a number.
            if (obj_like(b, size)) looks_like(what, "a Wavefront OBJ mesh (save its vertices as PLY or XYZ)");
            c = parse_text(b, size, what);
        } else if (ext == "pts" || plausible_pts(b, size)) {
            // A file named .pts comes here even if its count does not fit its size, so that
            // parse_pts can say how many points are really held.
            c = parse_pts(b, size, what);
        } else if (ext == "npy") {
            throw FileError(what + ": not a .npy file (no NumPy signature at its start)");
        } else if (ext == "ply") {
            throw FileError(what + ": not a PLY file (it does not begin with \"ply\")");
        } else {
            throw FileError(what + ": not a point cloud in a format read here (" + formats_read +
                            "); as a .pts its count " + std::to_string(size >= 4 ? le_i32(b) : 0) +
                            " does not fit its size");
        }
    }
    // One check serves the four formats: it catches NaN and infinity stored in a file as well as
    // the infinities made by double_to_float.
    check_finite(c, what);
    return c;
}

PointCloud read_point_cloud(const std::string& path) {
    // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw FileError(path + ": cannot open the file");
    // Closes the descriptor on each way out, including the throws below and those from the
    // parsers.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) throw FileError(path + ": cannot read the file");
    if (S_ISDIR(st.st_mode)) throw FileError(path + ": is a folder, not a file");
    // The buffer is sized from st_size, which does not give the length of the data for a pipe or a
    // device.
    if (!S_ISREG(st.st_mode)) throw FileError(path + ": is not a regular file");
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // Uninitialised storage read in one go: the big binary clouds go at disk speed.
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated. If the file shrank meanwhile,
    // n is 0 and the loop ends early; got, not size, is then passed on, because the rest of the
    // buffer was never written.
    while (got < size) {
        const ssize_t n = ::read(fd, bytes.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path + ": cannot read the file");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return parse_point_cloud(bytes.get(), got, path);
}

// Returns dims floats per point. With no column list the cloud must already have dims columns;
// with one, the columns come out in the order named, so "z,x" puts z first.
std::vector<float> select_point_columns(const PointCloud& cloud, int dims, const std::string& columns,
                                        const std::string& what) {
    const std::size_t n = static_cast<std::size_t>(cloud.count());
    if (columns.empty()) {
        if (cloud.dims == dims) return cloud.coords;
        if (cloud.dims == 3)
            throw FileError(what +
                            ": holds 3D points (x, y, z); a 2D command takes two of their columns only "
                            "when asked, e.g. with --columns x,y");
        throw FileError(what + ": holds 2D points (x, y); this command needs 3D points (x, y, z)");
    }
    std::vector<int> pick;
    std::size_t p = 0;
    // For "x,y" the names start at p = 0 and 2, and p = 4 ends the loop. The <= matters for "x,":
    // p = 2 equals the size, and the empty last name is refused instead of passed over.
    while (p <= columns.size()) {
        std::size_t q = columns.find(',', p);
        if (q == std::string::npos) q = columns.size();
        const std::string name = columns.substr(p, q - p);
        if (name.size() != 1 || name[0] < 'x' || name[0] > 'z')
            throw FileError("--columns: expected names among x, y, z separated by commas, got '" + columns + "'");
        const int c = name[0] - 'x';
        if (std::find(pick.begin(), pick.end(), c) != pick.end())
            throw FileError("--columns: " + name + " is named twice");
        // On a 2D cloud, index 2 for z would read the x of the next point in the copy below.
        if (c >= cloud.dims) throw FileError(what + ": holds 2D points (x, y), so it has no column " + name);
        pick.push_back(c);
        p = q + 1;
    }
    if (static_cast<int>(pick.size()) != dims)
        throw FileError("--columns: this command needs " + std::to_string(dims) + " columns, got '" + columns + "'");
    std::vector<float> out(n * static_cast<std::size_t>(dims));
    for (std::size_t k = 0; k < n; ++k)
        for (int d = 0; d < dims; ++d)
            out[k * static_cast<std::size_t>(dims) + static_cast<std::size_t>(d)] =
                cloud.coords[k * static_cast<std::size_t>(cloud.dims) +
                             static_cast<std::size_t>(pick[static_cast<std::size_t>(d)])];
    return out;
}

void read_points_3d(const std::string& path, Vec3Array& out) {
    const PointCloud c = read_point_cloud(path);
    // With an empty column list and a cloud that is not 3D the call throws, so the code below sees
    // three floats per point, as the cast to Vec3 requires.
    if (c.dims != 3) select_point_columns(c, 3, "", path);  // says why a 2D cloud will not do
    const int n = c.count();
    out.allocate(n);
    // Padding inside Vec3 would shift the points after the first when the float buffer is read as
    // Vec3 values.
    static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 is three packed floats");
    out.copy_from(reinterpret_cast<const Vec3*>(c.coords.data()), n);
}

}  // namespace lumenfold
