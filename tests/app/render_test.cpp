// Offscreen rendering with no display: the picture of a scene, the PNG file and the
// picture-size option.
#include "model/errors.h"
#include "render/png_writer.h"
#include "render/render_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace lumenfold {
namespace {

// Renders small scenes off screen and judges the returned RGB bytes by counting colours and
// measuring extents, so no reference picture is needed. The bytes pass from render_scene_rgb to
// count, either whole or cut to a region, or to extent, which bounds the pixels that match a
// predicate. Several tests render one scene twice with a single option changed, so a difference
// can only come from that option. The last two tests check the PNG header fields and the errors
// thrown for bad paths, buffers and sizes.
struct Counts {
    int white = 0, red = 0, green = 0, blue = 0, other = 0;
};
// The bytes are R, G, B triples with no row padding. The first matching class wins, so each pixel
// is counted once; the bounds are loose because shading shifts the colours. For example (200, 40,
// 40) is red, while a light grey (254, 254, 254) is not white but other.
Counts count(const std::vector<std::uint8_t>& rgb) {
    Counts c;
    // Adding 2 on the left keeps an empty vector out of the loop; size() - 2 would wrap round, as
    // the size is unsigned.
    for (std::size_t p = 0; p + 2 < rgb.size(); p += 3) {
        int r = rgb[p], g = rgb[p + 1], b = rgb[p + 2];
        if (r == 255 && g == 255 && b == 255) ++c.white;
        else if (r > 150 && g < 60 && b < 60) ++c.red;
        else if (g > 150 && r < 90 && b < 90) ++c.green;
        else if (b > 150 && r < 60) ++c.blue;
        else ++c.other;
    }
    return c;
}

// The values x * y run from -1 to 1 at the corners and are 0 along both axes, so the surface
// reaches both ends of its range. The caller owns the result and must keep it alive while a scene
// that was given its raw pointer is rendered.
std::unique_ptr<Ftn2D> saddle() {
    auto f = std::make_unique<Ftn2D>();
    Mesh2D m(21, 21, -1.f, 1.f, -1.f, 1.f, 0);
    f->reset(m);
    for (int i = 0; i < 21; ++i)
        for (int j = 0; j < 21; ++j) f->values.at(i, j) = m.coord_x(i) * m.coord_y(j);
    return f;
}

TEST(RenderScene, EmptySceneIsTheLitBoxOnWhite) {
    Scene scene;
    RenderOptions o;
    o.width = 120;
    o.height = 90;
    o.legend = false;
    std::vector<std::uint8_t> rgb = render_scene_rgb(scene, o);
    ASSERT_EQ(rgb.size(), 120u * 90 * 3);
    Counts c = count(rgb);
    EXPECT_GT(c.white, 120 * 90 * 9 / 10);
    EXPECT_GT(c.other, 0);  // the box edges, lit grey
    // Centre row: the cube fits the shorter side (90 pixels for [-1.5, 1.5]), so its left
    // edge lies 30 pixels left of the centre, not at 1/6 of the width.
    auto px = [&](int x, int y) { return rgb[(static_cast<std::size_t>(y) * 120 + x) * 3]; };
    // px returns only the red byte, which is enough to tell white from grey. At 90 / 3 = 30 pixels
    // a unit the edge lies at 60 - 30 = 30; a scale taken from the width, 120 / 3 = 40, would put
    // it at x = 20, so that pixel must be white.
    EXPECT_EQ(px(60, 45), 255);
    EXPECT_EQ(px(20, 45), 255);
    int dark = 0;
    // The window of two pixels on either side of 30 allows for rounding and line width.
    for (int x = 28; x <= 32; ++x) dark += px(x, 45) < 255;
    EXPECT_GT(dark, 0);
}

// Bounding box (x0, y0, x1, y1) of the pixels that satisfy `pred`.
template <class P>
std::array<int, 4> extent(const std::vector<std::uint8_t>& rgb, int w, int h, P pred) {
    // The box starts inverted, so the first match sets all four sides. With no match e[2] stays
    // -1, which the caller tests for. Both corners are inclusive, hence the + 1 when a width is
    // taken.
    std::array<int, 4> e{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            if (!pred(p[0], p[1], p[2])) continue;
            e[0] = std::min(e[0], x);
            e[1] = std::min(e[1], y);
            e[2] = std::max(e[2], x);
            e[3] = std::max(e[3], y);
        }
    return e;
}

TEST(RenderScene, SphereIsRoundInPicturesOfAnyShape) {
    Ftn3D f;
    const int n = 31;
    f.reset(Mesh3D(n, n, n, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, 0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                float x = f.mesh.coord_x(i), y = f.mesh.coord_y(j), z = f.mesh.coord_z(k);
                // The zero level is a sphere of radius sqrt(0.5), about 0.707, which lies wholly
                // inside the mesh box.
                f.values.at(i, j, k) = x * x + y * y + z * z - 0.5f;
            }
    // A wide, a tall and a square picture, so that each side in turn limits the scale.
    for (auto [w, h] : {std::pair{300, 150}, std::pair{150, 300}, std::pair{200, 200}}) {
        Scene scene;
        scene.AppendShown(&f);
        RenderOptions o;
        o.width = w;
        o.height = h;
        o.legend = false;
        // Green is judged relative to the other channels because lighting darkens it; white and
        // grey have equal channels and drop out.
        auto e = extent(render_scene_rgb(scene, o), w, h, [](int r, int g, int b) { return g > r + 25 && g > b + 25; });
        ASSERT_GE(e[2], 0) << w << "x" << h;
        const double ew = e[2] - e[0] + 1, eh = e[3] - e[1] + 1;
        EXPECT_NEAR(ew / eh, 1.0, 0.02) << w << "x" << h << ": " << ew << " x " << eh;
        // The diameter 2 * 0.707 out of 3 units is 0.471 of the shorter side: about 71 pixels for
        // 300 x 150, give or take 7.5.
        EXPECT_NEAR(ew, std::sqrt(0.5) / 1.5 * std::min(w, h), 0.05 * std::min(w, h)) << w << "x" << h;
    }
}

TEST(RenderScene, LegendAndTriadUnlessAskedNot) {
    auto f = saddle();
    Scene scene;
    scene.AppendShown(f.get());
    RenderOptions o;
    o.width = 320;
    o.height = 240;
    // Copies the half-open rectangle [x0, x1) by [y0, y1), with row 0 at the top. It reads o.width
    // at each call, so the width must stay that of the rendered pictures.
    auto strip = [&](const std::vector<std::uint8_t>& rgb, int x0, int x1, int y0, int y1) {
        std::vector<std::uint8_t> out;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) out.push_back(rgb[(static_cast<std::size_t>(y) * o.width + x) * 3 + c]);
        return out;
    };
    std::vector<std::uint8_t> with = render_scene_rgb(scene, o);
    // The legend's bar at the right edge holds both ends of the colour map.
    Counts bar = count(strip(with, 290, 310, 0, 240));
    EXPECT_GT(bar.red, 10);
    EXPECT_GT(bar.blue, 10);
    // The triad in the bottom left corner: its red and green arms.
    Counts corner = count(strip(with, 0, 70, 170, 240));
    EXPECT_GT(corner.red + corner.green, 20);
    o.legend = false;
    std::vector<std::uint8_t> without = render_scene_rgb(scene, o);
    // All 30 * 240 pixels must be white, which also shows that neither the surface nor the box
    // reaches this strip.
    EXPECT_EQ(count(strip(without, 290, 320, 0, 240)).white, 30 * 240);
    EXPECT_EQ(count(strip(without, 0, 70, 170, 240)).white, 70 * 70);
    // The surface itself is the same picture either way.
    EXPECT_EQ(strip(with, 120, 200, 80, 160), strip(without, 120, 200, 80, 160));
}

TEST(RenderScene, SurfaceShowsTheColourMapAndTurnsWithTheAngles) {
    auto f = saddle();
    Scene scene;
    scene.AppendShown(f.get());
    RenderOptions o;
    o.width = o.height = 160;
    Counts top = count(render_scene_rgb(scene, o));
    EXPECT_GT(top.green, 1000);
    EXPECT_GT(top.red + top.blue, 200);
    // The same scene turned by -90 must show less than a quarter of the green seen from the
    // default angles.
    o.rot_x = -90;
    Counts side = count(render_scene_rgb(scene, o));
    EXPECT_LT(side.green * 4, top.green);
}

TEST(RenderScene, PngFileHasTheSignatureAndSize) {
    auto f = saddle();
    std::string path = ::testing::TempDir() + "render_test.png";
    render_signals_png({f.get()}, false, RenderOptions{64, 48, 0, 0, true}, path);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A PNG starts with 8 signature bytes and a 25-byte IHDR chunk, so a file with image data is
    // longer than 33. The assertion also guards the fixed indices below.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes[0], 0x89);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    // Width and height are big-endian 32-bit numbers at bytes 16 and 20, so bytes 19 and 23 hold
    // the whole value for sizes below 256.
    EXPECT_EQ(bytes[19], 64);
    EXPECT_EQ(bytes[23], 48);
    std::remove(path.c_str());
    // Three bytes fit a 1 x 1 picture, so only the path can fail here; the next call has a 2 x 2
    // picture that needs 12 bytes and gets 3.
    EXPECT_THROW(write_png_rgb("/no/such/dir/x.png", 1, 1, {0, 0, 0}), FileError);
    EXPECT_THROW(encode_png_rgb(2, 2, {0, 0, 0}), ValueError);
}

TEST(RenderScene, PictureSizeOption) {
    int w = 0, h = 0;
    parse_picture_size("800x600", w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Covers a missing part, a zero, a negative number, letters, a number too large and trailing
    // text.
    for (const char* bad : {"800", "x600", "800x", "0x10", "10x-1", "axb", "99999x10", "800x600x2"})
        EXPECT_THROW(parse_picture_size(bad, w, h), ValueError) << bad;
    Scene scene;
    // The renderer checks the size itself, so options that did not come through the parser are
    // refused too.
    EXPECT_THROW(render_scene_rgb(scene, RenderOptions{0, 10, 0, 0, true}), ValueError);
}

}  // namespace
}  // namespace lumenfold
