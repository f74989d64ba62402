// Offscreen rendering with no display: the picture of a scene, the PNG file and the
// picture-size option.
#include "model/errors.h"
#include "render/png_writer.h"
#include "render/render_scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lumenfold {
namespace {

struct Counts {
    int white = 0, red = 0, green = 0, blue = 0, other = 0;
};
Counts count(const std::vector<std::uint8_t>& rgb) {
    Counts c;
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
    std::vector<std::uint8_t> rgb = render_scene_rgb(scene, o);
    ASSERT_EQ(rgb.size(), 120u * 90 * 3);
    Counts c = count(rgb);
    EXPECT_GT(c.white, 120 * 90 * 9 / 10);
    EXPECT_GT(c.other, 0);  // the box edges, lit grey
    // Centre row: the left box edge lies at 1/6 of the width.
    auto px = [&](int x, int y) { return rgb[(static_cast<std::size_t>(y) * 120 + x) * 3]; };
    EXPECT_EQ(px(60, 45), 255);
    EXPECT_EQ(px(5, 45), 255);
    int dark = 0;
    for (int x = 17; x <= 23; ++x) dark += px(x, 45) < 255;
    EXPECT_GT(dark, 0);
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
    o.rot_x = -90;
    Counts side = count(render_scene_rgb(scene, o));
    EXPECT_LT(side.green * 4, top.green);
}

TEST(RenderScene, PngFileHasTheSignatureAndSize) {
    auto f = saddle();
    std::string path = ::testing::TempDir() + "render_test.png";
    render_signals_png({f.get()}, false, RenderOptions{64, 48, 0, 0}, path);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes[0], 0x89);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bytes[19], 64);
    EXPECT_EQ(bytes[23], 48);
    std::remove(path.c_str());
    EXPECT_THROW(write_png_rgb("/no/such/dir/x.png", 1, 1, {0, 0, 0}), FileError);
    EXPECT_THROW(encode_png_rgb(2, 2, {0, 0, 0}), ValueError);
}

TEST(RenderScene, PictureSizeOption) {
    int w = 0, h = 0;
    parse_picture_size("800x600", w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    for (const char* bad : {"800", "x600", "800x", "0x10", "10x-1", "axb", "99999x10", "800x600x2"})
        EXPECT_THROW(parse_picture_size(bad, w, h), ValueError) << bad;
    Scene scene;
    EXPECT_THROW(render_scene_rgb(scene, RenderOptions{0, 10, 0, 0}), ValueError);
}

}  // namespace
}  // namespace lumenfold
