/*
 * Produces points on three surfaces from one seeded generator. make_cloud checks its arguments,
 * allocates the output and passes the generator by reference to the sampler for the shape, so the
 * points depend on the exact order of draws. The sphere maps its draws directly, the torus rejects
 * some, and the dinosaur rejects points outside a thin shell and then projects the rest using the
 * field dino and its numeric gradient.
 */
#include "model/sample_clouds.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumenfold {

namespace {

struct Rng {
    std::uint64_t s;
    // The multiplier is odd, so the mapping is one-to-one modulo 2^64 and different seeds give
    // different starting states.
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53; the largest result
    // is 1 - 2^-53.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double range(double a, double b) { return a + (b - a) * uniform(); }
};

struct P3 {
    double x, y, z;
};
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(P3 a) { return std::sqrt(dot(a, a)); }

// Distance estimate from the scaled length k0 and its gradient scale k1. It is exact for a sphere:
// radius 2 and a point 3 from the centre give k0 = 1.5, k1 = 0.75 and 1.5 * 0.5 / 0.75 = 1. At the
// centre k1 is 0, so the smallest radius is returned, negated.
double ellipsoid(P3 p, P3 c, P3 r) {
    P3 q = sub(p, c);
    double k0 = len({q.x / r.x, q.y / r.y, q.z / r.z});
    double k1 = len({q.x / (r.x * r.x), q.y / (r.y * r.y), q.z / (r.z * r.z)});
    if (k1 == 0) return -std::min({r.x, r.y, r.z});
    return k0 * (k0 - 1.0) / k1;
}

// Capsule from a to b whose radius runs from ra to rb.
double capsule(P3 p, P3 a, P3 b, double ra, double rb) {
    P3 pa = sub(p, a), ba = sub(b, a);
    // Fraction along the axis of the point nearest p, held to the two ends; a and b must differ,
    // or this divides by zero.
    double h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    P3 d{pa.x - ba.x * h, pa.y - ba.y * h, pa.z - ba.z * h};
    return len(d) - (ra + (rb - ra) * h);
}

// Smooth minimum: where a and b differ by k or more it is the plain minimum, and nearer than that
// it dips below both. For a == b, h is 0.5 and the result is a - k / 4. k must be positive.
double smin(double a, double b, double k) {
    double h = std::clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return b + (a - b) * h - k * h * (1.0 - h);
}

// x points forward (head), y up, z to the side.
double dino(P3 p) {
    // Blend width of every joint. The blend is not associative, so reordering the parts below
    // would move the surface and change the points of a given seed.
    const double k = 0.06;
    double d = ellipsoid(p, {0.0, 0.05, 0.0}, {0.40, 0.22, 0.20});                     // body
    d = smin(d, capsule(p, {0.28, 0.14, 0.0}, {0.52, 0.48, 0.0}, 0.10, 0.06), k);      // neck
    d = smin(d, ellipsoid(p, {0.64, 0.54, 0.0}, {0.15, 0.08, 0.075}), k);              // head
    d = smin(d, capsule(p, {-0.30, 0.06, 0.0}, {-0.88, -0.02, 0.0}, 0.12, 0.025), k);  // tail
    for (double sx : {-0.2, 0.2})
        for (double sz : {-0.11, 0.11})
            d = smin(d, capsule(p, {sx, -0.05, sz}, {sx + 0.03, -0.55, sz * 1.1}, 0.065, 0.05), k);  // legs
    return d;
}

// Central differences, at the cost of six field evaluations per call.
P3 dino_gradient(P3 p) {
    const double h = 1e-5;
    return {(dino({p.x + h, p.y, p.z}) - dino({p.x - h, p.y, p.z})) / (2 * h),
            (dino({p.x, p.y + h, p.z}) - dino({p.x, p.y - h, p.z})) / (2 * h),
            (dino({p.x, p.y, p.z + h}) - dino({p.x, p.y, p.z - h})) / (2 * h)};
}

void make_dinosaur(int count, Rng& rng, Vec3Array& out) {
    // Shell sampling: uniform in |f| < eps, then Newton projection onto f = 0. The shell
    // volume is about 2 eps |grad f|^-1 per unit area, close to uniform by area.
    const double eps = 0.01;
    while (out.count < count) {
        // The box must enclose the whole shell: the tail, for one, reaches x = -0.88 - 0.025 =
        // -0.905. Braces evaluate left to right, which fixes the draw order x, y, z.
        P3 p{rng.range(-0.95, 0.95), rng.range(-0.62, 0.68), rng.range(-0.3, 0.3)};
        if (std::fabs(dino(p)) >= eps) continue;
        for (int it = 0; it < 4; ++it) {
            P3 g = dino_gradient(p);
            double gg = dot(g, g);
            if (gg == 0) break;
            double f = dino(p);
            // Newton step along the gradient. Dividing by its squared length matters because the
            // field is only roughly a distance, so the gradient need not have length 1.
            p = {p.x - f * g.x / gg, p.y - f * g.y / gg, p.z - f * g.z / gg};
        }
        out.push_back(Vec3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    }
}

void make_sphere(int count, Rng& rng, Vec3Array& out) {
    const double r = 0.7, pi = 3.14159265358979323846;
    for (int n = 0; n < count; ++n) {
        // Bands of equal height on a sphere have equal area, so a uniform z with a uniform angle
        // is uniform by area.
        double z = rng.range(-1.0, 1.0), phi = rng.range(0.0, 2 * pi);
        double s = std::sqrt(std::max(0.0, 1.0 - z * z));
        out.push_back(Vec3{static_cast<float>(r * s * std::cos(phi)), static_cast<float>(r * s * std::sin(phi)),
                           static_cast<float>(r * z)});
    }
}

void make_torus(int count, Rng& rng, Vec3Array& out) {
    const double R = 0.6, r = 0.25, pi = 3.14159265358979323846;
    // Rejected draws add no point, so the loop runs on out.count. On average 0.6 / 0.85, about 71
    // percent, are accepted.
    while (out.count < count) {
        double u = rng.range(0.0, 2 * pi), v = rng.range(0.0, 2 * pi);
        // The area element is proportional to R + r cos v: accept with that weight.
        if (rng.uniform() * (R + r) > R + r * std::cos(v)) continue;
        double w = R + r * std::cos(v);
        out.push_back(Vec3{static_cast<float>(w * std::cos(u)), static_cast<float>(w * std::sin(u)),
                           static_cast<float>(r * std::sin(v))});
    }
}

}  // namespace

bool is_cloud_shape(const std::string& shape) { return shape == "dinosaur" || shape == "sphere" || shape == "torus"; }

void make_cloud(const std::string& shape, int count, std::uint64_t seed, Vec3Array& out) {
    if (!is_cloud_shape(shape)) throw std::invalid_argument("unknown shape '" + shape + "' (dinosaur, sphere, torus)");
    if (count < 0) throw std::invalid_argument("the point count must not be negative");
    Rng rng(seed);
    // Comes after both checks, so a refused request leaves out alone. The samplers append and rely
    // on the count starting at zero.
    out.allocate(count);
    if (shape == "dinosaur") make_dinosaur(count, rng, out);
    else if (shape == "sphere") make_sphere(count, rng, out);
    else make_torus(count, rng, out);
}

float dinosaur_field(float x, float y, float z) { return static_cast<float>(dino({x, y, z})); }

}  // namespace lumenfold
