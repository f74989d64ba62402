// Small fixtures shared by the scene tests: analytic functions on node meshes and helpers
// that read a recorded primitive stream back as primitives.
#pragma once

#include "model/signals.h"
#include "scene/recording_sink.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace lumenfold::test {

// phi(x, y, z) = |(x, y, z) - centre| - r on an n^3 node mesh over [-1, 1]^3.
inline void make_sphere(Ftn3D& f, int n, float r, float cx = 0.f, float cy = 0.f, float cz = 0.f) {
    f.reset(Mesh3D(n, n, n, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, 0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                float x = f.mesh.coord_x(i) - cx, y = f.mesh.coord_y(j) - cy, z = f.mesh.coord_z(k) - cz;
                f.values.at(i, j, k) = std::sqrt(x * x + y * y + z * z) - r;
            }
}

template <class F>
void fill_2d(Ftn2D& f, const Mesh2D& m, F phi) {
    f.reset(m);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) f.values.at(i, j) = phi(m.coord_x(i), m.coord_y(j));
}

struct Primitive_ {
    Primitive kind;
    std::vector<SinkEvent> inner;  // events between begin and end
    std::vector<Vec3> vertices() const {
        std::vector<Vec3> v;
        for (const SinkEvent& e : inner)
            if (e.kind == SinkEvent::Kind::vertex) v.push_back(Vec3{e.v[0], e.v[1], e.v[2]});
        return v;
    }
};

// The bracketed primitives of a stream, in order.
inline std::vector<Primitive_> primitives(const RecordingSink& s) {
    std::vector<Primitive_> out;
    bool open = false;
    for (const SinkEvent& e : s.events) {
        if (e.kind == SinkEvent::Kind::begin) {
            out.push_back(Primitive_{e.primitive, {}});
            open = true;
        } else if (e.kind == SinkEvent::Kind::end) {
            open = false;
        } else if (open) {
            out.back().inner.push_back(e);
        }
    }
    return out;
}

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace lumenfold::test
