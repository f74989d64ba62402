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
//
// Wider gaps. The band reaches 3 h only, so no barrier above that holds on it: when
// k = 1.5, 2, 2.5 find no inside, the closing goes on beyond the band with k = 3, 4, 5,
// 6, 8, 10, 12, 16 (max_barrier). The unsigned distance is carried outward from the
// band's values by a first-order eikonal march (as the whole-grid distance of the
// reinitialisation measures, one, two or three axes), only as far as (k + 1) h; the fill
// starts from every node on the grid's border at distance at least k h and enters any
// node at distance at least k h, band or far; the reached region grows back by (k - 1) h
// through nodes at distance at least h; an inside is counted, on the same terms, among the
// nodes from k h to (k + 1) h. Band and far nodes then both take their side from this
// result (far ones +-3 h as before), not far ones from the far regions: once the band has
// holes, the enclosed far region touches the reached band through them. Over the widest
// gaps the zero level then runs between far nodes, which Evolve and the smoothing flow
// (they move the distance function's band nodes only) would leave where the closing put
// it, up to two spacings below the sampled surface: so far nodes within 3 nodes along
// each axis of a sign change get the marched distance, in the target (+-distance,
// TAG_OUTSIDE or TAG_INSIDE) and in the widened distance function (TAG_KNOWN) for the
// later steps. Other far nodes keep TAG_FAR and +-3 h. The march's grid (a float per
// node, and a label per node for a band in several pieces) exists in this fallback only;
// the rest of its work follows the shell of nodes the march reached.
//
// Pieces. A band in several pieces (two separate balls) has an outer rim per piece; the
// flood as first described starts from one and never reaches the others, which end inside
// as a whole. Every barrier but 1 also starts from the first node of every other piece in
// the seed's scan, and an inside counts only when every piece holding at least 1 in 20 of
// the nodes the flood may enter has one too, so a second ball whose flood leaked is closed
// rather than hidden by the first one's inside. A band in one piece gives the same result
// as before, bit for bit.
#pragma once

#include "model/signals.h"
#include "model/work_context.h"

#include <cstdint>

namespace lumenfold {

// The widest barrier a caller may ask for, in spacings.
inline constexpr float max_barrier = 16.0f;
// Barriers above this one are held by the distance carried beyond the band (see above).
inline constexpr float wide_barrier = 2.5f;

// What a tagging found: the barrier it kept, and the band's counts.
struct TagSummary {
    float barrier = 1.0f;       // k of the kept result (1: the flood as first described)
    bool inside_found = false;  // an inside as above ends unreached
    std::int64_t band = 0;      // band nodes (tags above 0 in the source)
    std::int64_t accepted = 0;  // TAG_KNOWN nodes of the source
    std::int64_t reached = 0;   // band nodes the kept flood reached (outside)
    std::int64_t inside = 0;    // band nodes with the inside sign (TAG_INSIDE, or rim nodes negated)
    std::int64_t outside = 0;   // the other band nodes
    std::int64_t widened = 0;   // far nodes the closing beyond the band gave a distance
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
    // closing; above wide_barrier the closing beyond the band). When a fixed or chosen k
    // finds no inside, the flood with h stands. ValueError for any other barrier; the
    // closing beyond the band throws MeshError when its memory is not available (the
    // target is then unusable).
    // [out] widened (optional, another function): when the closing beyond the band is
    // kept, the source with those far nodes near the zero level given their distance and
    // TAG_KNOWN (summary.widened of them), the distance function Evolve and the smoothing
    // flow should then read; untouched otherwise.
    TagSummary tag(const Ftn3DLocal& source, Ftn3DLocal& target, float barrier = 0.0f,
                   const WorkContext& ctx = default_context(), Ftn3DLocal* widened = nullptr);
};

// Convenience: one FastTagger3D tagging.
TagSummary fast_tag(const Ftn3DLocal& source, Ftn3DLocal& target, float barrier = 0.0f,
                    const WorkContext& ctx = default_context(), Ftn3DLocal* widened = nullptr);

}  // namespace lumenfold
