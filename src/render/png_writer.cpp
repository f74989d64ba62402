/*
 * Turns rows of RGB bytes into a complete PNG file in memory and, if asked, writes it to disk. The
 * encoder checks the size, filters the rows, deflates them in one call and wraps the result in
 * checksummed chunks. Both the filtered and the compressed data are held whole, which is why the
 * total is limited to what zlib's 32-bit counters can take.
 */
#include "render/png_writer.h"

#include "model/errors.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumenfold {

namespace {
// PNG integers are big-endian, whatever the machine: 800 is 0x320 and is written as 00 00 03 20.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Appends length, type, data and checksum. The length counts the data alone, so IEND, which has
// none, is written with length 0.
void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length, because the CRC covers the type and the data but not the length
    // field.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<std::uint32_t>(crc));
}
}  // namespace

namespace {
// The Paeth predictor of the PNG specification: the neighbour nearest to a + b - c.
std::uint8_t paeth(int a, int b, int c) {
    // With a = 10, b = 20 and c = 12, p is 18 and the distances are 8, 2 and 6, so b is chosen.
    // Ties go to a, then b, then c; a decoder repeats the same choice, so this order cannot
    // change.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Row filters chosen as libpng chooses them by default: of the five, the one whose output
// bytes, read as signed, have the least sum of magnitudes.
void filter_rows(const std::vector<std::uint8_t>& rgb, std::size_t row, int height, std::vector<std::uint8_t>& raw) {
    // Filters compare a byte with the same channel of the pixel to its left, 3 bytes back.
    constexpr std::size_t bpp = 3;
    std::vector<std::uint8_t> zero(row, 0), trial[5];
    for (auto& t : trial) t.resize(row);
    raw.reserve((row + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* cur = rgb.data() + row * static_cast<std::size_t>(y);
        // The row above is taken from the unfiltered picture; for the first row it counts as all
        // zeros, as do the bytes left of the first pixel.
        const std::uint8_t* up = y ? cur - row : zero.data();
        for (std::size_t x = 0; x < row; ++x) {
            const int a = x >= bpp ? cur[x - bpp] : 0, b = up[x], c = x >= bpp ? up[x - bpp] : 0;
            trial[0][x] = cur[x];
            // Differences wrap modulo 256 and the decoder's addition wraps back: 5 after 10 is
            // stored as 251, and 251 + 10 gives 5 again.
            trial[1][x] = static_cast<std::uint8_t>(cur[x] - a);
            trial[2][x] = static_cast<std::uint8_t>(cur[x] - b);
            trial[3][x] = static_cast<std::uint8_t>(cur[x] - ((a + b) >> 1));
            trial[4][x] = static_cast<std::uint8_t>(cur[x] - paeth(a, b, c));
        }
        int best = 0;
        unsigned long best_sum = ~0ul;
        // A stored 251 stands for -5 and adds 5 to the sum. The strict comparison gives ties to
        // the lower filter number, so an all-black row stays unfiltered with type 0.
        for (int f = 0; f < 5; ++f) {
            unsigned long sum = 0;
            for (std::uint8_t v : trial[f]) sum += v < 128 ? v : 256u - v;
            if (sum < best_sum) best_sum = sum, best = f;
        }
        // Each row starts with its filter type, so it takes row + 1 bytes in raw.
        raw.push_back(static_cast<std::uint8_t>(best));
        raw.insert(raw.end(), trial[best].begin(), trial[best].end());
    }
}

// Deflate as libpng does for filtered rows: level 6, the filtered strategy.
std::vector<std::uint8_t> deflate_rows(const std::vector<std::uint8_t>& raw) {
    // The zeroed structure selects zlib's own allocation functions.
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        throw ResourceError("the picture could not be compressed");
    // deflateBound is asked after the initialisation since it depends on the settings; a buffer of
    // that size lets a single Z_FINISH call complete.
    std::vector<std::uint8_t> packed(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&z, Z_FINISH);
    // total_out is the length really used. The stream is ended before rc is examined, so zlib's
    // state is freed on failure too.
    packed.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw ResourceError("the picture could not be compressed");
    return packed;
}
}  // namespace

std::vector<std::uint8_t> encode_png_rgb(int width, int height, const std::vector<std::uint8_t>& rgb) {
    if (width < 1 || height < 1) throw ValueError("a picture needs at least 1 x 1 pixels");
    std::size_t row = static_cast<std::size_t>(width) * 3;
    if (rgb.size() != row * static_cast<std::size_t>(height))
        throw ValueError("the picture holds " + std::to_string(rgb.size()) + " bytes, not width x height x 3");
    // Counts the filter byte of each row as well: 800 x 800 gives 2401 * 800 = 1920800 bytes.
    // Beyond 32 bits, avail_in would be cut short.
    if ((row + 1) * static_cast<std::size_t>(height) > 0xffffffffu)
        throw ResourceError("the picture is too large to compress in one piece");

    std::vector<std::uint8_t> raw;
    filter_rows(rgb, row, height, raw);
    const std::vector<std::uint8_t> packed = deflate_rows(raw);

    // The fixed PNG signature; after it IHDR must be the first chunk and IEND the last.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
    chunk(out, "IHDR", header);
    const std::string software = "Software";
    std::vector<std::uint8_t> text(software.begin(), software.end());
    // A zero byte separates the keyword from its text; the text itself has no terminator, as the
    // chunk length ends it.
    text.push_back(0);
    for (const char* c = png_software_text(); *c; ++c) text.push_back(static_cast<std::uint8_t>(*c));
    chunk(out, "tEXt", text);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

const char* png_software_text() { return "Lumenfold"; }

void write_png_rgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    // Encoding comes before opening, so a picture that is rejected does not truncate an existing
    // file.
    std::vector<std::uint8_t> bytes = encode_png_rgb(width, height, rgb);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw FileError(path + ": cannot create the file");
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands on the left so that it runs even after a short write; it also flushes the
    // buffer, so a full disk may show up only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw FileError(path + ": cannot write the file");
}

}  // namespace lumenfold
