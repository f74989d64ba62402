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
#pragma once

#include "model/signals.h"

namespace lumenfold {

class FastTagger3D {
public:
    // [in] source: a band distance function (tags TAG_FAR, TAG_TRIAL, TAG_KNOWN only; values
    // and tags sized as its mesh); [out] target: mesh copied, name = source name + " signed ",
    // tags: TAG_OUTSIDE (reached, +d), TAG_INSIDE (accepted, not reached, -d), TAG_TRIAL
    // (rim, either sign), TAG_FAR (far, +-band limit as above; the fallback seed (0, 0, 0)
    // of a band-less source keeps TAG_OUTSIDE). Values are freshly allocated; ghost cells 0.
    // A grid with fewer than two nodes on an axis floods nothing: every band node is inside.
    // Throws MeshError before touching the target when the source is not such a function,
    // has more than 65536 nodes on an axis, or the memory is not available.
    void tag(const Ftn3DLocal& source, Ftn3DLocal& target);
};

// Convenience: one FastTagger3D tagging.
void fast_tag(const Ftn3DLocal& source, Ftn3DLocal& target);

}  // namespace lumenfold
