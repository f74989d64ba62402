// The one heap of every march and flood, checked for each entry kind and storage layout
// in use against its sift rules: equal keys go to the right child on the way down, and a
// new entry never passes a parent of equal key on the way up.
#include "model/heaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

using namespace lumenfold;

namespace {

// Every entry carries an id so that the order of equal keys can be read back.
HeapEntry2D make(HeapEntry2D*, int id, float key) { return HeapEntry2D{id, -id, key}; }
template <class Node>
PackedHeapEntry<Node> make(PackedHeapEntry<Node>*, int id, float key) {
    // Ids in the high bits too where the node word has them, as the 3D marches pack z there.
    Node node = static_cast<Node>(id);
    if constexpr (sizeof(Node) == 8) node |= static_cast<Node>(id) << 40;
    return PackedHeapEntry<Node>{key, node};
}
int id_of(const HeapEntry2D& e) { return e.i; }
template <class Node>
int id_of(const PackedHeapEntry<Node>& e) {
    return static_cast<int>(e.node & 0xFFFFFFu);
}

// The heaps the numerics use: the 2D march (sinking from a leaf) and the border flood
// (plain layout), the 3D marches with 32- and 64-bit node words (cache-line layout).
template <class H, bool Largest>
struct Kind {
    using Heap = H;
    static constexpr bool largest = Largest;
};
using Kinds =
    ::testing::Types<Kind<MarchHeap<HeapEntry2D>, false>,
                     Kind<MarchHeap<HeapEntry2D, CompactStorage, SinkFromLeaf>, false>,
                     Kind<TagHeap<HeapEntry2D>, true>, Kind<TagHeap<HeapEntry2D, CompactStorage, SinkFromLeaf>, true>,
                     Kind<NodeMarchHeap<std::uint32_t>, false>, Kind<NodeMarchHeap<std::uint64_t>, false>>;

template <class K>
class HeapRules : public ::testing::Test {
public:
    using Heap = typename K::Heap;
    using Entry = std::remove_cvref_t<decltype(std::declval<Heap&>().pop())>;
    // A TagHeap is the mirror image of a MarchHeap: the same steps with negated keys pop
    // the same ids.
    static float key(float k) { return K::largest ? -k : k; }
    static Entry entry(int id, float k) { return make(static_cast<Entry*>(nullptr), id, key(k)); }
};
TYPED_TEST_SUITE(HeapRules, Kinds);

// A step pushes a key (ids 0, 1, 2, ... in push order) or pops ('p'); the heap is drained
// at the end. Expected orders worked out by hand from the sift rules.
struct TieCase {
    const char* what;
    std::vector<std::variant<float, char>> steps;
    std::vector<int> pops;
};
const std::vector<TieCase>& tie_cases() {
    static const std::vector<TieCase> cases = {
        // [0 1 2 3]: 3 moves to the root and stays there, the right child 2 goes before 1.
        {"four equal keys", {1.f, 1.f, 1.f, 1.f}, {0, 3, 2, 1}},
        // Popping 0: the moving 3 (key 2) sinks to the right child 2 of the equal pair.
        {"equal children below a larger moving entry", {0.f, 1.f, 1.f, 2.f}, {0, 2, 1, 3}},
        // 1 climbs past 0 (key 2); 2 stops below its equal parent 1.
        {"a new entry does not pass an equal parent", {2.f, 1.f, 1.f}, {1, 2, 0}},
        {"equal keys on two levels", {1.f, 2.f, 2.f, 2.f, 2.f, 1.f, 1.f}, {0, 6, 5, 4, 3, 2, 1}},
        {"pushes between pops", {2.f, 2.f, 1.f, 'p', 1.f, 2.f, 'p', 0.f, 0.f, 'p', 2.f}, {2, 3, 5, 6, 7, 1, 0, 4}},
        {"ties on both rules",
         {0.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 3.f, 'p', 1.f, 'p', 0.f},
         {0, 2, 9, 3, 6, 5, 4, 1, 8, 7}},
    };
    return cases;
}

}  // namespace

TYPED_TEST(HeapRules, TiesPopInTheOrderOfTheSiftRules) {
    for (const TieCase& c : tie_cases()) {
        typename TestFixture::Heap h;
        std::vector<int> got;
        int next_id = 0;
        for (const auto& step : c.steps) {
            if (std::holds_alternative<char>(step)) got.push_back(id_of(h.pop()));
            else h.push(TestFixture::entry(next_id++, std::get<float>(step)));
        }
        while (!h.empty()) got.push_back(id_of(h.pop()));
        EXPECT_EQ(got, c.pops) << c.what;
    }
}

TYPED_TEST(HeapRules, KeysComeOutInOrderAndEmptyingStartsAgain) {
    typename TestFixture::Heap h;
    for (float k : {3.f, 1.f, 2.f}) h.push(TestFixture::entry(static_cast<int>(k), k));
    EXPECT_EQ(id_of(h.top()), 1);
    for (int want : {1, 2, 3}) EXPECT_EQ(id_of(h.pop()), want);
    EXPECT_TRUE(h.empty());
    // Well past the first growth of either layout, then drained and used again.
    for (int n = 0; n < 300; ++n) h.push(TestFixture::entry(n, static_cast<float>(299 - n)));
    EXPECT_EQ(h.length(), static_cast<decltype(h.length())>(300));
    for (int n = 299; n >= 0; --n) ASSERT_EQ(id_of(h.pop()), n);
    h.push(TestFixture::entry(9, 1.f));
    EXPECT_EQ(id_of(h.entry(0)), 9) << "after emptying, pushes start again at index 0";
    h.clear();
    EXPECT_TRUE(h.empty());
    h.release();
    h.push(TestFixture::entry(4, 1.f));
    EXPECT_EQ(id_of(h.pop()), 4) << "a released heap grows again";
}

// The plain layout's own growth: room for 5, then 10.
TEST(Heaps, PlainLayoutGrowsFromFiveByDoubling) {
    MarchHeap<HeapEntry3D> h3;
    EXPECT_EQ(h3.capacity(), 5);
    for (int n = 0; n < 6; ++n) h3.push(HeapEntry3D{std::uint16_t(n), 0, 0, float(6 - n)});
    EXPECT_EQ(h3.capacity(), 10);
    EXPECT_EQ(h3.length(), 6);
    for (int n = 5; n >= 0; --n) EXPECT_EQ(h3.pop().x, n);
}

// Long random runs with few distinct keys (many ties), pushes and pops interleaved: every
// layout and sinking pops exactly the ids of the plain MarchHeap, and the keys never go
// back. Infinite keys are among them (far points give them). One cache-line heap sinks
// from a leaf, as the band distance's does, and is made room for ahead now and then.
TEST(Heaps, EveryLayoutPopsTheSameEntriesUnderManyTies) {
    for (int distinct : {1, 3, 50, 100000}) {
        MarchHeap<HeapEntry2D> plain;
        NodeMarchHeap<std::uint32_t> line32;
        NodeMarchHeap<std::uint64_t> line64;
        MarchHeap<HeapEntry2D, CompactStorage, SinkFromLeaf> from_leaf;
        TagHeap<HeapEntry2D> mirrored;
        MarchHeap<PackedHeapEntry<std::uint32_t>, LineStorage, SinkFromLeaf> reserved;
        std::uint32_t s = 12345u + static_cast<std::uint32_t>(distinct);
        int serial = 0;
        float last = -1;
        for (int op = 0; op < 20000; ++op) {
            s = s * 1664525u + 1013904223u;
            if (op % 3001 == 7) reserved.reserve(static_cast<std::size_t>(reserved.length()) + (s >> 20));
            if (plain.empty() || (s >> 8) % 10 < 6) {
                const float key = serial % 97 == 5
                                      ? std::numeric_limits<float>::infinity()
                                      : static_cast<float>((s >> 4) % static_cast<std::uint32_t>(distinct));
                plain.push(HeapEntry2D{serial, 0, key});
                line32.push(make(static_cast<PackedHeapEntry<std::uint32_t>*>(nullptr), serial, key));
                line64.push(make(static_cast<PackedHeapEntry<std::uint64_t>*>(nullptr), serial, key));
                from_leaf.push(HeapEntry2D{serial, 0, key});
                mirrored.push(HeapEntry2D{serial, 0, -key});
                reserved.push(make(static_cast<PackedHeapEntry<std::uint32_t>*>(nullptr), serial, key));
                ++serial;
                last = -1;
            } else {
                const HeapEntry2D want = plain.pop();
                ASSERT_GE(want.key, last);
                last = want.key;
                ASSERT_EQ(id_of(line32.pop()), want.i) << "distinct keys " << distinct << ", step " << op;
                ASSERT_EQ(id_of(line64.pop()), want.i) << "distinct keys " << distinct << ", step " << op;
                ASSERT_EQ(from_leaf.pop().i, want.i) << "distinct keys " << distinct << ", step " << op;
                ASSERT_EQ(mirrored.pop().i, want.i) << "distinct keys " << distinct << ", step " << op;
                ASSERT_EQ(id_of(reserved.pop()), want.i) << "distinct keys " << distinct << ", step " << op;
            }
        }
    }
}
