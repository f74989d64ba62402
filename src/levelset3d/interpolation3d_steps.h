// The numeric side of the Interpolation3DW panel, one call per button, with no window
// behind it: the panel calls these and then updates its view; the command-line tool runs
// the same calls in the same order. Each step returns a StepResult (model/step_result.h):
// the signal it made, owned by the caller from then on (the panel gives it to the
// registry, a command keeps it), its time, and a note for the user. The steps remember
// the latest result of each stage, as the panel's m_p_ members do, and read it in the
// later steps: the caller keeps each result alive while the steps may read it (until a
// later step of the same stage replaces it, or the steps are gone; the three steps that
// make a signal are [[nodiscard]] for that reason). The velocity Evolve
// reads is working data, not a result: the steps own it themselves.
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
// Every step reports its running time (StepTiming: the computation alone, steady clock,
// milliseconds); the panel shows those of the two long steps formatted with
// dist_timing_format / tagging_timing_format ("time for dist : %d").
//
// Method: the level-set reconstruction of H.-K. Zhao, S. Osher, B. Merriman and M. Kang,
// "Implicit and nonparametric shape reconstruction from unorganized data using a variational
// level set method", CVIU 80 (2000), made fast as in H.-K. Zhao, S. Osher and R. Fedkiw,
// "Fast surface reconstruction using the level set method" (VLSM 2001): a narrow-band
// distance by fast marching, fast tagging, upwind convection, reinitialisation (the papers
// of each step are cited in its header).
#pragma once

#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "model/signals.h"
#include "model/work_context.h"
#include "model/stable_step.h"
#include "model/step_result.h"

#include <memory>
#include <string>

namespace lumenfold {

inline constexpr const char* dist_timing_format = "time for dist : %d";
inline constexpr const char* tagging_timing_format = "time for tagging : %d";

// "time for dist : 12" for (dist_timing_format, 12).
std::string format_timing(const char* format, int milliseconds);

// The panel's mesh is mesh3d_from(MeshFields::from_text(...)) of model/field_text.h.

// The sentences of the Fast Tagging note for a summary; `points` (may be null) gives the
// suggested spacing, compared with the mesh's largest spacing: when the points are dense
// enough for the mesh, the advice says the surface is probably open instead.
std::string tagging_report(const TagSummary& summary, const Pts3D* points, float mesh_spacing,
                           const WorkContext& ctx = serial_context());

// How many of the points lie outside the box of the mesh's nodes (a coordinate below the
// first node or above the last one on some axis).
int points_outside(const Vec3Array& points, const Mesh3D& mesh);

// "312 of 40000 points lie outside the mesh box; the surface is open there", or empty for
// outside = 0.
std::string outside_report(int outside, int count);

class Interpolation3DSteps {
public:
    // The threads and the interrupter of every later step (borrowed: it must outlive the
    // steps); every available thread and no interrupter until set. A step its interrupter
    // stops throws Cancelled and makes nothing.
    void set_context(const WorkContext& ctx) { ctx_ = &ctx; }

    // "Load points": a new Pts3D named `name` ("dinosaur" for the panel's "dinosaur.pts";
    // the panel's chooser passes the chosen file's name) read from `path` in any format of
    // model/point_cloud.h, made the points of the later steps. A missing or short file, or
    // a point with a non-finite coordinate, throws FileError; then nothing is made and the
    // points stay as they were.
    [[nodiscard]] StepResult<std::unique_ptr<Pts3D>> load_points(const std::string& path,
                                                                 const std::string& name = "dinosaur");

    // "Generate distance function" on the points with `mesh`: a new band distance
    // function, made the distance of the later steps; the note is outside_report's
    // ("312 of 40000 points lie outside the mesh box; ..."; "the cloud holds no points: ..."
    // for a cloud of none), or empty. Without points the
    // press is ignored (made is null). A mesh the numerics refuse (fewer than two nodes or
    // more than 65536 on an axis, non-finite ends, too little memory) throws MeshError and
    // makes nothing.
    [[nodiscard]] StepResult<std::unique_ptr<Ftn3DLocal>> generate_distance_function(const Mesh3D& mesh);

    // "Fast Tagging" of the distance with `barrier` (see fast_tagger3d.h): a new signed
    // function, made the signed function of the later steps. Without a distance function
    // the press is ignored (made is null). tagging_summary() then says what it found; the
    // note is what the user should hear about it: empty when the flood found an inside as
    // first described and reached a fair part of the band; "no band to tag: ..." when the
    // distance function has no band node; otherwise one line per finding:
    //   "the points leave gaps wider than the mesh spacing: gaps up to 2 spacings were closed"
    //   "no inside found: the points do not enclose a region at this mesh (too sparse, or
    //    the surface is open); use more points or a coarser mesh (spacing at least 0.031 here)"
    //   "the fill reached only 812 of 40112 band nodes: the band falls apart into pieces
    //    (...); use more points or a coarser mesh (spacing at least 0.031 here)"
    // The suggested spacing comes from the cloud's nearest-neighbour distances.
    [[nodiscard]] StepResult<std::unique_ptr<Ftn3DLocal>> fast_tagging();

    // "Evolve": `steps` time steps, each in the stable sub-steps that `cfl` asks for (0:
    // the single step as first described; see Evolve3D), of the signed function under the
    // velocity (with `smooth`, presses of the smoothing flow of smooth_flow3d.h instead,
    // which also read the distance function and need cfl in (0, 1], MeshError otherwise),
    // which is made from the distance function the first time it is needed for
    // that distance function (and replaces the one made for an earlier distance
    // function). When Fast Tagging closed gaps beyond the band, the flows read its widened
    // distance function instead (see fast_tagger3d.h), as long as both the distance and the
    // signed function are still the ones it was made with. The convection's working arrays
    // and its layout of the velocity stay with the steps from press to press, laid out
    // again only for a velocity made anew. Not changed, doing nothing,
    // without a signed function. MeshError when
    // the current distance function's mesh differs from the signed function's.
    StepResult<InPlace> evolve(int steps = 1);

    // "Reinitialize" of the signed function in place. Not changed, doing nothing, without one.
    StepResult<InPlace> reinitialize();

    Pts3D* points() const { return m_p_points; }
    Ftn3DLocal* distance() const { return m_p_distance; }
    Ftn3DLocal* signed_function() const { return m_p_signed; }
    const Vf3D* velocity() const { return velocity_.get(); }

    // The CFL number of Evolve (default_cfl; 0 for the step as first described).
    float cfl = default_cfl;
    // Evolve's flow: false the convection under V = -grad d, true the distance-weighted
    // smoothing flow (the panel's "smooth" box).
    bool smooth = false;
    // Fast Tagging's barrier in spacings: 0 automatic (closes gaps when the flood finds no
    // inside), 1 the flood as first described, up to max_barrier a fixed one.
    float barrier = 0.0f;

    // What the last Fast Tagging found (see fast_tagging()).
    const TagSummary& tagging_summary() const { return tag_summary_; }

    // What the later steps read, kept before a step so that a result its caller drops
    // after all (a Cancel that came once the work was done) can be forgotten again.
    struct Inputs {
        Pts3D* points = nullptr;
        Ftn3DLocal* distance = nullptr;
        Ftn3DLocal* signed_function = nullptr;
        TagSummary summary;
    };
    Inputs inputs() const { return Inputs{m_p_points, m_p_distance, m_p_signed, tag_summary_}; }
    void restore(const Inputs& kept) {
        m_p_points = kept.points;
        m_p_distance = kept.distance;
        m_p_signed = kept.signed_function;
        tag_summary_ = kept.summary;
        ++sources_;
    }

private:
    const WorkContext* ctx_ = &default_context();
    Pts3D* m_p_points = nullptr;
    Ftn3DLocal* m_p_distance = nullptr;
    Ftn3DLocal* m_p_signed = nullptr;
    std::unique_ptr<Vf3D> velocity_;
    const Ftn3DLocal* velocity_source_ = nullptr;  // the distance function velocity_ came from
    // Counts the changes of what the velocity may be made from (a new distance function, a
    // new widened one, restored inputs), so that one at the address of a freed one is not
    // taken for it.
    std::uint64_t sources_ = 0;
    std::uint64_t velocity_sources_ = 0;  // sources_ when velocity_ was made
    std::uint64_t velocity_revision_ = 0;
    Evolve3D evolve_;
    TagSummary tag_summary_;
    // The distance function widened by the last Fast Tagging's closing beyond the band,
    // made from widened_from_ along with the signed function widened_for_.
    std::unique_ptr<Ftn3DLocal> widened_;
    const Ftn3DLocal* widened_from_ = nullptr;
    const Ftn3DLocal* widened_for_ = nullptr;
};

}  // namespace lumenfold
