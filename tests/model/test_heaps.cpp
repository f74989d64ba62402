#include "model/heaps.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumenfold;

namespace {
template <class Heap>
std::vector<HeapEntry2D> drain(Heap& h) {
    std::vector<HeapEntry2D> out;
    while (h.length() > 0) out.push_back(h.pop());
    return out;
}
HeapEntry2D e(int id, float key) { return HeapEntry2D{id, 0, key}; }
}  // namespace

TEST(Heaps, OrderAndGrowth) {
    MarchHeap<HeapEntry2D> mh;
    TagHeap<HeapEntry2D> th;
    for (float k : {3.f, 1.f, 2.f}) {
        mh.push(e(0, k));
        th.push(e(0, k));
    }
    auto m = drain(mh), t = drain(th);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key, 1.f); EXPECT_EQ(m[1].key, 2.f); EXPECT_EQ(m[2].key, 3.f);
    EXPECT_EQ(t[0].key, 3.f); EXPECT_EQ(t[1].key, 2.f); EXPECT_EQ(t[2].key, 1.f);

    MarchHeap<HeapEntry3D> h3;
    EXPECT_EQ(h3.capacity(), 5);
    for (int n = 0; n < 6; ++n) h3.push(HeapEntry3D{std::uint16_t(n), 0, 0, float(6 - n)});
    EXPECT_EQ(h3.capacity(), 10);
    EXPECT_EQ(h3.length(), 6);
    for (int n = 5; n >= 0; --n) EXPECT_EQ(h3.pop().x, n);
    EXPECT_EQ(h3.length(), 0);
    h3.push(HeapEntry3D{9, 0, 0, 1.f});
    EXPECT_EQ(h3.entry(0).x, 9) << "after emptying, pushes start again at index 0";
}

// Equal keys: a new entry never passes an equal parent, and equal children yield the
// right one on the way down. These sequences are derived by hand from those rules.
TEST(Heaps, TieBreaksFollowTheSiftRules) {
    MarchHeap<HeapEntry2D> h;
    for (int id = 0; id < 4; ++id) h.push(e(id, 1.f));
    // Array: [0 1 2 3]. pop -> 0; moving 3 to root; children 1,2 equal -> right (2); 3 > 1? no -> stays.
    std::vector<int> ids;
    while (h.length()) ids.push_back(h.pop().i);
    EXPECT_EQ(ids, (std::vector<int>{0, 3, 2, 1}));

    TagHeap<HeapEntry2D> t;
    t.push(e(0, 5.f));
    t.push(e(1, 2.f));
    t.push(e(2, 2.f));
    t.push(e(3, 5.f));  // climbs past 1 (2 < 5) but not past 0 (5 == 5)
    EXPECT_EQ(t.entry(1).i, 3);
    std::vector<int> order;
    while (t.length()) order.push_back(t.pop().i);
    EXPECT_EQ(order, (std::vector<int>{0, 3, 2, 1}));
}

TEST(Heaps, ManyRandomKeysComeOutSorted) {
    MarchHeap<HeapEntry2D> h;
    unsigned s = 12345;
    for (int n = 0; n < 1000; ++n) {
        s = s * 1664525u + 1013904223u;
        h.push(e(n, float(s % 97)));
    }
    float last = -1;
    while (h.length()) {
        float k = h.pop().key;
        ASSERT_GE(k, last);
        last = k;
    }
}
