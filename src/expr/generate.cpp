/*
 * Turns a parsed expression and the panel's mesh fields into a sampled signal. The text picks one
 * of three kinds; that kind's mesh is built from the fields and passes node, mesh, cell-count and
 * memory checks, and only then is a function allocated, named and filled by the sampler. The
 * checks must run in that order, since the size arithmetic relies on positive node counts.
 */
#include "expr/generate.h"

#include "model/field_text.h"
#include "expr/sampler.h"
#include "model/errors.h"
#include "model/mesh_guard.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumenfold {

bool text_has_y(const char* text) { return text && std::strpbrk(text, "yY") != nullptr; }
bool text_has_z(const char* text) { return text && std::strpbrk(text, "zZ") != nullptr; }

// z is tested first because it decides alone: "x*z" has no y and is still Ftn3D.
FunctionKind function_kind(const char* text) {
    if (text_has_z(text)) return FunctionKind::Ftn3D;
    if (text_has_y(text)) return FunctionKind::Ftn2D;
    return FunctionKind::Ftn1D;
}

namespace {
void check_nodes(const char* axis, int n) {
    if (n < 1)
        throw MeshError(std::string("the ") + axis + " mesh needs at least 1 node; its size is " + std::to_string(n));
}

constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 31;

void check_cells(std::uint64_t cells, const std::string& shape) {
    if (cells > kMaxCells)
        throw MeshError("a function of " + shape +
                        " nodes needs more than 2^31 grid cells with its borders; at most "
                        "2^31 are allowed");
    // The limit test above keeps this product at or below 2^33 bytes, so it cannot wrap.
    check_memory(cells * sizeof(float), "a function of " + shape + " nodes");
}

// Widened before the 6 border cells are added, so a count near the int maximum does not overflow;
// 100 nodes give 106.
std::uint64_t padded(int n) { return static_cast<std::uint64_t>(n) + 6; }
// A product of padded counts, saturated just above the limit so that it cannot wrap.
std::uint64_t times(std::uint64_t a, std::uint64_t b) { return a > (kMaxCells + 1) / b ? kMaxCells + 1 : a * b; }
}  // namespace

namespace {
// A new function of the given kind on the checked mesh, named after the text and sampled.
template <class F, class M>
StepResult<std::unique_ptr<SignalData>> sampled(const M& m, const char* text, const Expression& parsed,
                                                const WorkContext& ctx) {
    auto f = std::make_unique<F>();
    f->reset(m);
    f->name.assign(text);
    // Started after the reset and naming, so allocation is not part of the timing.
    StepClock clock;
    sample_function(parsed, *f, ctx);
    StepResult<std::unique_ptr<SignalData>> r;
    r.timing = clock.elapsed();
    r.made = std::move(f);
    return r;
}
}  // namespace

StepResult<std::unique_ptr<SignalData>> generate_function(const Expression& parsed, const char* text,
                                                          const MeshFields& fields, int threads) {
    // Negative counts take the default context too, not just 0.
    if (threads <= 0) return generate_function(parsed, text, fields, default_context());
    if (threads == 1) return generate_function(parsed, text, fields, serial_context());
    return generate_function(parsed, text, fields, WorkContext(threads));
}

StepResult<std::unique_ptr<SignalData>> generate_function(const Expression& parsed, const char* text,
                                                          const MeshFields& fields, const WorkContext& ctx) {
    // function_kind accepts null, but the name assignment in sampled does not; null thus becomes
    // an unnamed Ftn1D.
    if (!text) text = "";
    switch (function_kind(text)) {
        case FunctionKind::Ftn1D: {
            Mesh1D m = mesh1d_from(fields);
            check_nodes("x", m.nx);
            check_mesh(m, 1);
            // The 1D array's capacity is an int.
            if (padded(m.nx) > 2147483647u)
                throw MeshError("a function of " + std::to_string(m.nx) + " nodes is too long for one grid");
            // The int test above is already stricter than the cell limit, so here it is the memory
            // check that matters.
            check_cells(padded(m.nx), std::to_string(m.nx));
            return sampled<Ftn1D>(m, text, parsed, ctx);
        }
        case FunctionKind::Ftn2D: {
            Mesh2D m = mesh2d_from(fields);
            check_nodes("x", m.nx);
            check_nodes("y", m.ny);
            check_mesh(m, 1);
            // For 50000 x 50000, 50006 exceeds (2^31 + 1) / 50006 = 42944, so times returns 2^31 +
            // 1 and check_cells throws.
            check_cells(times(padded(m.nx), padded(m.ny)), std::to_string(m.nx) + " x " + std::to_string(m.ny));
            return sampled<Ftn2D>(m, text, parsed, ctx);
        }
        case FunctionKind::Ftn3D: {
            Mesh3D m = mesh3d_from(fields);
            check_nodes("x", m.nx);
            check_nodes("y", m.ny);
            check_nodes("z", m.nz);
            check_mesh(m, 1);
            // A saturated x-y product stays saturated, as the z factor is at least 7.
            check_cells(times(times(padded(m.nx), padded(m.ny)), padded(m.nz)),
                        std::to_string(m.nx) + " x " + std::to_string(m.ny) + " x " + std::to_string(m.nz));
            return sampled<Ftn3D>(m, text, parsed, ctx);
        }
    }
    // Each of the three kinds returns or throws above.
    return {};
}

}  // namespace lumenfold
