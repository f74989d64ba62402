// What is drawn over the picture in pixel coordinates: the axes triad that turns with the
// view, the colour legend of the last build, and the stroke font both label with. The
// font is a handful of line glyphs so that the window and the offscreen renderer draw the
// same labels without any font machinery.
#include "scene/scene.h"

#include <cmath>
#include <cstdio>

namespace lumenfold {

namespace {

// One glyph: up to six strokes (x0, y0, x1, y1) on a 4 x 6 grid, origin bottom left.
struct Glyph {
    char c;
    int count;
    signed char strokes[6][4];
};

constexpr Glyph kGlyphs[] = {
    {'0', 5, {{0, 0, 4, 0}, {4, 0, 4, 6}, {4, 6, 0, 6}, {0, 6, 0, 0}, {0, 0, 4, 6}}},
    {'1', 3, {{2, 0, 2, 6}, {2, 6, 1, 5}, {1, 0, 3, 0}}},
    {'2', 5, {{0, 6, 4, 6}, {4, 6, 4, 3}, {4, 3, 0, 3}, {0, 3, 0, 0}, {0, 0, 4, 0}}},
    {'3', 4, {{0, 6, 4, 6}, {4, 6, 4, 0}, {4, 0, 0, 0}, {1, 3, 4, 3}}},
    {'4', 3, {{0, 6, 0, 3}, {0, 3, 4, 3}, {3, 6, 3, 0}}},
    {'5', 5, {{4, 6, 0, 6}, {0, 6, 0, 3}, {0, 3, 4, 3}, {4, 3, 4, 0}, {4, 0, 0, 0}}},
    {'6', 5, {{4, 6, 0, 6}, {0, 6, 0, 0}, {0, 0, 4, 0}, {4, 0, 4, 3}, {4, 3, 0, 3}}},
    {'7', 2, {{0, 6, 4, 6}, {4, 6, 1, 0}}},
    {'8', 5, {{0, 0, 4, 0}, {4, 0, 4, 6}, {4, 6, 0, 6}, {0, 6, 0, 0}, {0, 3, 4, 3}}},
    {'9', 5, {{4, 3, 0, 3}, {0, 3, 0, 6}, {0, 6, 4, 6}, {4, 6, 4, 0}, {4, 0, 0, 0}}},
    {'.', 1, {{2, 0, 2, 1}}},
    {'-', 1, {{0, 3, 4, 3}}},
    {'+', 2, {{0, 3, 4, 3}, {2, 1, 2, 5}}},
    {'e', 5, {{0, 2, 4, 2}, {4, 2, 4, 4}, {4, 4, 0, 4}, {0, 4, 0, 0}, {0, 0, 4, 0}}},
    {'x', 2, {{0, 0, 4, 4}, {0, 4, 4, 0}}},
    {'y', 3, {{0, 4, 2, 2}, {4, 4, 2, 2}, {2, 2, 2, 0}}},
    {'z', 3, {{0, 4, 4, 4}, {4, 4, 0, 0}, {0, 0, 4, 0}}},
    {'n', 3, {{0, 0, 0, 4}, {0, 4, 4, 4}, {4, 4, 4, 0}}},
    {'a', 4, {{4, 0, 4, 4}, {4, 4, 0, 4}, {0, 4, 0, 0}, {0, 0, 4, 0}}},
    {'i', 2, {{2, 0, 2, 4}, {2, 5, 2, 6}}},
    {'f', 3, {{1, 0, 1, 6}, {1, 6, 4, 6}, {1, 3, 3, 3}}},
};

const Glyph* find_glyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

constexpr float kAdvance = 6.0f;

// The view's turn of a direction: rot_y about y first, then rot_x about x, as the render
// applies them (glRotatef(rot_x, 1, 0, 0) then glRotatef(rot_y, 0, 1, 0)).
Vec3 turned(Vec3 v, float rot_x, float rot_y) {
    const double a = rot_x * 3.14159265358979323846 / 180.0, b = rot_y * 3.14159265358979323846 / 180.0;
    const double x1 = std::cos(b) * v.x + std::sin(b) * v.z, y1 = v.y, z1 = -std::sin(b) * v.x + std::cos(b) * v.z;
    return Vec3{static_cast<float>(x1), static_cast<float>(std::cos(a) * y1 - std::sin(a) * z1),
                static_cast<float>(std::sin(a) * y1 + std::cos(a) * z1)};
}

void format_value(float v, char* buf, std::size_t size) {
    if (!std::isfinite(v)) {
        std::snprintf(buf, size, "%s", std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
        return;
    }
    std::snprintf(buf, size, "%.4g", static_cast<double>(v));
}

}  // namespace

float Scene::TextWidth(const char* text, float unit) {
    std::size_t n = 0;
    for (const char* c = text; *c; ++c) ++n;
    return n == 0 ? 0.0f : (static_cast<float>(n) * kAdvance - 2.0f) * unit;
}

float Scene::DrawText(PrimitiveSink& out, const char* text, float x, float y, float unit) {
    out.begin(Primitive::lines);
    float pen = x;
    for (const char* c = text; *c; ++c) {
        if (const Glyph* g = find_glyph(*c)) {
            for (int s = 0; s < g->count; ++s) {
                const signed char* k = g->strokes[s];
                out.vertex(pen + k[0] * unit, y + k[1] * unit, 0.f);
                out.vertex(pen + k[2] * unit, y + k[3] * unit, 0.f);
            }
        }
        pen += kAdvance * unit;
    }
    out.end();
    return TextWidth(text, unit);
}

void Scene::DrawOverlay(PrimitiveSink& out, float width, float height, float rot_x, float rot_y) const {
    if (!m_b_legend_show || width < 1 || height < 1) return;
    out.lighting(false);

    // Axes triad in the bottom left corner, its size following the view up to 36 pixels.
    const float arm = std::fmin(36.0f, 0.12f * std::fmin(width, height));
    const float cx = arm + 14.0f, cy = arm + 14.0f;
    const float unit = arm >= 24.0f ? 1.5f : 1.0f;
    struct Axis {
        Vec3 dir;
        std::uint8_t rgb[3];
        const char* label;
    };
    const Axis axes[3] = {{{1, 0, 0}, {230, 0, 0}, "x"}, {{0, 1, 0}, {0, 170, 0}, "y"}, {{0, 0, 1}, {0, 0, 230}, "z"}};
    out.line_width(2.0f);
    for (const Axis& a : axes) {
        Vec3 t = turned(a.dir, rot_x, rot_y);
        out.color(a.rgb[0], a.rgb[1], a.rgb[2]);
        out.begin(Primitive::lines);
        out.vertex(cx, cy, 0.f);
        out.vertex(cx + t.x * arm, cy + t.y * arm, 0.f);
        out.end();
        // The label just beyond the tip, centred on the axis direction (at the centre's
        // side for an axis seen end on).
        const float len = std::sqrt(t.x * t.x + t.y * t.y);
        const float gap = 7.0f * unit;
        float lx = cx + t.x * arm + (len > 1e-3f ? t.x / len * gap : gap);
        float ly = cy + t.y * arm + (len > 1e-3f ? t.y / len * gap : gap);
        out.line_width(1.5f);
        DrawText(out, a.label, lx - 2.0f * unit, ly - 2.0f * unit, unit);
        out.line_width(2.0f);
    }

    if (m_legend.shown) {
        // A vertical bar of the colours in use, low values at the bottom, labelled with
        // the values they stand for.
        const float bar_w = 14.0f;
        const float bar_h = std::fmin(220.0f, 0.5f * height);
        const float x1 = width - 14.0f, x0 = x1 - bar_w;
        const float y0 = 0.5f * (height - bar_h), y1 = y0 + bar_h;
        const int steps = 64;
        out.begin(Primitive::quad_strip);
        for (int n = 0; n <= steps; ++n) {
            const float t = static_cast<float>(n) / steps;
            SetColorByValue(out, m_legend.colour_lo + (m_legend.colour_hi - m_legend.colour_lo) * t);
            const float y = y0 + t * bar_h;
            out.vertex(x0, y, 0.f);
            out.vertex(x1, y, 0.f);
        }
        out.end();
        out.line_width(1.0f);
        out.color(0, 0, 0);
        out.begin(Primitive::line_loop);
        out.vertex(x0, y0, 0.f);
        out.vertex(x1, y0, 0.f);
        out.vertex(x1, y1, 0.f);
        out.vertex(x0, y1, 0.f);
        out.end();
        const float u = 1.5f;
        char text[32];
        out.line_width(1.5f);
        const float values[3] = {m_legend.value_lo, 0.5f * (m_legend.value_lo + m_legend.value_hi), m_legend.value_hi};
        const float heights[3] = {y0, 0.5f * (y0 + y1), y1};
        // Each value left of its tick with a clear gap (strokes 1.5 pixels wide would
        // otherwise touch the tick), its middle at the tick's height.
        const float tick = 5.0f, gap = 5.0f;
        for (int k = 0; k < 3; ++k) {
            format_value(values[k], text, sizeof text);
            const float w = TextWidth(text, u);
            DrawText(out, text, x0 - tick - gap - w, heights[k] - 3.0f * u, u);
            out.begin(Primitive::lines);
            out.vertex(x0 - tick, heights[k], 0.f);
            out.vertex(x0, heights[k], 0.f);
            out.end();
        }
    }
    out.line_width(1.0f);
    out.lighting(true);
}

}  // namespace lumenfold
