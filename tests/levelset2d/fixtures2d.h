// Small fixtures shared by the 2D level-set tests.
#pragma once

#include "model/mesh.h"
#include "model/signals.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

namespace fixtures2d {

using namespace lumenfold;

inline std::unique_ptr<Pts2D> points(std::initializer_list<std::pair<float, float>> xy) {
    auto p = std::make_unique<Pts2D>();
    for (auto [x, y] : xy) {
        Vec2 v;
        v.set(x, y);
        p->points.push_back(v);
    }
    return p;
}

// A function sampled at the mesh nodes.
template <class F>
std::unique_ptr<Ftn2D> sampled(const Mesh2D& m, F f) {
    auto g = std::make_unique<Ftn2D>();
    g->reset(m);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j) g->values.at(i, j) = f(m.coord_x(i), m.coord_y(j));
    return g;
}

inline std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A small deterministic generator for point clouds (same sequence on every platform).
struct Lcg {
    std::uint64_t s;
    explicit Lcg(std::uint64_t seed) : s(seed) {}
    float unit() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(s >> 40) * (1.0f / 16777216.0f);
    }
};

}  // namespace fixtures2d
