// Scene: the GL-free half of the view. It keeps the displayed-signal list (borrowed
// pointers), the ten view flags, the 256-entry colour map and the lighting and material
// parameters, frames every displayed signal into the cube [-1, 1]^3 and emits each one,
// dispatched on its type tag, into a PrimitiveSink. The GL side wraps BuildScene in its
// display list (glDeleteLists / glNewList before, glEndList after) and applies lighting()
// at every render; everything else is here.
//
// Emission contract (what a sink sees):
//  - polygon_mode() is only emitted between brackets; color() and normal() may come
//    inside or outside a bracket and stay current until changed, as in legacy OpenGL.
//  - Routines that set no colour of their own draw in the current colour.
//  - Vertices are in cube coordinates (already normalised), except inside the routines
//    run by the isosurface export, which runs them with the identity normalisation.
#pragma once

#include "model/signals.h"
#include "model/vec.h"
#include "model/work_context.h"
#include "scene/primitive_sink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumenfold {

// Value-to-colour table: red (0) through yellow (64), green (128) and cyan (192) to blue.
// Rising channels stop at 252, falling ones at 3.
struct ColorMap {
    int m_n_red[256];
    int m_n_green[256];
    int m_n_blue[256];
    ColorMap();
};

// The integer lighting fields converted to what glLightfv / glMaterialfv take.
struct LightingValues {
    float light_position[4];  // positional light, w = 1
    float light_ambient[4];
    float light_diffuse[4];
    float light_specular[4];
    float mat_ambient[4];
    float mat_diffuse[4];
    float mat_specular[4];
    float mat_shininess;
    float mat_emission[4];
};

class Scene {
public:
    Scene() = default;
    Scene& operator=(const Scene&) = delete;

    // --- displayed signals (borrowed; the registry owns them) -----------------------
    void ClearShown() { m_shown_signals.clear(); }
    void AppendShown(SignalData* signal);
    // Out-of-range indices are ignored.
    void RemoveShownAt(int index);
    int ShownCount() const { return static_cast<int>(m_shown_signals.size()); }
    SignalData* ShownAt(int index) const { return m_shown_signals[static_cast<std::size_t>(index)]; }

    // --- view flags, with their initial values ---------------------------------------
    bool m_b_equal_scale = false;     // one common scale for x, y and z
    bool m_b_fill_mode = true;        // surfaces filled (true) or outlined ("Line mode")
    bool m_b_ftn_show = true;         // Ftn2D surface
    bool m_b_lvl_show = false;        // Ftn2D level lines: with m_b_lvl_zero the zero line,
    bool m_b_lvl_zero = false;        //   without it ("Lvl all") ten levels and the zero line
    bool m_b_grd_show = false;        // Ftn2D mesh lines
    bool m_b_level_zero_show = true;  // zero isosurface of Ftn3D / Ftn3DLocal
    bool m_b_section1_show = false;   // "Section 1/2": isosurfaces over the upper half in x
    bool m_b_section2_show = false;   // "Section 2/2": over the lower half in x
    bool m_b_grid_show = false;       // Ftn3D mesh lines, Ftn3DLocal band-cell outlines
    bool m_b_legend_show = true;      // axes triad and colour legend over the picture

    // The three mutually exclusive 4D show commands (the caller rebuilds and renders).
    void ShowLevelZero();
    void ShowSection1();
    void ShowSection2();

    // --- legend --------------------------------------------------------------------------
    // What the colour map meant in the last build: colour values colour_lo .. colour_hi
    // (the SetColorByValue argument) stand for the signal values value_lo .. value_hi,
    // linearly. Not shown when nothing displayed was coloured by value (a lone zero
    // isosurface, point sets, curves).
    struct Legend {
        bool shown = false;
        float colour_lo = -1.f, colour_hi = 1.f;
        float value_lo = 0.f, value_hi = 0.f;
    };
    const Legend& legend() const { return m_legend; }

    // Emits, in pixel coordinates of a width x height view (origin bottom left, y up,
    // z 0), the axes triad turned by the view angles in the bottom left corner (x red,
    // y green, z blue, each labelled) and, when the last build used the colour map, the
    // colour legend with its value range at the right edge. Unlit; nothing when
    // m_b_legend_show is off.
    void DrawOverlay(PrimitiveSink& out, float width, float height, float rot_x, float rot_y) const;
    // Emits `text` (digits, '.', '-', '+', 'e', 'x', 'y', 'z', blanks) as line strokes with
    // its lower left corner at (x, y); `unit` pixels per stroke unit, a glyph being 4 x 6
    // units on an advance of 6. Returns the width drawn.
    static float DrawText(PrimitiveSink& out, const char* text, float x, float y, float unit);
    static float TextWidth(const char* text, float unit);

    // --- node budget -------------------------------------------------------------------
    // The most nodes a 2D surface or arrow field is drawn with (0: all of them). A larger
    // mesh is drawn at every s-th node on both axes, s the smallest stride that fits, and
    // the last build says so in decimation_note().
    static constexpr long long kDefaultNodeBudget = 1024LL * 1024LL;
    long long m_n_node_budget = kDefaultNodeBudget;
    // What the last build drew with fewer nodes than it has ("surface 5000 x 5000 drawn at
    // every 5th node (1001 x 1001)"), empty when everything was drawn whole.
    const std::string& decimation_note() const { return m_decimation_note; }
    // The smallest stride s whose drawn nodes (0, s, 2s, ... and the last on each axis) fit
    // the budget; 1 when the mesh fits or the budget is 0.
    static int NodeStride(int nx, int ny, long long budget);
    // The nodes drawn at that stride on an axis of n nodes: 0, s, 2s, ..., and n - 1.
    static std::vector<int> DrawnNodes(int n, int stride);

    // A copy of everything that decides the picture (displayed list, flags, colour map,
    // lighting, budget), without the interrupter, to build on another thread while this
    // one keeps being drawn and changed. AdoptBuild takes back what such a build found
    // (the legend and the decimation note) and resets the pan and zoom as a build does.
    std::unique_ptr<Scene> CloneForBuild() const;
    void AdoptBuild(const Scene& built);

    // --- colour map, lighting and material (never changed by the system) -------------
    ColorMap m_color_map;
    int m_n_light_x = 100, m_n_light_y = 160, m_n_light_z = 200;
    int m_n_light_ambient = 15, m_n_light_diffuse = 70, m_n_light_specular = 100;
    int m_n_mat_ambient = 100, m_n_mat_diffuse = 100, m_n_mat_specular = 40;
    int m_n_mat_shininess = 70, m_n_mat_emission = 0;
    std::uint32_t m_n_back_color = 0x00FFFFFFu;  // COLORREF layout: red in bits 0-7

    // Light 0 and material as float vectors (position (2.0, 4.4, 6.0, 1), shininess 89.6).
    // Apply in this order: two-sided light model, light position, ambient, diffuse,
    // specular; material (front and back) ambient, diffuse, specular, shininess, emission.
    LightingValues lighting() const;
    // The clear colour from m_n_back_color: each channel times 1/255, alpha 0.
    void clear_color(float rgba[4]) const;

    // --- normalisation ----------------------------------------------------------------
    // During BuildScene the framing into the cube; outside it the user's pan and zoom,
    // which every BuildScene resets to translation 0 and scale 1.
    Vec3 m_f_trans{0.f, 0.f, 0.f};
    Vec3 m_f_scale{1.f, 1.f, 1.f};

    // p = ((p.x + t.x) s.x, (p.y + t.y) s.y, (p.z + t.z) s.z).
    void NormalizePoint(Vec3& p) const;
    void NormalizeX(float& x) const { x = (x + m_f_trans.x) * m_f_scale.x; }
    void NormalizeY(float& y) const { y = (y + m_f_trans.y) * m_f_scale.y; }
    void NormalizeZ(float& z) const { z = (z + m_f_trans.z) * m_f_scale.z; }

    // Colour-map index of a value: trunc((v + 1) * 127) mod 255, so [-1, 1] maps to
    // 0 ... 254; anything that would fall below the table (v < -1 - 1/127, NaN) gives 0.
    static int ColorIndex(float v);
    // Emits the colour of ColorIndex(v).
    void SetColorByValue(PrimitiveSink& out, float v) const;

    // --- scene compilation ------------------------------------------------------------
    // Frames every displayed signal (bounding box, translation, scale, equal scale),
    // emits each by its type tag, then the white bounding box, then resets the pan and
    // zoom. Drawing may change signals as the routines state (zero nudging of Ftn2D,
    // ghost cells of Ftn3D).
    void BuildScene(PrimitiveSink& out);
    // White wireframe of [-1, 1]^3 in cube coordinates (not normalised).
    void DrawBoundingBox(PrimitiveSink& out) const;

    // --- drawing routines (emit with the current normalisation) ----------------------
    void DrawFtn1D(const Ftn1D& f, PrimitiveSink& out) const;
    // One quad strip snaking over the rows; nothing for fewer than 2 nodes on an axis.
    // Above the node budget only every NodeStride-th node on each axis and the last one.
    void DrawFtn2DSurface(const Ftn2D& f, PrimitiveSink& out);
    // Red zero line by marching squares; first replaces exact zeros by 0.2 x their right
    // (else upper) neighbour, in place.
    void DrawFtn2DLevelZero(Ftn2D& f, PrimitiveSink& out) const;
    // "Lvl all": the zero line, then ten level lines at min + (n + 0.5)(max - min)/10 of
    // the z range, each coloured by the normalised level.
    void DrawFtn2DLevels(Ftn2D& f, PrimitiveSink& out) const;
    void DrawFtn2DGrid(const Ftn2D& f, PrimitiveSink& out) const;
    void DrawPts2D(const Pts2D& p, PrimitiveSink& out) const;
    void DrawPts3D(const Pts3D& p, PrimitiveSink& out) const;
    // Arrows scaled so the longest has length dx/4 in cube units; an all-zero field
    // draws nothing.
    // Above the node budget an arrow at every NodeStride-th node (and the last) on each
    // axis, stride times as long.
    void DrawVf2D(const Vf2D& v, PrimitiveSink& out);
    // Arrows scaled so the longest has length 1/nx; an all-zero field draws nothing.
    void DrawVf3D(const Vf3D& v, PrimitiveSink& out) const;

    // Ftn3D: fill the ghost cells (boundary_kind 1), then marching cubes over cells
    // i from (include_lower ? 0 : nx/2) to (include_upper ? nx - 2 : nx/2 - 1).
    void DrawIsoSurface(Ftn3D& f, float iso, bool include_upper, bool include_lower, PrimitiveSink& out) const;
    void DrawFtn3DLevelZero(Ftn3D& f, PrimitiveSink& out) const;
    void DrawFtn3DSection1(Ftn3D& f, PrimitiveSink& out) const;
    void DrawFtn3DSection2(Ftn3D& f, PrimitiveSink& out) const;
    void DrawFtn3DGrid(const Ftn3D& f, PrimitiveSink& out) const;

    // Ftn3DLocal: only cells whose eight corner tags are band tags (> 0 as signed
    // bytes); no ghost fill.
    void DrawIsoSurfaceLocal(const Ftn3DLocal& f, float iso, bool include_upper, bool include_lower,
                             PrimitiveSink& out) const;
    void DrawFtn3DLocalLevelZero(const Ftn3DLocal& f, PrimitiveSink& out) const;
    void DrawFtn3DLocalSection1(const Ftn3DLocal& f, PrimitiveSink& out) const;
    void DrawFtn3DLocalSection2(const Ftn3DLocal& f, PrimitiveSink& out) const;
    void DrawFtn3DLocalGrid(const Ftn3DLocal& f, PrimitiveSink& out) const;

    // Asked every few thousand cells by the isosurface extractions (null: never asked);
    // when it says stop they throw Cancelled, after the sink has had part of the surface.
    // Borrowed: it must outlive the drawing.
    void SetInterrupter(Interrupter* interrupter) { m_interrupter = interrupter; }

private:
    // Sets both faces to fill or line mode as the "effect" flag says, then opens a bracket.
    void BeginSurface(Primitive kind, PrimitiveSink& out) const;

    // Throws Cancelled when the interrupter says stop (percent: 0 ... 100).
    void AskInterrupter(int percent) const {
        if (m_interrupter && m_interrupter->wasInterrupted(percent)) throw Cancelled();
    }

    Scene(const Scene&) = default;
    void NoteDecimation(const char* what, int nx, int ny, int stride, int drawn_x, int drawn_y);

    std::vector<SignalData*> m_shown_signals;
    Legend m_legend;
    std::string m_decimation_note;
    Interrupter* m_interrupter = nullptr;
};

}  // namespace lumenfold
