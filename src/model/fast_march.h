// The skeleton shared by every closest-point fast march (the 2D distance, the 3D band
// distance and the 3D whole-grid distance of the reinitialisation), after J. A. Sethian,
// "A fast marching level set method for monotonically advancing fronts", PNAS 93 (1996):
// seeded nodes are known; the initial front is every node next to a seed, updated in node
// order; then the node of smallest key is popped, its neighbours are updated and it
// becomes known, until the heap is empty or the rule's limit is passed.
//
// What differs between the marches is a policy, the Rule:
//   rule.mark_front(key, FrontBitmap&)  marks the neighbours of seed `key` that join the
//                                       initial front (node order keys);
//   rule.front_update(key, heap)        updates one front node, in node order;
//   rule.beyond(entry)                  true when the march stops at this popped entry;
//   rule.prefetch(entry)                may fetch the neighbourhood of the next node;
//   rule.accept(entry, heap)            updates the neighbours of the popped node and
//                                       makes it known.
// Node order keys run x outermost: (x * ny + y) * nz + z in 3D, i * ny + j in 2D.
#pragma once

#include "model/heaps.h"
#include "model/work_context.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenfold {

// One bit per node in node order: the initial front, visited in that order.
class FrontBitmap {
public:
    explicit FrontBitmap(std::size_t nodes) : words_((nodes + 63) / 64, 0) {}
    void mark(std::size_t key) { words_[key >> 6] |= std::uint64_t{1} << (key & 63); }
    template <class F>
    void for_each(F f) const {
        for (std::size_t wi = 0; wi < words_.size(); ++wi) {
            std::uint64_t bits = words_[wi];
            while (bits) {
                const int b = __builtin_ctzll(bits);
                bits &= bits - 1;
                f(wi * 64 + static_cast<std::size_t>(b));
            }
        }
    }

private:
    std::vector<std::uint64_t> words_;
};

// The march alone, from the initial front the rule has queued; throws Cancelled as
// fast_march does.
template <class Rule, class Heap>
void march_from_front(Rule& rule, Heap& heap, std::size_t nodes, const WorkContext& ctx) {
    std::size_t popped = 0;
    while (!heap.empty()) {
        const auto e = heap.pop();
        if (rule.beyond(e)) break;
        if (!heap.empty()) rule.prefetch(heap.top());
        rule.accept(e, heap);
        if (++popped % check_interval == 0) ctx.check(popped, nodes);
    }
}

// The initial front from `seeds` (node order keys of the seeded nodes, any order, repeats
// allowed; freed once marked), then the march. `nodes` is the node count (the bitmap's size and the 100 % of
// the progress); throws Cancelled when the context's interrupter asks to stop, leaving the
// rule's working state half done.
template <class Rule, class Heap>
void fast_march(Rule& rule, Heap& heap, std::vector<std::uint32_t>&& seeds, std::size_t nodes, const WorkContext& ctx) {
    {
        FrontBitmap front(nodes);
        for (std::uint32_t key : seeds) rule.mark_front(key, front);
        std::vector<std::uint32_t>().swap(seeds);
        front.for_each([&](std::size_t key) { rule.front_update(key, heap); });
    }
    march_from_front(rule, heap, nodes, ctx);
}

// The node (x, y, z) of a 3D node order key (x * ny + y) * nz + z.
inline void node_of_key(std::size_t key, int ny, int nz, int& x, int& y, int& z) {
    const std::size_t sy = static_cast<std::size_t>(ny), sz = static_cast<std::size_t>(nz);
    x = static_cast<int>(key / (sy * sz));
    y = static_cast<int>((key / sz) % sy);
    z = static_cast<int>(key % sz);
}

// Calls f(x, y, z) for the six face neighbours of node (x, y, z), in the order -x, +x,
// -y, +y, -z, +z (the caller rejects those off its grid).
template <class F>
void for_face_neighbours(int x, int y, int z, F f) {
    f(x - 1, y, z);
    f(x + 1, y, z);
    f(x, y - 1, z);
    f(x, y + 1, z);
    f(x, y, z - 1);
    f(x, y, z + 1);
}

// A 3D node as a key whose order is node order (x outermost, z innermost), made of bit
// fields (x above y above z) so that no division takes it apart: bits wide in all.
struct NodeOrder {
    unsigned shift_y = 0, shift_x = 0;
    int bits = 0;

    NodeOrder(int nx, int ny, int nz) {
        auto width = [](int count) {
            unsigned b = 0;
            while ((std::uint64_t{1} << b) < static_cast<std::uint64_t>(count)) ++b;
            return b;
        };
        shift_y = width(nz);
        shift_x = shift_y + width(ny);
        bits = static_cast<int>(shift_x + width(nx));
    }
    std::uint64_t pack(int x, int y, int z) const {
        return static_cast<std::uint64_t>(x) << shift_x | static_cast<std::uint64_t>(y) << shift_y |
               static_cast<std::uint64_t>(z);
    }
    void unpack(std::uint64_t key, int& x, int& y, int& z) const {
        x = static_cast<int>(key >> shift_x);
        y = static_cast<int>((key >> shift_y) & ((std::uint64_t{1} << (shift_x - shift_y)) - 1));
        z = static_cast<int>(key & ((std::uint64_t{1} << shift_y) - 1));
    }
};

// The packing of a 3D node into a heap word: x | y << shift_y | z << shift_z, in 32 bits
// when the three axes' bit widths fit, in 64 otherwise.
struct NodePacking {
    unsigned shift_y = 0, shift_z = 0;
    std::uint64_t mask_x = 0, mask_y = 0;
    bool wide = false;

    NodePacking(int nx, int ny, int nz) {
        std::uint32_t bx = 0, by = 0, bz = 0;
        while ((1u << bx) < static_cast<std::uint32_t>(nx)) ++bx;
        while ((1u << by) < static_cast<std::uint32_t>(ny)) ++by;
        while ((1u << bz) < static_cast<std::uint32_t>(nz)) ++bz;
        wide = bx + by + bz > 32;
        shift_y = wide ? 16 : bx;
        shift_z = wide ? 32 : bx + by;
        mask_x = (std::uint64_t{1} << shift_y) - 1;
        mask_y = (std::uint64_t{1} << (shift_z - shift_y)) - 1;
    }
    template <class Node>
    Node pack(int x, int y, int z) const {
        return static_cast<Node>(x) | (static_cast<Node>(y) << shift_y) | (static_cast<Node>(z) << shift_z);
    }
    template <class Node>
    void unpack(Node node, int& x, int& y, int& z) const {
        x = static_cast<int>(node & static_cast<Node>(mask_x));
        y = static_cast<int>((node >> shift_y) & static_cast<Node>(mask_y));
        z = static_cast<int>(node >> shift_z);
    }
    // Calls f(heap) with an empty node heap of the packing's word size.
    template <class F>
    void with_heap(F f) const {
        if (wide) {
            NodeMarchHeap<std::uint64_t> heap;
            f(heap);
        } else {
            NodeMarchHeap<std::uint32_t> heap;
            f(heap);
        }
    }
};

}  // namespace lumenfold
