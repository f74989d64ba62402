// The numeric side of the Interpolation3DW panel, one call per button, with no window
// behind it: the panel calls these and then updates its view; the command-line tool runs
// the same calls in the same order. Every result a step creates is handed to the
// registry through the AddSignal callback, which takes ownership; the steps keep plain
// pointers to the latest result of each stage, as the panel's m_p_ members do. The
// velocity Evolve reads is working data, not a result: the steps own it themselves.
//
// Signals and their names:
//   "Load points"                 Pts3D "dinosaur"
//   "Generate distance function"  Ftn3DLocal, empty name (the band distance)
//   "Fast Tagging"                Ftn3DLocal, the distance's name + " signed "
//   first "Evolve" after a new distance function:
//                                 Vf3D, the distance's name + " gradient", the velocity
//                                 V = -grad d that Evolve reads, kept by the steps (not
//                                 registered), so that Evolve adds no line to the Signals list
// After Load points, Generate distance function and Fast Tagging the registry therefore
// holds exactly three new signals, and Evolve and Reinitialize, which change the signed
// function in place, add none.
//
// The two long steps report their running time, measured around the computation alone
// with a steady clock in milliseconds; the panel shows it formatted with
// dist_timing_format / tagging_timing_format ("time for dist : %d").
//
// Method: the level-set reconstruction of H.-K. Zhao, S. Osher, B. Merriman and M. Kang,
// "Implicit and nonparametric shape reconstruction from unorganized data using a variational
// level set method", CVIU 80 (2000), made fast as in H.-K. Zhao, S. Osher and R. Fedkiw,
// "Fast surface reconstruction using the level set method" (VLSM 2001): a narrow-band
// distance by fast marching, fast tagging, upwind convection, reinitialisation (the papers
// of each step are cited in its header).
#pragma once

#include "levelset3d/fast_tagger3d.h"
#include "model/signals.h"
#include "model/stable_step.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenfold {

inline constexpr const char* dist_timing_format = "time for dist : %d";
inline constexpr const char* tagging_timing_format = "time for tagging : %d";

// "time for dist : 12" for (dist_timing_format, 12).
std::string format_timing(const char* format, int milliseconds);

// The panel's field conversions: atof, and for sizes atof truncated toward zero (values
// beyond the int range saturate, so the mesh checks can refuse them).
float panel_number(const char* text);
int panel_size(const char* text);
// The node mesh of the nine fields, in the order x_from, x_to, x_size, y_from, y_to,
// y_size, z_from, z_to, z_size.
Mesh3D panel_mesh(const char* const fields[9]);

// The sentences of tagging_message() for a summary; `points` (may be null) gives the
// suggested spacing, compared with the mesh's largest spacing: when the points are dense
// enough for the mesh, the advice says the surface is probably open instead.
std::string tagging_report(const TagSummary& summary, const Pts3D* points, float mesh_spacing);

// How many of the points lie outside the box of the mesh's nodes (a coordinate below the
// first node or above the last one on some axis).
int points_outside(const Vec3Array& points, const Mesh3D& mesh);

// "312 of 40000 points lie outside the mesh box; the surface is open there", or empty for
// outside = 0.
std::string outside_report(int outside, int count);

class Interpolation3DSteps {
public:
    using AddSignal = std::function<void(SignalData*)>;

    explicit Interpolation3DSteps(AddSignal add_signal);

    // "Load points": a new Pts3D named "dinosaur" read from `path` (the panel passes
    // "dinosaur.pts"), registered and made m_p_points. A missing or short file, or a
    // point with a non-finite coordinate, throws FileError; then nothing is registered and
    // m_p_points stays as it was.
    Pts3D* load_points(const std::string& path);

    // "Generate distance function" on m_p_points with `mesh`: a new band distance
    // function, registered and made m_p_distance; `elapsed_ms` is the computation's time.
    // Without points the press is ignored (null). A mesh the numerics refuse (fewer than
    // two nodes or more than 65536 on an axis, non-finite ends, too little memory) throws
    // MeshError and registers nothing.
    Ftn3DLocal* generate_distance_function(const Mesh3D& mesh, int& elapsed_ms);

    // "Fast Tagging" of m_p_distance with `barrier` (see fast_tagger3d.h): a new signed
    // function, registered and made m_p_signed. Without a distance function the press is
    // ignored (null). tagging_summary() and tagging_message() then say what it found.
    Ftn3DLocal* fast_tagging(int& elapsed_ms);

    // "Evolve": `steps` time steps, each in the stable sub-steps that `cfl` asks for (0:
    // the single step as first described; see Evolve3D), of m_p_signed under the velocity,
    // which is made from m_p_distance the first time it is needed for that distance
    // function (and replaces the one made for an earlier distance function). False, doing nothing, without a signed function. MeshError when the
    // current distance function's mesh differs from the signed function's.
    bool evolve(int steps = 1);

    // "Reinitialize" of m_p_signed in place. False, doing nothing, without one.
    bool reinitialize();

    Pts3D* points() const { return m_p_points; }
    Ftn3DLocal* distance() const { return m_p_distance; }
    Ftn3DLocal* signed_function() const { return m_p_signed; }
    const Vf3D* velocity() const { return velocity_.get(); }

    // The CFL number of Evolve (default_cfl; 0 for the step as first described).
    float cfl = default_cfl;
    // Fast Tagging's barrier in spacings: 0 automatic (closes gaps when the flood finds no
    // inside), 1 the flood as first described, up to max_barrier a fixed one.
    float barrier = 0.0f;

    // What the last Fast Tagging found, and what the user should hear about it: empty when
    // the flood found an inside as first described and reached a fair part of the band;
    // otherwise one sentence per finding:
    //   "the points leave gaps wider than the mesh spacing: gaps up to 2 spacings were closed"
    //   "no inside found: the points do not enclose a region at this mesh (too sparse, or
    //    the surface is open); use more points or a coarser mesh (spacing at least 0.031 here)"
    //   "the fill reached only 812 of 40112 band nodes: the band falls apart into pieces
    //    (...); use more points or a coarser mesh (spacing at least 0.031 here)"
    // The suggested spacing comes from the cloud's nearest-neighbour distances.
    const TagSummary& tagging_summary() const { return tag_summary_; }
    // After "Generate distance function": empty when every point lies in the mesh box,
    // otherwise "312 of 40000 points lie outside the mesh box; the surface is open there".
    const std::string& distance_message() const { return distance_message_; }
    const std::string& tagging_message() const { return tag_message_; }

private:
    AddSignal add_signal_;
    Pts3D* m_p_points = nullptr;
    Ftn3DLocal* m_p_distance = nullptr;
    Ftn3DLocal* m_p_signed = nullptr;
    std::unique_ptr<Vf3D> velocity_;
    const Ftn3DLocal* velocity_source_ = nullptr;  // the distance function velocity_ came from
    TagSummary tag_summary_;
    std::string distance_message_;
    std::string tag_message_;
};

}  // namespace lumenfold
