/*
 * Vets a mesh before a grid is built on it, and compares a byte count with the memory the process
 * can get. Axes are tested in x, y, z order and the first failure throws, so one message reports
 * one fault. check_mesh belongs before the direction test and the size products, which rely on
 * positive node counts. The caller passes the byte total to check_memory.
 */
#include "model/mesh_guard.h"

#include "model/errors.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace lumenfold {

namespace {

void check_axis(const char* axis, int n, float from, float to, float d, int min_nodes) {
    if (n < min_nodes)
        throw MeshError(min_nodes >= 2 ? "each mesh axis needs at least 2 nodes"
                                       : "each mesh axis needs at least 1 node");
    if (!std::isfinite(from) || !std::isfinite(to))
        throw MeshError(std::string("the ") + axis + " interval must have finite ends");
    // Finite ends can still overflow the float difference, as -3e38 to 3e38 does. A single node is
    // exempt, since a node mesh then divides by n - 1 = 0.
    if (n >= 2 && !std::isfinite(d)) throw MeshError(std::string("the ") + axis + " spacing is not finite");
    if (min_nodes >= 2 && d == 0.0f)
        throw MeshError(std::string("the ") + axis + " interval is empty: its two ends must differ");
}

// Reads triples of key, number and unit, so "MemAvailable: 2048 kB" gives 2097152 bytes. Without
// that entry the largest 64-bit value is returned, which leaves only the address-space limit to
// count.
std::uint64_t meminfo_available() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024ull;
    return std::numeric_limits<std::uint64_t>::max();
}

// The first number in statm is the total mapped size in pages. If it cannot be read, 0 is returned
// and the whole limit counts as free.
std::uint64_t mapped_bytes() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * 4096ull;
}

}  // namespace

void check_mesh(const Mesh1D& m, int min_nodes) { check_axis("x", m.nx, m.x_from, m.x_to, m.dx, min_nodes); }
void check_mesh(const Mesh2D& m, int min_nodes) {
    check_axis("x", m.nx, m.x_from, m.x_to, m.dx, min_nodes);
    check_axis("y", m.ny, m.y_from, m.y_to, m.dy, min_nodes);
}
void check_mesh(const Mesh3D& m, int min_nodes) {
    check_axis("x", m.nx, m.x_from, m.x_to, m.dx, min_nodes);
    check_axis("y", m.ny, m.y_from, m.y_to, m.dy, min_nodes);
    check_axis("z", m.nz, m.z_from, m.z_to, m.dz, min_nodes);
}

namespace {
void check_axes_increasing(int axes, const float* d, const float* from, const float* to, const char* what) {
    const char* axis[3] = {"x", "y", "z"};
    for (int a = 0; a < axes; ++a)
        if (d[a] < 0) {
            char ends[64];
            std::snprintf(ends, sizeof ends, "%g to %g", static_cast<double>(from[a]), static_cast<double>(to[a]));
            throw MeshError(std::string(what) + ": the " + axis[a] + " interval runs backwards (" + ends +
                            "): give its ends in increasing order");
        }
}
}  // namespace

void check_increasing(const Mesh2D& m, const char* what) {
    const float d[2] = {m.dx, m.dy}, from[2] = {m.x_from, m.y_from}, to[2] = {m.x_to, m.y_to};
    check_axes_increasing(2, d, from, to, what);
}

void check_increasing(const Mesh3D& m, const char* what) {
    const float d[3] = {m.dx, m.dy, m.dz}, from[3] = {m.x_from, m.y_from, m.z_from}, to[3] = {m.x_to, m.y_to, m.z_to};
    check_axes_increasing(3, d, from, to, what);
}

std::uint64_t available_memory_bytes() {
    std::uint64_t avail = meminfo_available();
    rlimit rl{};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        std::uint64_t lim = rl.rlim_cur, used = mapped_bytes();
        // Clamped at 0 because the unsigned difference would wrap. With a 4 GiB limit and 1 GiB
        // mapped, 3 GiB are left.
        std::uint64_t left = lim > used ? lim - used : 0;
        if (left < avail) avail = left;
    }
    return avail;
}

void check_memory(std::uint64_t bytes, const std::string& what) {
    std::uint64_t avail = available_memory_bytes();
    if (bytes > avail) {
        std::ostringstream s;
        // Shifting by 20 rounds both figures down to whole MiB, so they can read the same when the
        // shortfall is under 1 MiB.
        s << what << " needs " << (bytes >> 20) << " MiB but only " << (avail >> 20) << " MiB are available";
        throw MeshError(s.str());
    }
}

// The 6 is three ghost cells on each side: an 11 by 11 mesh takes 17 * 17 * 4 = 1156 bytes.
std::uint64_t padded_bytes(const Mesh2D& m) {
    return static_cast<std::uint64_t>(m.nx + 6) * static_cast<std::uint64_t>(m.ny + 6) * sizeof(float);
}
std::uint64_t padded_bytes(const Mesh3D& m) {
    return static_cast<std::uint64_t>(m.nx + 6) * static_cast<std::uint64_t>(m.ny + 6) *
           static_cast<std::uint64_t>(m.nz + 6) * sizeof(float);
}
// Each count is widened before multiplying, since 2000 nodes per axis already make 8000000000,
// beyond 32 bits.
std::uint64_t node_count(const Mesh3D& m) {
    return static_cast<std::uint64_t>(m.nx) * static_cast<std::uint64_t>(m.ny) * static_cast<std::uint64_t>(m.nz);
}

}  // namespace lumenfold
