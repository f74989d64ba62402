// Fast tagging: signs a band distance function. A flood starts at the extreme band node
// seen from the top corner of the grid (on the outer rim of the band) and spreads through
// band nodes, entering an accepted node only when its distance is at least the largest
// spacing h, so it cannot cross the sampled surface; what it reaches is outside (+d),
// the rest of the band inside (-d). Only band nodes are flooded.
//
// Nodes outside the band get a defined value too, so that evolution and reinitialisation,
// which read every node, see the right side everywhere: the band limit 3 max(dx, dy, dz),
// positive for far regions that touch a band node the flood reached (connected to the
// outside through far nodes), negative for the regions the band encloses.
//
// Method: the fast tagging of H.-K. Zhao, S. Osher and R. Fedkiw, "Fast surface
// reconstruction using the level set method", IEEE Workshop on Variational and Level Set
// Methods (VLSM 2001).
//
// Closing gaps. When the points leave holes wider than about one spacing, the flood slips
// through them and reaches every accepted node it may enter (all with distance at least
// h) but for single pockets: no inside (fewer than 8, or than 1 in 200, of those nodes
// stay unreached), only the shell nearer the points than h does. The tagging then closes
// the gaps the way a morphological closing does: it floods again with the barrier widened to
// k h (an accepted node is entered only when its distance is at least k h) for
// k = 1.5, 2, 2.5 in turn, then grows the reached region back toward the points by
// (k - 1) h through band nodes whose distance is at least h, and keeps the first k whose
// result has an inside (on the same terms, for the nodes at distance at least k h). When
// the flood with barrier h finds an inside, nothing of this runs and the result is that
// flood's, bit for bit.
#pragma once

#include "model/signals.h"
#include "model/work_context.h"

#include <cstdint>

namespace lumenfold {

// The widest barrier a caller may ask for, in spacings.
inline constexpr float max_barrier = 16.0f;

// What a tagging found: the barrier it kept, and the band's counts.
struct TagSummary {
    float barrier = 1.0f;       // k of the kept result (1: the flood as first described)
    bool inside_found = false;  // an inside as above ends unreached
    std::int64_t band = 0;      // band nodes (tags above 0 in the source)
    std::int64_t accepted = 0;  // TAG_KNOWN nodes of the source
    std::int64_t reached = 0;   // band nodes the kept flood reached (outside)
    std::int64_t inside = 0;    // band nodes with the inside sign (TAG_INSIDE, or rim nodes negated)
    std::int64_t outside = 0;   // the other band nodes
};

class FastTagger3D {
public:
    // [in] source: a band distance function (tags TAG_FAR, TAG_TRIAL, TAG_KNOWN only; values
    // and tags sized as its mesh); [out] target: mesh copied, name = source name + " signed ",
    // tags: TAG_OUTSIDE (reached, +d), TAG_INSIDE (accepted, not reached, -d), TAG_TRIAL
    // (rim, either sign), TAG_FAR (far, +-band limit as above; the fallback seed (0, 0, 0)
    // of a band-less source keeps TAG_OUTSIDE). Values are freshly allocated; ghost cells 0.
    // A grid with fewer than two nodes on an axis floods nothing: every band node is inside.
    // Throws MeshError before touching the target when the source is not such a function,
    // has more than 65536 nodes on an axis, or the memory is not available; Cancelled when
    // the context's interrupter stops the flood (the source is untouched, the target unusable).
    // barrier: 0 chooses as above (the flood with h, then the closing when it finds no
    // inside); K from 1 to max_barrier fixes k = K (1: the flood as first described, no
    // closing). ValueError for any other barrier.
    TagSummary tag(const Ftn3DLocal& source, Ftn3DLocal& target, float barrier = 0.0f,
                   const WorkContext& ctx = default_context());
};

// Convenience: one FastTagger3D tagging.
TagSummary fast_tag(const Ftn3DLocal& source, Ftn3DLocal& target, float barrier = 0.0f,
                    const WorkContext& ctx = default_context());

}  // namespace lumenfold
