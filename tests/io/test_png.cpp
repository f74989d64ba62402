// The PNG writer against libpng: libpng reads our files back to the same pixels with the
// tEXt chunk naming the program, and our files are at most 1.2 x the size libpng's
// default settings give for the same pixels (pictures rendered by the command line, and
// drawn ones with flat areas, gradients and noise).
#include "render/png_writer.h"

#include "common/cli_process.h"

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Pixels go through encode_png_rgb, come back through decode_with_libpng and are compared byte for
// byte, while libpng_default_size encodes the same pixels again as the yardstick for
// expect_near_libpng. Picture carries them between the helpers as packed rows, top row first,
// three bytes per pixel. One test draws its pixels from formulas; the other takes files made by
// the command line program and encodes their decoded pixels again. libpng reports errors by
// longjmp, so both libpng helpers call setjmp before the reading or writing starts.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::string software;  // the tEXt "Software" value, if any
};

// A cursor over a borrowed buffer, which must outlive the decoding; at is the next unread byte.
struct MemoryReader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
};

Picture decode_with_libpng(const std::vector<std::uint8_t>& bytes) {
    Picture p;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader r{&bytes};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        // A fresh Picture rather than the partly filled p, so callers see width 0 and no pixels.
        return Picture{};
    }
    png_set_read_fn(png, &r, [](png_structp s, png_bytep out, png_size_t n) {
        auto* m = static_cast<MemoryReader*>(png_get_io_ptr(s));
        // png_error does not return but jumps to the setjmp above, so the copy never runs past the
        // buffer.
        if (m->at + n > m->bytes->size()) png_error(s, "read past the end");
        std::memcpy(out, m->bytes->data() + m->at, n);
        m->at += n;
    });
    png_read_info(png, info);
    p.width = static_cast<int>(png_get_image_width(png, info));
    p.height = static_cast<int>(png_get_image_height(png, info));
    // The sizes below count on 8-bit RGB: a 300 x 200 picture takes 300 * 200 * 3 = 180000 bytes.
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    // png_read_image wants one pointer per row. Row y starts at y * width * 3, so at width 300 row
    // 2 starts at byte 1800.
    std::vector<png_bytep> rows(static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y)
        rows[static_cast<std::size_t>(y)] = p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3;
    png_read_image(png, rows.data());
    // Reads the chunks after the pixel data too, so the text is found on either side of it.
    png_read_end(png, info);
    png_textp text = nullptr;
    int n = 0;
    png_get_text(png, info, &text, &n);
    // The strings belong to info, so they are copied before the structs are destroyed.
    for (int k = 0; k < n; ++k)
        if (std::string(text[k].key) == "Software") p.software = text[k].text;
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

// libpng's defaults: adaptive filters, zlib level 6; with the same tEXt chunk as ours, so
// that tiny pictures compare the pixels' share.
std::size_t libpng_default_size(const Picture& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not encode";
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(s));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    // The header has to be set before png_write_info. Without interlacing, one pass over the rows
    // from top to bottom writes the whole picture.
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    char key[] = "Software";
    // png_text takes non-const char pointers, hence the writable local copies of key and value.
    std::string value = lumenfold::png_software_text();
    png_text text{};
    // Uncompressed text makes libpng write a tEXt chunk; a compressed one would be zTXt and differ
    // in size.
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key;
    text.text = value.data();
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y) png_write_row(png, p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where libpng needs 1000 bytes, ours may take up to 1200. If libpng fails, its size is 0 and this
// bound fails as well.
void expect_near_libpng(const std::string& what, const std::vector<std::uint8_t>& ours, const Picture& pixels) {
    const std::size_t theirs = libpng_default_size(pixels);
    EXPECT_LE(static_cast<double>(ours.size()), 1.2 * static_cast<double>(theirs))
        << what << ": ours " << ours.size() << " bytes, libpng " << theirs;
    std::printf("%s: %zu bytes, libpng's default %zu (%.2f x)\n", what.c_str(), ours.size(), theirs,
                static_cast<double>(ours.size()) / static_cast<double>(theirs));
}

}  // namespace

TEST(Png, DrawnPicturesReadBackAndStayNearLibpngsSize) {
    const struct {
        const char* name;
        int w, h;
        // A plain function pointer is enough because the lambdas capture nothing. It returns
        // channel c (0 to 2) of the pixel at x, y.
        std::uint8_t (*pixel)(int x, int y, int c);
    } cases[] = {
        {"flat", 64, 48, [](int, int, int c) { return static_cast<std::uint8_t>(40 * c); }},
        {"gradient", 300, 200, [](int x, int y, int c) { return static_cast<std::uint8_t>((x * (c + 1) + y) & 0xff); }},
        {"stripes and noise", 257, 131,
         [](int x, int y, int c) {
             // The products are taken in unsigned arithmetic, where overflow wraps, so the noise
             // is the same on every run.
             std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                               static_cast<std::uint32_t>(c) * 83492791u;
             h ^= h >> 13;
             h *= 0x5bd1e995u;
             // Stripes are 9 pixels wide: x = 0 to 8 starts from 30, x = 9 to 17 from 200. The top
             // four bits of h add 0 to 15, so values stay within 30 to 45 or 200 to 215 and fit a
             // byte.
             return static_cast<std::uint8_t>(((x / 9) % 2 ? 200 : 30) + (h >> 28));
         }},
        {"one pixel", 1, 1, [](int, int, int c) { return static_cast<std::uint8_t>(c); }},
    };
    for (const auto& c : cases) {
        Picture p;
        p.width = c.w, p.height = c.h;
        // Channels innermost, then x, then y: the same order the decoder fills, so the vectors
        // compare directly.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) p.rgb.push_back(c.pixel(x, y, k));
        const std::vector<std::uint8_t> ours = lumenfold::encode_png_rgb(c.w, c.h, p.rgb);
        const Picture back = decode_with_libpng(ours);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_EQ(back.rgb, p.rgb) << c.name;
        EXPECT_EQ(back.software, lumenfold::png_software_text());
        // A single pixel has 3 bytes of data, so its file size would say more about the fixed
        // chunks than about compression; only its pixels and text are checked.
        if (c.w > 1) expect_near_libpng(c.name, ours, p);
    }
}

TEST(Png, RenderedPicturesReadBackAndStayNearLibpngsSize) {
    const fs::path dir = fs::temp_directory_path() / ("lumenfold_png_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The output names are relative and land in dir, the folder given to run_process. The runs
    // cover a 2D function, a rotated 3D one and an evolved level set, and their .png names are the
    // ones read back below.
    const std::vector<std::vector<std::string>> runs = {
        {"sample", "sin(8*x*y)", "--x", "-1:1:64", "--y", "-1:1:64", "--out", "f.npy", "--png", "f.png", "--size",
         "480x360"},
        {"sample", "x*x+y*y+z*z-0.5", "--x", "-1:1:24", "--y", "-1:1:24", "--z", "-1:1:24", "--out", "g.npy", "--png",
         "g.png", "--size", "400x400", "--rot-x", "30", "--rot-y", "20"},
        {"levelset2d", "--points", "triangle", "--x", "-2:2:41", "--y", "-1:3:41", "--evolve", "2", "--level", "l.npy",
         "--png", "l.png"},
    };
    for (const auto& args : runs) {
        const auto r = lumenfold::testing::run_process(LUMENFOLD_CLI, args, dir.string());
        ASSERT_EQ(r.status, 0) << r.out;
    }
    for (const char* name : {"f.png", "g.png", "l.png"}) {
        const std::vector<std::uint8_t> file = slurp(dir / name);
        const Picture p = decode_with_libpng(file);
        // Width 0 means decoding failed, so the test stops before encoding an empty picture.
        ASSERT_GT(p.width, 0) << name;
        EXPECT_EQ(p.software, lumenfold::png_software_text());
        // This needs the encoder to be deterministic and the program to pass the pixels through
        // unchanged; any extra chunk in the file would break the equality.
        EXPECT_EQ(lumenfold::encode_png_rgb(p.width, p.height, p.rgb), file) << "the file is the encoder's output";
        expect_near_libpng(name, file, p);
    }
    fs::remove_all(dir);
}
