// The march's own heap must pop in exactly the order of the model's MarchHeap, ties
// included, under any interleaving of pushes and pops.
#include "levelset2d/march_heap.h"

#include "fixtures2d.h"
#include "model/heaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumenfold;
using levelset2d_detail::MarchEntry;
using levelset2d_detail::MarchHeap2D;

// Both heaps get the same random pushes and pops. Each entry carries its own serial number, so
// comparing i shows which of several equal keys came out, which the key alone couldn't.
TEST(MarchHeap2D, PopsInTheModelHeapsOrderTiesIncluded) {
    struct Case {
        int distinct;  // keys drawn from this many values: few values, many ties
        int ops;
        std::uint64_t seed;
    } cases[] = {{1, 300, 1}, {2, 2000, 2}, {5, 5000, 3}, {50, 5000, 4}, {100000, 5000, 5}};
    for (const Case& c : cases) {
        fixtures2d::Lcg rng(c.seed);
        MarchHeap<HeapEntry2D> model;
        MarchHeap2D ours;
        int serial = 0;
        for (int op = 0; op < c.ops; ++op) {
            // An empty heap has to be pushed to, as there is nothing to pop. Favouring pushes lets
            // the heaps grow, so the drain after the loop has work to do.
            const bool push = model.length() == 0 || rng.unit() < 0.6f;
            if (push) {
                float key = static_cast<float>(static_cast<int>(rng.unit() * c.distinct));
                // Dividing by 128 is exact in binary and gives fractional keys, e.g. 100 becomes
                // 0.78125.
                if (c.distinct == 100000) key = std::ldexp(key, -7);
                // Serials 5, 102, 199 and so on get infinite keys, so ties at infinity occur too.
                if (serial % 97 == 5) key = std::numeric_limits<float>::infinity();
                model.push(HeapEntry2D{serial, -serial, key});
                ours.push(MarchEntry{serial, -serial, key});
                ++serial;
            } else {
                const HeapEntry2D want = model.pop();
                const MarchEntry got = ours.pop();
                ASSERT_EQ(got.i, want.i) << "seed " << c.seed << " op " << op;
                ASSERT_EQ(got.j, want.j);
                ASSERT_EQ(got.key, want.key);
            }
            ASSERT_EQ(ours.size(), static_cast<std::size_t>(model.length()));
        }
        while (model.length() > 0) ASSERT_EQ(ours.pop().i, model.pop().i) << "seed " << c.seed;
        EXPECT_TRUE(ours.empty());
    }
}
