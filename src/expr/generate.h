// "Generate Data" without a window: from a parsed expression, the current expression
// text and the nine mesh fields of the function panel, the sampled function the panel
// adds to the signal list. Shared by the FunctionW panel and `lumenfold-cli sample`.
//
// The kind follows the raw text, not the tree: a text with no y/Y and no z/Z gives an
// Ftn1D, y/Y but no z/Z an Ftn2D, z/Z (with or without y) an Ftn3D. The signal is named
// after the text exactly as typed; the values come from the tree of the last parse, so a
// text edited since that parse keeps the old tree's values (as in the panel). Nodes are
// those of the node mesh (spacing (to - from)/(n - 1)); a single-node axis has a zero
// denominator there, so its one coordinate is not a number.
#pragma once

#include "expr/expression.h"
#include "model/field_text.h"
#include "model/signals.h"
#include "model/step_result.h"
#include "model/work_context.h"

#include <memory>

namespace lumenfold {

enum class FunctionKind { Ftn1D, Ftn2D, Ftn3D };

// y is present when the text holds any of "yY", z when it holds any of "zZ".
bool text_has_y(const char* text);
bool text_has_z(const char* text);
FunctionKind function_kind(const char* text);

// Builds, names and samples the function of `text` (see the top of this file) on the
// meshes of `fields` (mesh1d_from, mesh2d_from, mesh3d_from of model/field_text.h); the
// timing covers the sampling.
// [in] parsed: the tree to sample (the last parse); text: the current expression text;
// threads: 0 for every thread the process may use, 1 for the calling thread only; or a
// context (threads and interrupter: Cancelled when it stops the sampling, and then the
// new function is dropped).
// Throws MeshError before allocating anything when an axis the kind uses has fewer than
// 1 node ("the y mesh needs at least 1 node; its size is 0"), has non-finite ends or
// spacing, the padded grid would hold more than 2^31 cells, or the memory is not there.
// The fields of axes the kind does not use are ignored.
StepResult<std::unique_ptr<SignalData>> generate_function(const Expression& parsed, const char* text,
                                                          const MeshFields& fields, int threads = 0);
StepResult<std::unique_ptr<SignalData>> generate_function(const Expression& parsed, const char* text,
                                                          const MeshFields& fields, const WorkContext& ctx);

}  // namespace lumenfold
