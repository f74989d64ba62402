#include "scene/scene.h"

#include "model/zero_level.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lumenfold {

namespace {
const char* ordinal_suffix(int n) {
    if (n % 100 >= 11 && n % 100 <= 13) return "th";
    switch (n % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}
}  // namespace

// --- colour map ----------------------------------------------------------------------------

ColorMap::ColorMap() {
    for (int i = 0; i < 256; ++i) {
        int q = i / 64, k = i % 64;
        switch (q) {
            case 0:
                m_n_red[i] = 255;
                m_n_green[i] = 4 * k;
                m_n_blue[i] = 0;
                break;
            case 1:
                m_n_red[i] = 255 - 4 * k;
                m_n_green[i] = 255;
                m_n_blue[i] = 0;
                break;
            case 2:
                m_n_red[i] = 0;
                m_n_green[i] = 255;
                m_n_blue[i] = 4 * k;
                break;
            default:
                m_n_red[i] = 0;
                m_n_green[i] = 255 - 4 * k;
                m_n_blue[i] = 255;
                break;
        }
    }
}

int Scene::ColorIndex(float v) {
    float t = (v + 1.0f) * 127.0f;
    // Truncation toward zero maps (-1, 0] to 0; below that (and NaN) stays at the red end
    // instead of indexing before the table.
    if (!(t > -1.0f)) return 0;
    if (t < 2147483520.0f) return static_cast<int>(t) % 255;
    // Beyond int range the float is integral already; its remainder is exact in double.
    if (std::isinf(t)) return 0;
    return static_cast<int>(std::fmod(static_cast<double>(t), 255.0));
}

void Scene::SetColorByValue(PrimitiveSink& out, float v) const {
    int idx = ColorIndex(v);
    out.color(static_cast<std::uint8_t>(m_color_map.m_n_red[idx] & 0xFF),
              static_cast<std::uint8_t>(m_color_map.m_n_green[idx] & 0xFF),
              static_cast<std::uint8_t>(m_color_map.m_n_blue[idx] & 0xFF));
}

// --- displayed list, flags, lighting -----------------------------------------------------

void Scene::AppendShown(SignalData* signal) {
    if (signal) m_shown_signals.push_back(signal);
}

void Scene::RemoveShownAt(int index) {
    if (index < 0 || index >= ShownCount()) return;
    m_shown_signals.erase(m_shown_signals.begin() + index);
}

void Scene::ShowLevelZero() {
    m_b_level_zero_show = true;
    m_b_section1_show = m_b_section2_show = false;
}
void Scene::ShowSection1() {
    m_b_section1_show = true;
    m_b_level_zero_show = m_b_section2_show = false;
}
void Scene::ShowSection2() {
    m_b_section2_show = true;
    m_b_level_zero_show = m_b_section1_show = false;
}

LightingValues Scene::lighting() const {
    auto grey = [](float* out, int n, float alpha) {
        float g = static_cast<float>(n) * 0.01f;
        out[0] = out[1] = out[2] = g;
        out[3] = alpha;
    };
    LightingValues l{};
    l.light_position[0] = static_cast<float>(m_n_light_x - 50) * 0.04f;
    l.light_position[1] = static_cast<float>(m_n_light_y - 50) * 0.04f;
    l.light_position[2] = static_cast<float>(m_n_light_z - 50) * 0.04f;
    l.light_position[3] = 1.0f;
    grey(l.light_ambient, m_n_light_ambient, 0.f);
    grey(l.light_diffuse, m_n_light_diffuse, 0.f);
    grey(l.light_specular, m_n_light_specular, 0.f);
    grey(l.mat_ambient, m_n_mat_ambient, 0.f);
    grey(l.mat_diffuse, m_n_mat_diffuse, 1.f);
    grey(l.mat_specular, m_n_mat_specular, 0.f);
    l.mat_shininess = static_cast<float>(m_n_mat_shininess) * 128.0f * 0.01f;
    grey(l.mat_emission, m_n_mat_emission, 0.f);
    return l;
}

void Scene::clear_color(float rgba[4]) const {
    const float f = 0.003921569f;
    rgba[0] = static_cast<float>(m_n_back_color & 0xFF) * f;
    rgba[1] = static_cast<float>((m_n_back_color >> 8) & 0xFF) * f;
    rgba[2] = static_cast<float>((m_n_back_color >> 16) & 0xFF) * f;
    rgba[3] = 0.f;
}

void Scene::NormalizePoint(Vec3& p) const {
    p.x = (p.x + m_f_trans.x) * m_f_scale.x;
    p.y = (p.y + m_f_trans.y) * m_f_scale.y;
    p.z = (p.z + m_f_trans.z) * m_f_scale.z;
}

// --- scene compilation -------------------------------------------------------------------

namespace {
// Scale that maps an extent onto [-1, 1]; a zero extent gets 1 so that a flat signal is
// drawn in the middle plane instead of being divided by zero.
float axis_scale(float min, float max) {
    float d = max - min;
    return d == 0.0f ? 1.0f : 2.0f / d;
}
}  // namespace

void Scene::BuildScene(PrimitiveSink& out) {
    float xmin = 3.4e38f, ymin = 3.4e38f, zmin = 3.4e38f;
    float xmax = -3.4e38f, ymax = -3.4e38f, zmax = -3.4e38f;
    for (SignalData* s : m_shown_signals) {
        // A signal that reports nothing leaves the running box as it is.
        float lo = xmin, hi = xmax;
        s->x_range(lo, hi);
        if (lo < xmin) xmin = lo;
        if (hi > xmax) xmax = hi;
        lo = ymin, hi = ymax;
        s->y_range(lo, hi);
        if (lo < ymin) ymin = lo;
        if (hi > ymax) ymax = hi;
        lo = zmin, hi = zmax;
        s->z_range(lo, hi);
        if (lo < zmin) zmin = lo;
        if (hi > zmax) zmax = hi;
    }
    m_f_trans = Vec3{(xmax + xmin) * -0.5f, (ymax + ymin) * -0.5f, (zmax + zmin) * -0.5f};
    m_f_scale = Vec3{axis_scale(xmin, xmax), axis_scale(ymin, ymax), axis_scale(zmin, zmax)};
    if (m_b_equal_scale) {
        float s = std::min(m_f_scale.x, std::min(m_f_scale.y, m_f_scale.z));
        m_f_scale = Vec3{s, s, s};
    }

    m_legend = Legend{};
    m_decimation_note.clear();
    auto note_legend = [this](float colour_lo, float colour_hi, float value_lo, float value_hi) {
        if (m_legend.shown) return;  // the first coloured signal names the colours
        m_legend = Legend{true, colour_lo, colour_hi, value_lo, value_hi};
    };
    for (SignalData* s : m_shown_signals) {
        Text tag = s->type_tag();
        // The tag decides; the cast only guards against a class that borrows another's tag.
        if (tag == "Ftn2D") {
            if (auto* f = dynamic_cast<Ftn2D*>(s)) {
                if (m_b_ftn_show || (m_b_lvl_show && !m_b_lvl_zero)) {
                    // Surface and level lines take their colour from the framed height.
                    float lo = 0, hi = 0;
                    f->z_range(lo, hi);
                    float clo = lo, chi = hi;
                    NormalizeZ(clo);
                    NormalizeZ(chi);
                    note_legend(clo, chi, lo, hi);
                }
                if (m_b_ftn_show) DrawFtn2DSurface(*f, out);
                if (m_b_lvl_show && m_b_lvl_zero) DrawFtn2DLevelZero(*f, out);
                if (m_b_lvl_show && !m_b_lvl_zero) DrawFtn2DLevels(*f, out);
                if (m_b_grd_show) DrawFtn2DGrid(*f, out);
            }
        } else if (tag == "Ftn3D") {
            if (auto* f = dynamic_cast<Ftn3D*>(s)) {
                if (m_b_section1_show || m_b_section2_show) {
                    // Nine shells min + i (max - min) / 15, coloured (i - 5) / 5.
                    float lo = 0, hi = 0;
                    f->value_range(lo, hi);
                    const float step = (hi - lo) * 0.06666667f;
                    note_legend(-1.0f, 0.6f, lo, lo + 8.0f * step);
                }
                if (m_b_level_zero_show) DrawFtn3DLevelZero(*f, out);
                if (m_b_section1_show) DrawFtn3DSection1(*f, out);
                if (m_b_section2_show) DrawFtn3DSection2(*f, out);
                if (m_b_grid_show) DrawFtn3DGrid(*f, out);
            }
        } else if (tag == "Ftn3DLocal") {
            if (auto* f = dynamic_cast<Ftn3DLocal*>(s)) {
                if (m_b_section1_show || m_b_section2_show) {
                    // Three shells min + a, + 2a, + 3a coloured -1, 0, 1.
                    float lo = 0, hi = 0;
                    f->tagged_range(lo, hi);
                    const float a = (hi - lo) * 0.125f;
                    if (lo <= hi) note_legend(-1.0f, 1.0f, lo + a, lo + 3.0f * a);
                }
                if (m_b_level_zero_show) DrawFtn3DLocalLevelZero(*f, out);
                if (m_b_section1_show) DrawFtn3DLocalSection1(*f, out);
                if (m_b_section2_show) DrawFtn3DLocalSection2(*f, out);
                if (m_b_grid_show) DrawFtn3DLocalGrid(*f, out);
            }
        } else if (tag == "Ftn1D") {
            if (auto* f = dynamic_cast<Ftn1D*>(s)) DrawFtn1D(*f, out);
        } else if (tag == "Pts2D") {
            if (auto* p = dynamic_cast<Pts2D*>(s)) DrawPts2D(*p, out);
        } else if (tag == "Pts3D") {
            if (auto* p = dynamic_cast<Pts3D*>(s)) DrawPts3D(*p, out);
        } else if (tag == "Vf2D") {
            if (auto* v = dynamic_cast<Vf2D*>(s)) DrawVf2D(*v, out);
        } else if (tag == "Vf3D") {
            if (auto* v = dynamic_cast<Vf3D*>(s)) DrawVf3D(*v, out);
        }
    }

    DrawBoundingBox(out);
    m_f_trans = Vec3{0.f, 0.f, 0.f};
    m_f_scale = Vec3{1.f, 1.f, 1.f};
}

void Scene::DrawBoundingBox(PrimitiveSink& out) const {
    out.color(255, 255, 255);
    for (float z : {-1.0f, 1.0f}) {
        out.begin(Primitive::line_loop);
        out.vertex(-1, -1, z);
        out.vertex(1, -1, z);
        out.vertex(1, 1, z);
        out.vertex(-1, 1, z);
        out.end();
    }
    out.begin(Primitive::lines);
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& c : corners) {
        out.vertex(c[0], c[1], -1);
        out.vertex(c[0], c[1], 1);
    }
    out.end();
}

// --- curves, surfaces, points, vector fields ----------------------------------------------

void Scene::DrawFtn1D(const Ftn1D& f, PrimitiveSink& out) const {
    int n = std::min(f.mesh.nx, f.values.n);
    out.begin(Primitive::line_strip);
    for (int j = 0; j < n; ++j) {
        Vec3 p{f.mesh.coord_x(j), f.values.at(j), 0.f};
        NormalizePoint(p);
        out.vertex(p.x, p.y, p.z);
    }
    out.end();
}

std::vector<int> Scene::DrawnNodes(int n, int stride) {
    std::vector<int> nodes;
    if (n <= 0) return nodes;
    if (stride < 1) stride = 1;
    nodes.reserve(static_cast<std::size_t>((n - 1) / stride + 2));
    for (int i = 0; i < n; i += stride) nodes.push_back(i);
    if (nodes.back() != n - 1) nodes.push_back(n - 1);  // the mesh's last node, so the picture reaches its edge
    return nodes;
}

int Scene::NodeStride(int nx, int ny, long long budget) {
    if (budget <= 0) return 1;
    auto drawn = [](int n, int s) { return static_cast<long long>((n - 1) / s + 1 + ((n - 1) % s != 0 ? 1 : 0)); };
    int s = 1;
    while (s < std::max(nx, ny) && drawn(std::max(nx, 1), s) * drawn(std::max(ny, 1), s) > budget) ++s;
    return s;
}

void Scene::NoteDecimation(const char* what, int nx, int ny, int stride, int drawn_x, int drawn_y) {
    if (stride <= 1) return;
    std::string line = std::string(what) + " " + std::to_string(nx) + " x " + std::to_string(ny) + " drawn at every " +
                       std::to_string(stride) + ordinal_suffix(stride) + " node (" + std::to_string(drawn_x) + " x " +
                       std::to_string(drawn_y) + ")";
    if (!m_decimation_note.empty()) m_decimation_note += "; ";
    m_decimation_note += line;
}

void Scene::DrawFtn2DSurface(const Ftn2D& f, PrimitiveSink& out) {
    const int nx = std::min(f.mesh.nx, f.values.nx), ny = std::min(f.mesh.ny, f.values.ny);
    if (nx < 2 || ny < 2) return;  // no quad to draw, and the one-sided normals need two nodes
    // Above the node budget every s-th node (and the last) is drawn: more nodes than the
    // view has pixels cannot be seen, and would stop the view from turning.
    const int stride = NodeStride(nx, ny, m_n_node_budget);
    const std::vector<int> xs = DrawnNodes(nx, stride), ys = DrawnNodes(ny, stride);
    NoteDecimation("surface", nx, ny, stride, static_cast<int>(xs.size()), static_cast<int>(ys.size()));
    const int mx = static_cast<int>(xs.size()), my = static_cast<int>(ys.size());
    const std::size_t count = static_cast<std::size_t>(mx) * static_cast<std::size_t>(my);
    std::vector<Vec3> pts(count), nrm(count);
    auto at = [my](int i, int j) { return static_cast<std::size_t>(i) * my + j; };
    for (int i = 0; i < mx; ++i) {
        if ((i & 63) == 0) AskInterrupter(i * 50 / mx);
        float x = f.mesh.coord_x(xs[static_cast<std::size_t>(i)]);
        for (int j = 0; j < my; ++j) {
            Vec3 p{x, f.mesh.coord_y(ys[static_cast<std::size_t>(j)]),
                   f.values.at(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(j)])};
            NormalizePoint(p);
            pts[at(i, j)] = p;
        }
    }
    for (int i = 0; i < mx; ++i) {
        int il = i > 0 ? i - 1 : 0, ih = i < mx - 1 ? i + 1 : mx - 1;
        for (int j = 0; j < my; ++j) {
            int jl = j > 0 ? j - 1 : 0, jh = j < my - 1 ? j + 1 : my - 1;
            Vec3 a = pts[at(ih, j)];
            a -= pts[at(il, j)];
            Vec3 b = pts[at(i, jh)];
            b -= pts[at(i, jl)];
            nrm[at(i, j)] = Vec3::normalized_cross(a, b);
        }
    }
    BeginSurface(Primitive::quad_strip, out);
    auto emit = [&](int c, int r) {
        const Vec3& p = pts[at(c, r)];
        const Vec3& n = nrm[at(c, r)];
        SetColorByValue(out, p.z);
        out.normal(n.x, n.y, n.z);
        out.vertex(p.x, p.y, p.z);
    };
    for (int r = 0; r < my - 1; ++r) {
        if ((r & 63) == 0) AskInterrupter(50 + r * 50 / my);
        if (r % 2 == 0) {
            for (int c = 0; c < mx; ++c) {
                emit(c, r + 1);
                emit(c, r);
            }
        } else {
            for (int c = mx - 1; c >= 0; --c) {
                emit(c, r);
                emit(c, r + 1);
            }
        }
    }
    out.end();
}

namespace {
// Marching squares of (sample - level) over every cell: the crossings of the bottom,
// left, right and top edges in that order; a cell with exactly two gives one segment.
// Points lie at height `level` in mesh coordinates.
template <class Ask>
void collect_level_segments(const Ftn2D& f, float level, std::vector<Vec3>& segs, const Ask& ask) {
    const int nx = std::min(f.mesh.nx, f.values.nx), ny = std::min(f.mesh.ny, f.values.ny);
    for (int i = 0; i + 1 < nx; ++i) {
        if ((i & 63) == 0) ask(i * 100 / nx);
        float x0 = f.mesh.coord_x(i), x1 = f.mesh.coord_x(i + 1);
        for (int j = 0; j + 1 < ny; ++j) {
            float y0 = f.mesh.coord_y(j), y1 = f.mesh.coord_y(j + 1);
            float a = f.values.at(i, j) - level, b = f.values.at(i + 1, j) - level;
            float c = f.values.at(i, j + 1) - level, d = f.values.at(i + 1, j + 1) - level;
            Vec2 found[4];
            const int n = square_crossings(a, b, c, d, x0, x1, y0, y1, found);
            if (n == 2) {
                segs.push_back(Vec3{found[0].x, found[0].y, level});
                segs.push_back(Vec3{found[1].x, found[1].y, level});
            }
        }
    }
}
}  // namespace

void Scene::DrawFtn2DLevelZero(Ftn2D& f, PrimitiveSink& out) const {
    const int nx = std::min(f.mesh.nx, f.values.nx), ny = std::min(f.mesh.ny, f.values.ny);
    // Keep the zero level off the nodes: an exact zero borrows a fifth of its right
    // (otherwise upper) neighbour.
    if (nx > 0 && ny > 0) nudge_zeros(&f.values.at(0, 0), nx, ny, 1, f.values.row_stride(), 0);
    std::vector<Vec3> segs;
    collect_level_segments(f, 0.0f, segs, [this](int percent) { AskInterrupter(percent); });
    // Unlit, so the line is the pure red it is given whatever the light; the surfaces are
    // pushed back by the polygon offset and the line drawn a hair nearer, so it is not lost
    // in the surface it lies on (whose triangles bend away from the bilinear cell it was
    // found in by up to a quarter of a cell's twist).
    out.lighting(false);
    out.depth_bias(true);
    out.line_width(2.0f);
    out.begin(Primitive::lines);
    out.color(255, 0, 0);
    for (Vec3 p : segs) {
        NormalizePoint(p);
        out.vertex(p.x, p.y, p.z);
    }
    out.end();
    out.line_width(1.0f);
    out.depth_bias(false);
    out.lighting(true);
}

void Scene::DrawFtn2DLevels(Ftn2D& f, PrimitiveSink& out) const {
    DrawFtn2DLevelZero(f, out);
    float lo = 0, hi = 0;
    f.z_range(lo, hi);
    const float step = (hi - lo) / 10.0f;
    std::vector<Vec3> segs;
    for (int n = 0; n < 10; ++n) {
        float level = lo + (static_cast<float>(n) + 0.5f) * step;
        segs.clear();
        collect_level_segments(f, level, segs, [this](int percent) { AskInterrupter(percent); });
        float shade = level;
        NormalizeZ(shade);
        out.lighting(false);
        out.depth_bias(true);
        out.line_width(2.0f);
        out.begin(Primitive::lines);
        SetColorByValue(out, shade);
        for (Vec3 p : segs) {
            NormalizePoint(p);
            out.vertex(p.x, p.y, p.z);
        }
        out.end();
        out.line_width(1.0f);
        out.depth_bias(false);
        out.lighting(true);
    }
}

void Scene::DrawFtn2DGrid(const Ftn2D& f, PrimitiveSink& out) const {
    float z0 = 0.f;
    NormalizeZ(z0);
    out.begin(Primitive::lines);
    for (int i = 0; i < f.mesh.nx; ++i) {
        float x = f.mesh.coord_x(i);
        NormalizeX(x);
        out.vertex(x, -1, z0);
        out.vertex(x, 1, z0);
    }
    for (int j = 0; j < f.mesh.ny; ++j) {
        float y = f.mesh.coord_y(j);
        NormalizeY(y);
        out.vertex(-1, y, z0);
        out.vertex(1, y, z0);
    }
    out.end();
}

void Scene::DrawPts2D(const Pts2D& p, PrimitiveSink& out) const {
    // A handful of points must be found at a glance: unlit dark blue squares of 9 pixels
    // with a white 3-pixel core, over whatever surface they sit on.
    std::vector<Vec3> pts;
    pts.reserve(static_cast<std::size_t>(std::max(0, p.points.count)));
    for (int n = 0; n < p.points.count; ++n) {
        Vec3 q{p.points[n].x, p.points[n].y, 0.f};
        NormalizePoint(q);
        pts.push_back(q);
    }
    out.lighting(false);
    out.depth_bias(true);
    out.point_size(9.0f);
    out.begin(Primitive::points);
    out.color(0, 0, 160);
    for (const Vec3& q : pts) out.vertex(q.x, q.y, q.z);
    out.end();
    out.point_size(3.0f);
    out.begin(Primitive::points);
    out.color(255, 255, 255);
    // Same depth as the square: the depth test passes equal depths (GL_LEQUAL).
    for (const Vec3& q : pts) out.vertex(q.x, q.y, q.z);
    out.end();
    out.point_size(1.0f);
    out.depth_bias(false);
    out.lighting(true);
}

void Scene::DrawPts3D(const Pts3D& p, PrimitiveSink& out) const {
    out.lighting(false);
    out.point_size(3.0f);
    out.begin(Primitive::points);
    out.color(128, 128, 128);
    for (int n = 0; n < p.points.count; ++n) {
        Vec3 q = p.points[n];
        NormalizePoint(q);
        out.vertex(q.x, q.y, q.z);
    }
    out.end();
    out.point_size(1.0f);
    out.lighting(true);
}

void Scene::DrawVf2D(const Vf2D& v, PrimitiveSink& out) {
    const int nx = std::min(v.mesh.nx, v.vectors.nx), ny = std::min(v.mesh.ny, v.vectors.ny);
    const float m = v.max_length();
    // No direction to scale by: an all-zero (or non-finite) field draws no arrows.
    if (!(m > 0) || !std::isfinite(m)) return;
    // Above the node budget an arrow at every s-th node (and the last), as long as the
    // spacing it stands for.
    const int stride = NodeStride(nx, ny, m_n_node_budget);
    const std::vector<int> xs = DrawnNodes(nx, stride), ys = DrawnNodes(ny, stride);
    NoteDecimation("arrows", nx, ny, stride, static_cast<int>(xs.size()), static_cast<int>(ys.size()));
    const float c = 0.25f * v.mesh.dx * static_cast<float>(stride);
    out.begin(Primitive::lines);
    for (std::size_t a_i = 0; a_i < xs.size(); ++a_i) {
        if ((a_i & 63) == 0) AskInterrupter(static_cast<int>(a_i * 100 / xs.size()));
        const int i = xs[a_i];
        for (int j : ys) {
            Vec3 p{v.mesh.coord_x(i), v.mesh.coord_y(j), 0.f};
            NormalizePoint(p);
            const Vec2& a = v.vectors.at(i, j);
            out.vertex(p.x, p.y, p.z);
            out.vertex(p.x + a.x / m * c, p.y + a.y / m * c, p.z + 0.f);
        }
    }
    out.end();
}

void Scene::DrawVf3D(const Vf3D& v, PrimitiveSink& out) const {
    const int nx = v.mesh.nx, ny = v.mesh.ny, nz = v.mesh.nz;
    if (nx <= 0 || ny <= 0 || nz <= 0) return;
    if (static_cast<long long>(nx) * ny * nz > v.vectors.count) return;  // field does not fit its mesh
    const float m = v.max_length();
    if (!(m > 0) || !std::isfinite(m)) return;
    const float div = static_cast<float>(nx) * m;
    out.begin(Primitive::lines);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                Vec3 p{v.mesh.coord_x(i), v.mesh.coord_y(j), v.mesh.coord_z(k)};
                NormalizePoint(p);
                out.vertex(p.x, p.y, p.z);
                const Vec3& a = v.at(i, j, k);
                out.vertex(a.x / div + p.x, a.y / div + p.y, a.z / div + p.z);
            }
    out.end();
}

void Scene::BeginSurface(Primitive kind, PrimitiveSink& out) const {
    PolygonMode mode = m_b_fill_mode ? PolygonMode::fill : PolygonMode::line;
    out.polygon_mode(Face::front, mode);
    out.polygon_mode(Face::back, mode);
    out.begin(kind);
}

}  // namespace lumenfold

namespace lumenfold {

std::unique_ptr<Scene> Scene::CloneForBuild() const {
    std::unique_ptr<Scene> copy(new Scene(*this));
    copy->m_interrupter = nullptr;
    return copy;
}

void Scene::AdoptBuild(const Scene& built) {
    m_legend = built.m_legend;
    m_decimation_note = built.m_decimation_note;
    m_f_trans = Vec3{0.f, 0.f, 0.f};
    m_f_scale = Vec3{1.f, 1.f, 1.f};
}

}  // namespace lumenfold
