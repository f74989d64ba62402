/*
 * Drives the surface reconstruction from a point cloud in stages: load the points, compute a band
 * distance on a mesh, tag inside and outside to get a signed function, then evolve or reinitialize
 * that function in place. Results that become new signals go to the caller, while the steps keep
 * raw pointers to them as input for the next stage. A stage whose input is absent returns an empty
 * result instead of throwing. The velocity is cached between evolve calls and made again when its
 * distance function or the sources_ count changes. The free functions word the notes shown to the
 * user.
 */
#include "levelset3d/interpolation3d_steps.h"

#include "levelset3d/cloud_spacing.h"
#include "levelset3d/evolve3d.h"
#include "levelset3d/fast_tagger3d.h"
#include "levelset3d/local_distance3d.h"
#include "levelset3d/reinitialize3d.h"
#include "levelset3d/sampling_holes.h"
#include "levelset3d/smooth_flow3d.h"
#include "model/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace lumenfold {

// `format` must consume exactly one int; a result longer than 127 characters is cut off.
std::string format_timing(const char* format, int milliseconds) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, milliseconds);
    return buf;
}

namespace {
// "%g" of a float without trailing zeros.
std::string short_number(double v, const char* format = "%g") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Null points count as a spacing of 0 and get the general advice. With a suggested spacing of
// 0.031, a mesh spacing of 0.05 blames an open or thin surface, while 0.02 asks for a coarser
// mesh.
std::string spacing_advice(const Pts3D* points, float mesh_spacing, const WorkContext& ctx) {
    const float s = points ? suggested_spacing(points->points, ctx) : 0.0f;
    // Written as a negation so that a NaN spacing also ends here.
    if (!(s > 0)) return "use more points or a coarser mesh";
    if (s <= mesh_spacing)
        return "the points are dense enough for this mesh (they ask for a spacing of at least " +
               short_number(s, "%.2g") +
               "), so the surface is probably open, or thinner than the band here (try a finer mesh)";
    return "use more points or a coarser mesh (spacing at least " + short_number(s, "%.2g") + " here)";
}
}  // namespace

std::string tagging_report(const TagSummary& s, const Pts3D* points, float mesh_spacing, const WorkContext& ctx) {
    std::string out;
    auto add = [&](const std::string& line) { out += (out.empty() ? "" : "\n") + line; };
    if (s.band == 0) {
        add("no band to tag: no point lies within the band of a mesh node (3 spacings); check that the points "
            "and the mesh box overlap");
        return out;
    }
    // Closed gaps are reported only when they led to an inside; otherwise the line below about no
    // inside stands alone.
    if (s.barrier > 1.0f && s.inside_found)
        add("the points leave gaps wider than the mesh spacing: gaps up to " + short_number(s.barrier) +
            " spacings were closed");
    // The two findings exclude each other. The fill counts as too small below a quarter of the
    // band: of 100 band nodes, 24 reached gives the warning and 25 does not.
    if (s.accepted > 0 && !s.inside_found)
        add("no inside found: the points do not enclose a region at this mesh (too sparse, or the surface is open); " +
            spacing_advice(points, mesh_spacing, ctx));
    else if (s.accepted > 0 && s.reached * 4 < s.band)
        add("the fill reached only " + std::to_string(s.reached) + " of " + std::to_string(s.band) +
            " band nodes: the band falls apart into pieces (the points are too sparse for this mesh); " +
            spacing_advice(points, mesh_spacing, ctx));
    return out;
}

// Taking the smaller and larger end per axis makes this work for a reversed axis too. Points
// exactly on the box count as inside, and the negated test counts a NaN coordinate as outside.
int points_outside(const Vec3Array& points, const Mesh3D& m) {
    const float lo[3] = {std::min(m.x_from, m.x_to), std::min(m.y_from, m.y_to), std::min(m.z_from, m.z_to)};
    const float hi[3] = {std::max(m.x_from, m.x_to), std::max(m.y_from, m.y_to), std::max(m.z_from, m.z_to)};
    int out = 0;
    for (int q = 0; q < points.count; ++q) {
        const Vec3 p = points[q];
        out += !(p.x >= lo[0] && p.x <= hi[0] && p.y >= lo[1] && p.y <= hi[1] && p.z >= lo[2] && p.z <= hi[2]);
    }
    return out;
}

std::string outside_report(int outside, int count) {
    if (outside <= 0) return "";
    return std::to_string(outside) + " of " + std::to_string(count) +
           " points lie outside the mesh box; the surface is open there";
}

StepResult<std::unique_ptr<Pts3D>> Interpolation3DSteps::load_points(const std::string& path, const std::string& name) {
    StepResult<std::unique_ptr<Pts3D>> r = timed_step([&] {
        auto pts = std::make_unique<Pts3D>();
        pts->name = name.c_str();
        pts->load(path.c_str());
        // compute_local_distance would refuse such a point as well, but only here can the message
        // name the file. The index counts from 0.
        for (int q = 0; q < pts->points.count; ++q) {
            const Vec3 v = pts->points[q];
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
                throw FileError(path + ": point " + std::to_string(q) +
                                " has a coordinate that is not a finite number");
        }
        return pts;
    });
    // Reached only when loading succeeded, so a throw leaves the earlier points current. An
    // existing distance and signed function stay current until their own steps run again.
    m_p_points = r.made.get();
    return r;
}

StepResult<std::unique_ptr<Ftn3DLocal>> Interpolation3DSteps::generate_distance_function(const Mesh3D& mesh) {
    if (!m_p_points) return {};
    StepResult<std::unique_ptr<Ftn3DLocal>> r = timed_step([&] {
        auto f = std::make_unique<Ftn3DLocal>();
        compute_local_distance(m_p_points->points, mesh, *f, *ctx_);
        return f;
    });
    // (a cloud of no points is a valid set: its distance function has no band)
    r.note = m_p_points->points.count == 0
                 ? std::string("the cloud holds no points: the distance function has no band")
                 : outside_report(points_outside(m_p_points->points, mesh), m_p_points->points.count);
    // The diagnostics after the work ask the same interrupter: a Cancel now still stops
    // the step, and nothing is kept.
    const std::string holes = hole_warning(m_p_points->points, mesh, *ctx_);
    if (!holes.empty()) r.note += (r.note.empty() ? "" : "\n") + holes;
    // Set after the last call that can throw: an exception destroys r.made, and the member would
    // be left pointing at a freed function.
    m_p_distance = r.made.get();
    ++sources_;
    return r;
}

StepResult<std::unique_ptr<Ftn3DLocal>> Interpolation3DSteps::fast_tagging() {
    if (!m_p_distance) return {};
    TagSummary summary;
    auto widened = std::make_unique<Ftn3DLocal>();
    StepResult<std::unique_ptr<Ftn3DLocal>> r = timed_step([&] {
        // The tagging replaces the target's values and copies mesh and tags itself, so the
        // new function starts empty.
        auto f = std::make_unique<Ftn3DLocal>();
        // `widened` lives outside the timed lambda because whether to keep it is decided from the
        // summary afterwards.
        summary = fast_tag(*m_p_distance, *f, barrier, *ctx_, widened.get());
        return f;
    });
    r.note =
        tagging_report(summary, m_p_points,
                       std::max(std::max(m_p_distance->mesh.dx, m_p_distance->mesh.dy), m_p_distance->mesh.dz), *ctx_);
    tag_summary_ = summary;
    // Counts a widened function that appears, is replaced or goes away. When there was none before
    // and none now, the count stays, so tagging the same distance again keeps the cached velocity.
    if (widened_ || summary.widened > 0) ++sources_;
    // The closing beyond the band gave far nodes near the zero level a distance: Evolve
    // reads that distance function while it belongs to the current distance and signed
    // function.
    widened_ = summary.widened > 0 ? std::move(widened) : nullptr;
    widened_from_ = m_p_distance;
    widened_for_ = r.made.get();
    m_p_signed = r.made.get();
    return r;
}

StepResult<InPlace> Interpolation3DSteps::evolve(int steps) {
    if (!m_p_signed) return {};
    // Both pointers must match: after restore() or a new distance function the widened one may
    // belong to other inputs, and the plain distance is used instead.
    const Ftn3DLocal* distance =
        widened_ && widened_from_ == m_p_distance && widened_for_ == m_p_signed ? widened_.get() : m_p_distance;
    return timed_step([&] {
        if (!velocity_ || velocity_source_ != distance || velocity_sources_ != sources_) {
            const Mesh3D& a = distance->mesh;
            const Mesh3D& b = m_p_signed->mesh;
            // Only node counts are compared, not box ends or spacings. Checking when the velocity
            // is remade is enough, since a new distance function or a restore changes sources_. A
            // throw leaves the cache stale, so the next call checks again.
            if (a.nx != b.nx || a.ny != b.ny || a.nz != b.nz)
                throw MeshError(
                    "evolve: the current distance function's mesh differs from the signed function's; "
                    "run Fast Tagging again");
            // Built aside and moved in only once complete, so a failure leaves the old velocity
            // with its matching source and count.
            auto v = std::make_unique<Vf3D>();
            const std::uint64_t revision = make_velocity(*distance, *v);
            velocity_ = std::move(v);
            velocity_source_ = distance;
            velocity_sources_ = sources_;
            velocity_revision_ = revision;
        }
        InPlace done{true, 0};
        if (smooth) {
            SmoothFlowOptions o;
            o.cfl = cfl;
            // This flow lasts for one call, unlike evolve_, which keeps its working arrays between
            // calls.
            SmoothFlow3D flow;
            for (int s = 0; s < steps; ++s)
                done.substeps += flow.press(*m_p_signed, *velocity_, *distance, o, *ctx_);
            return done;
        }
        for (int s = 0; s < steps; ++s)
            done.substeps += evolve_.step(*m_p_signed, RevisedVelocity{*velocity_, velocity_revision_}, cfl, *ctx_);
        return done;
    });
}

StepResult<InPlace> Interpolation3DSteps::reinitialize() {
    if (!m_p_signed) return {};
    return timed_step([&] {
        // The qualification is needed: inside the class the plain name finds the member, which
        // takes no arguments. sources_ stays as it is because the velocity depends on the distance
        // function, not on the signed one.
        lumenfold::reinitialize(*m_p_signed, *ctx_);
        return InPlace{true, 0};
    });
}

}  // namespace lumenfold
