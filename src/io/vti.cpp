/*
 * Writes grid arrays as a VTK ImageData file: an XML header, then one binary section with the
 * array bytes. write_vti_raw wraps a single float array and hands it to write_vti_arrays, which
 * checks sizes, builds the whole header in memory and only then opens the file. The header must
 * give each array's offset, so compressed arrays are encoded before it is finished, while raw ones
 * are streamed after it. Either way an array comes from its stored bytes or through its fill
 * callback, piece by piece.
 */
#include "io/vti.h"

#include "model/errors.h"
#include "model/work_context.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

namespace lumenfold {

namespace {
// Names and texts go into XML attributes: escape what would end or break one.
std::string xml_attribute(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8
                // names, would otherwise be negative and turn into spaces.
                if (static_cast<unsigned char>(c) < 0x20) out += ' ';
                else out += c;
        }
    }
    return out;
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int s = 0; s < 64; s += 8) out.push_back(static_cast<char>(v >> s));
}

// VTK reads a String array in ascii form as each byte's value, every string ending in 0.
std::string ascii_string_values(const std::string& s) {
    std::string out;
    // The unsigned loop variable keeps bytes above 127 positive. The text AB gives "65 66 0", and
    // an empty text gives just "0".
    for (unsigned char c : s) out += std::to_string(c) + " ";
    return out + "0";
}
}  // namespace

VtiOptions& vti_defaults() {
    static VtiOptions o;
    return o;
}

namespace {
// Bytes [first, first + count) of an array: where they already lie, or made in `scratch`
// (count bytes at least).
using Piece = std::function<const unsigned char*(std::size_t first, std::size_t count, unsigned char* scratch)>;

// The result holds a reference to the array or a pointer into its bytes, so it must not outlive
// the array. Without fill, scratch is ignored and nothing is copied.
Piece piece_of(const VtiArray& a) {
    if (a.fill)
        return [&a](std::size_t first, std::size_t count, unsigned char* scratch) {
            a.fill(first, count, scratch);
            return static_cast<const unsigned char*>(scratch);
        };
    const unsigned char* data = a.bytes.data();
    return [data](std::size_t first, std::size_t, unsigned char*) { return data + first; };
}

std::string zlib_blocks(const Piece& piece, std::size_t size, std::size_t block) {
    // Rounds up: 70000 bytes in blocks of 32768 make 3 blocks with last = 4464. An exact multiple
    // gives last = 0 although its final block is full, and size 0 gives no blocks, just the three
    // header words.
    const std::size_t blocks = (size + block - 1) / block;
    const std::size_t last = size % block;
    std::vector<std::string> packed(blocks);
    // Blocks are independent, so they are packed on several threads with the same bytes
    // as one thread would make.
    auto pack = [&](std::size_t first, std::size_t step) {
        std::vector<unsigned char> scratch(std::min(block, size));
        for (std::size_t b = first; b < blocks; b += step) {
            const std::size_t n = std::min(block, size - b * block);
            const unsigned char* data = piece(b * block, n, scratch.data());
            // compressBound is the worst case, so compress2 has room enough; it sets len to the
            // real size, and the second resize cuts the string to that.
            uLongf len = compressBound(static_cast<uLong>(n));
            packed[b].resize(len);
            if (compress2(reinterpret_cast<Bytef*>(packed[b].data()), &len, data, static_cast<uLong>(n),
                          Z_DEFAULT_COMPRESSION) != Z_OK)
                throw std::bad_alloc();
            packed[b].resize(len);
        }
    };
    // On the process's one pool of threads (OMP_NUM_THREADS, the CPU affinity): at most 8,
    // one per 16 blocks; a pool that is busy or has no helpers packs on this thread.
    const WorkContext& ctx = default_context();
    const int threads =
        static_cast<int>(std::min<std::size_t>({blocks / 16, 8, static_cast<std::size_t>(ctx.threads())}));
    // Worker t takes blocks t, t + threads, t + 2 * threads and so on, and writes only those
    // entries of packed, so no lock is needed. Below 32 blocks the calling thread does all the
    // work.
    if (threads <= 1) pack(0, 1);
    else ctx.tasks(threads, [&](int t) { pack(static_cast<std::size_t>(t), static_cast<std::size_t>(threads)); });
    std::string out;
    put_u64(out, blocks);
    put_u64(out, block);
    put_u64(out, last);
    for (const std::string& p : packed) put_u64(out, p.size());
    for (const std::string& p : packed) out += p;
    return out;
}

constexpr std::size_t kZlibBlock = std::size_t(1) << 15;
// The contract of VtiArray::fill limits pieces to 4 MiB, so this value cannot grow without
// changing that contract.
constexpr std::size_t kRawPiece = std::size_t(4) << 20;
}  // namespace

std::string vti_zlib_blocks(const unsigned char* data, std::size_t size, std::size_t block) {
    return zlib_blocks([data](std::size_t first, std::size_t, unsigned char*) { return data + first; }, size, block);
}

void write_vti_arrays(const std::string& path, const VtiGrid& g, const std::vector<VtiArray>& arrays,
                      const VtiOptions& options) {
    // Widened before multiplying: 2000 nodes per axis make 8,000,000,000, which does not fit an
    // int.
    const std::uint64_t nodes = static_cast<std::uint64_t>(g.nx) * g.ny * g.nz;
    // When fill is set it takes precedence over bytes, here as in piece_of and in the raw write
    // below.
    auto size_of = [](const VtiArray& a) -> std::uint64_t { return a.fill ? a.size : a.bytes.size(); };
    for (const VtiArray& a : arrays)
        if (size_of(a) != nodes * static_cast<std::uint64_t>(a.components) * (a.uint8 ? 1 : 4))
            throw std::invalid_argument("vti: the array " + a.name + " does not fit the grid");

    char extent[128];
    std::snprintf(extent, sizeof extent, "0 %d 0 %d 0 %d", g.nx - 1, g.ny - 1, g.nz - 1);
    char frame[256];
    std::snprintf(frame, sizeof frame, "Origin=\"%.9g %.9g %.9g\" Spacing=\"%.9g %.9g %.9g\"", g.ox, g.oy, g.oz, g.sx,
                  g.sy, g.sz);
    std::string head =
        "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\" "
        "header_type=\"UInt64\"";
    if (options.compress) head += " compressor=\"vtkZLibDataCompressor\"";
    head += ">\n  <ImageData WholeExtent=\"" + std::string(extent) + "\" " + frame + ">\n";
    if (!options.field_data.empty()) {
        head += "    <FieldData>\n";
        for (const auto& [name, text] : options.field_data)
            head += "      <DataArray type=\"String\" Name=\"" + xml_attribute(name) +
                    "\" NumberOfTuples=\"1\" format=\"ascii\">\n        " + ascii_string_values(text) +
                    "\n      </DataArray>\n";
        head += "    </FieldData>\n";
    }
    head += "    <Piece Extent=\"" + std::string(extent) + "\">\n      <PointData";
    std::string scalars, vectors;
    for (const VtiArray& a : arrays) {
        // Only a one-component Float32 array can become Scalars, so UInt8 tags are passed over;
        // the first array of each kind wins.
        if (a.components == 1 && !a.uint8 && scalars.empty()) scalars = a.name;
        if (a.components == 3 && vectors.empty()) vectors = a.name;
    }
    if (!scalars.empty()) head += " Scalars=\"" + xml_attribute(scalars) + "\"";
    if (!vectors.empty()) head += " Vectors=\"" + xml_attribute(vectors) + "\"";
    head += ">\n";

    // Compressed arrays are packed first (the header gives their sizes); raw ones keep only
    // their size here and go to the file straight from their bytes or their pieces.
    std::vector<std::string> encoded(arrays.size());
    // Offsets count from the byte after the underscore that ends head. A raw array takes 8 bytes
    // for its length plus its data, so after a first array of 12000 bytes the second starts at
    // 12008.
    std::uint64_t offset = 0;
    for (std::size_t n = 0; n < arrays.size(); ++n) {
        const VtiArray& a = arrays[n];
        if (options.compress) encoded[n] = zlib_blocks(piece_of(a), size_of(a), kZlibBlock);
        else put_u64(encoded[n], size_of(a));
        head += "        <DataArray type=\"" + std::string(a.uint8 ? "UInt8" : "Float32") + "\" Name=\"" +
                xml_attribute(a.name) + "\" NumberOfComponents=\"" + std::to_string(a.components) +
                "\" format=\"appended\" offset=\"" + std::to_string(offset) + "\"/>\n";
        offset += encoded[n].size() + (options.compress ? 0 : size_of(a));
    }
    head += "      </PointData>\n    </Piece>\n  </ImageData>\n  <AppendedData encoding=\"raw\">\n   _";

    // Opened only now, so an array of the wrong size or a failed compression leaves an existing
    // file untouched. Binary mode keeps newline translation away from the data, which would shift
    // the offsets.
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) throw FileError(path + ": cannot create the file");
    o << head;
    std::vector<unsigned char> scratch;
    for (std::size_t n = 0; n < arrays.size() && o; ++n) {
        o.write(encoded[n].data(), static_cast<std::streamsize>(encoded[n].size()));
        if (options.compress) continue;
        const VtiArray& a = arrays[n];
        if (!a.fill) {
            o.write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
            continue;
        }
        scratch.resize(std::min<std::size_t>(kRawPiece, a.size));
        // An array of 10 MiB goes out as pieces of 4, 4 and 2 MiB through the same scratch; a
        // failed write ends the loop and is reported after the close.
        for (std::size_t first = 0; first < a.size && o; first += kRawPiece) {
            const std::size_t count = std::min(kRawPiece, a.size - first);
            a.fill(first, count, scratch.data());
            o.write(reinterpret_cast<const char*>(scratch.data()), static_cast<std::streamsize>(count));
        }
    }
    o << "\n  </AppendedData>\n</VTKFile>\n";
    // Closing flushes the stream's buffer, so a full disk may show only here; the state is
    // therefore tested after it.
    o.close();
    if (!o) throw FileError(path + ": cannot write the file");
}

void write_vti_raw(const std::string& path, const VtiGrid& g, int components, const std::string& name,
                   const float* xfastest) {
    const std::size_t n = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
    VtiArray a;
    a.name = name;
    a.components = components == 1 ? 1 : 3;
    a.bytes.resize(n * static_cast<std::size_t>(a.components) * 4);
    if (components == 2) {
        // VTK vectors have three components: 2D vectors get z = 0.
        for (std::size_t p = 0; p < n; ++p) {
            const float v[3] = {xfastest[2 * p], xfastest[2 * p + 1], 0.f};
            std::memcpy(a.bytes.data() + 12 * p, v, 12);
        }
    } else if (n) {
        // Skipped for an empty grid, where the pointers may be null, which memcpy does not allow
        // even for zero bytes.
        std::memcpy(a.bytes.data(), xfastest, a.bytes.size());
    }
    write_vti_arrays(path, g, {a});
}

}  // namespace lumenfold
