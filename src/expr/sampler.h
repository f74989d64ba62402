// The batched sampler: fills every interior node of a function's grid with the
// expression at the node's mesh coordinates, (coord_x(i), 0, 0) for a 1D function,
// (coord_x(i), coord_y(j), 0) for 2D, (coord_x(i), coord_y(j), coord_z(k)) for 3D.
// Each stored value is bit-identical to Expression::evaluate at that node: the values
// come from a compiled Program (expr/program.h), and since every node's value depends
// on its coordinates only, rows of nodes may be computed on several threads in any
// order. Ghost cells are not written.
#pragma once

#include "expr/expression.h"
#include "model/signals.h"
#include "model/work_context.h"

namespace lumenfold {

// threads: 0 uses every thread the process may use (available_threads: OMP_NUM_THREADS,
// the CPU affinity), 1 the calling thread only. The function's values must be
// allocated for its mesh (Ftn1D/2D/3D::reset); counts below 1 sample nothing.
void sample_function(const Expression& e, Ftn1D& f, int threads = 0);
void sample_function(const Expression& e, Ftn2D& f, int threads = 0);
void sample_function(const Expression& e, Ftn3D& f, int threads = 0);

// The same on the context's threads, asking its interrupter every few thousand nodes:
// Cancelled when it says stop (the values are then partly written).
void sample_function(const Expression& e, Ftn1D& f, const WorkContext& ctx);
void sample_function(const Expression& e, Ftn2D& f, const WorkContext& ctx);
void sample_function(const Expression& e, Ftn3D& f, const WorkContext& ctx);

// The threads the sampler would use for `nodes` nodes when asked for `threads`.
int sampler_threads(long long nodes, int threads);

}  // namespace lumenfold
