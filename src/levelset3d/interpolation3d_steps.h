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

    // "Fast Tagging" of m_p_distance: a new signed function, registered and made
    // m_p_signed. Without a distance function the press is ignored (null).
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

private:
    AddSignal add_signal_;
    Pts3D* m_p_points = nullptr;
    Ftn3DLocal* m_p_distance = nullptr;
    Ftn3DLocal* m_p_signed = nullptr;
    std::unique_ptr<Vf3D> velocity_;
    const Ftn3DLocal* velocity_source_ = nullptr;  // the distance function velocity_ came from
};

}  // namespace lumenfold
