// The array-backed binary heap of every march and flood (J. A. Sethian, "A fast marching
// level set method for monotonically advancing fronts", PNAS 93, 1996, keeps its front in
// one): entries keyed by a float distance, the smallest key on top (MarchHeap, the
// fast-marching fronts) or the largest (TagHeap, the border flood).
//
// The sift rules fix the tie-breaks, and with them the order of the pops:
// - push: the new entry climbs while its parent's key is strictly worse (greater in a
//   MarchHeap, smaller in a TagHeap), so it never passes a parent of equal key;
// - pop: the last entry moves to the root and sinks; of two children the right one is
//   taken when it is at least as good (equal keys go right), and the moving entry goes
//   down while it is strictly worse than that child.
// No key decrease: callers queue a node at most once.
//
// One implementation serves every entry kind and storage layout: the layout (a template
// parameter) says where entry n lives and how the buffer grows, never how entries are
// compared, so every layout pops the same entries in the same order.
#pragma once

#include "model/huge_pages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace lumenfold {

struct HeapEntry2D {
    std::int32_t i, j;
    float key;
};

struct HeapEntry3D {
    std::uint16_t x, y, z;
    float key;
};

static_assert(sizeof(HeapEntry2D) == sizeof(HeapEntry3D), "both entry kinds move alike");

// A grid node packed into one word (x | y << a | z << b) with its key: the 8-byte entry of
// the 3D marches (16 bytes with a 64-bit node word).
template <class Node>
struct PackedHeapEntry {
    float key;
    Node node;
};

// The orders. The comparisons are written exactly as the sift rules state them, so NaN
// keys (which no march queues) behave the way the rules read.
struct SmallestOnTop {
    // `a` must sit below `b`.
    static bool worse(float a, float b) { return a > b; }
    // The right child is the one to follow down.
    static bool right_first(float right, float left) { return right <= left; }
};
struct LargestOnTop {
    static bool worse(float a, float b) { return a < b; }
    static bool right_first(float right, float left) { return right >= left; }
};

// The plain layout: entries 0 ... length - 1 from the start of a plain
// buffer; room for 5 entries at first, doubling (5, 10, 20, ...). Lengths are 32-bit.
template <class Entry>
class CompactStorage {
public:
    using Index = int;
    CompactStorage() : buffer_(new Entry[5]), capacity_(5) {}
    CompactStorage(const CompactStorage&) = delete;
    CompactStorage& operator=(const CompactStorage&) = delete;
    ~CompactStorage() { release(); }

    Entry* entries() { return buffer_; }
    const Entry* entries() const { return buffer_; }
    std::size_t capacity() const { return capacity_; }
    // Room for entry `length` too, keeping entries 0 ... length - 1.
    void grow(std::size_t length) {
        const std::size_t cap = capacity_ > 0 ? 2 * capacity_ : 5;
        Entry* fresh = new Entry[cap];
        if (length) std::memcpy(static_cast<void*>(fresh), buffer_, length * sizeof(Entry));
        delete[] buffer_;
        buffer_ = fresh;
        capacity_ = cap;
    }
    void release() {
        delete[] buffer_;
        buffer_ = nullptr;
        capacity_ = 0;
    }
    static void prefetch_below(const Entry*, std::size_t, std::size_t) {}

private:
    Entry* buffer_;
    std::size_t capacity_;
};

// Layout of the long 3D marches: entry n at slot n + 1 of a 64-byte aligned buffer, so the
// two children compared on the way down (slots 2i + 2, 2i + 3) always share a cache line;
// 63 entries at first, then doubling slots, with huge pages advised.
template <class Entry>
class LineStorage {
public:
    using Index = std::size_t;
    LineStorage() = default;
    LineStorage(const LineStorage&) = delete;
    LineStorage& operator=(const LineStorage&) = delete;
    ~LineStorage() { release(); }

    Entry* entries() { return slots_ + 1; }
    const Entry* entries() const { return slots_ + 1; }
    std::size_t capacity() const { return slots_count_ ? slots_count_ - 1 : 0; }
    void grow(std::size_t length) { resize(slots_count_ ? 2 * slots_count_ : 64, length); }
    // Room for n entries (keeping entries 0 ... length - 1) in one step, the slots still a
    // doubling of 64, so that a caller that knows a bound spares the copies.
    void reserve(std::size_t n, std::size_t length) {
        std::size_t slots = slots_count_ ? slots_count_ : 64;
        while (slots - 1 < n) slots *= 2;
        if (slots != slots_count_) resize(slots, length);
    }
    void release() {
        if (slots_) ::operator delete(slots_, line);
        slots_ = nullptr;
        slots_count_ = 0;
    }
    // The entries two levels below the children of i, 8i + 7 ... 8i + 14, fill one line:
    // fetched while the children are compared (no result depends on it).
    static void prefetch_below(const Entry* b, std::size_t i, std::size_t length) {
        if (8 * i + 7 < length) __builtin_prefetch(b + 8 * i + 7);
    }

private:
    void resize(std::size_t slots, std::size_t length) {
        void* fresh = ::operator new(slots * sizeof(Entry), line);
        advise_huge_pages(fresh, slots * sizeof(Entry));
        if (length) std::memcpy(fresh, slots_, (length + 1) * sizeof(Entry));
        release();
        slots_ = static_cast<Entry*>(fresh);
        slots_count_ = slots;
    }
    static constexpr std::align_val_t line{64};
    Entry* slots_ = nullptr;
    std::size_t slots_count_ = 0;
};

// How pop() sinks the moving entry: by the rule as it reads (any keys), or from a hole
// walked down to a leaf, which gives the very same heap when no key is NaN and costs
// fewer mispredicted branches.
struct SinkByRule {
    static constexpr bool hole_to_leaf = false;
};
struct SinkFromLeaf {
    static constexpr bool hole_to_leaf = true;
};

template <class Entry, class Order, template <class> class Storage = CompactStorage, class Sink = SinkByRule>
class BinaryHeap {
public:
    using Index = typename Storage<Entry>::Index;

    BinaryHeap() = default;
    BinaryHeap(const BinaryHeap&) = delete;
    BinaryHeap& operator=(const BinaryHeap&) = delete;

    // By value: a reference could point into the buffer, so every move would reload it.
    void push(const Entry e) {
        if (length_ == store_.capacity()) store_.grow(length_);
        Entry* b = store_.entries();
        std::size_t n = length_;
        while (n > 0) {
            const std::size_t p = (n - 1) / 2;
            if (!Order::worse(b[p].key, e.key)) break;
            b[n] = b[p];
            n = p;
        }
        b[n] = e;
        ++length_;
    }

    // Never called on an empty heap.
    Entry pop() {
        Entry* b = store_.entries();
        const Entry top = b[0];
        const Entry moving = b[length_ - 1];
        --length_;
        if constexpr (Sink::hole_to_leaf) {
            sink_hole_to_leaf(b, moving);
        } else {
            std::size_t i = 0, c = 1;
            while (c < length_) {
                Storage<Entry>::prefetch_below(b, i, length_);
                if (c + 1 < length_ && Order::right_first(b[c + 1].key, b[c].key)) ++c;
                if (!Order::worse(moving.key, b[c].key)) break;
                b[i] = b[c];
                i = c;
                c = 2 * i + 1;
            }
            b[i] = moving;
        }
        return top;
    }

    // Room for n entries in all, where the layout can make it at once (it changes no
    // entry's place).
    void reserve(std::size_t n) {
        if constexpr (requires(Storage<Entry>& st) { st.reserve(n, n); }) store_.reserve(n, length_);
    }

    // The entry pop() would return next; the heap must not be empty.
    const Entry& top() const { return store_.entries()[0]; }
    Index length() const { return static_cast<Index>(length_); }
    bool empty() const { return length_ == 0; }
    Index capacity() const { return static_cast<Index>(store_.capacity()); }
    const Entry& entry(Index n) const { return store_.entries()[n]; }
    void clear() { length_ = 0; }
    void release() {
        store_.release();
        length_ = 0;
    }

private:
    // The sinking rule stops the moving entry at the first node of the path of preferred
    // children whose child is not worse than it. Along that path keys never get better, so
    // without NaN keys the same node is found by walking the hole down to a leaf without
    // comparing against the moving entry (no unpredictable branch) and climbing back while
    // the entry above is not better than it.
    void sink_hole_to_leaf(Entry* b, const Entry& moving) {
        if (length_ == 0) return;
        std::size_t i = 0, c = 1;
        // Two levels a step while all four grandchildren exist: their keys are read with
        // the children's, before either choice is known, so the walk waits for memory once
        // every two levels. The choices and moves are those of one level at a time.
        while (4 * i + 6 < length_) {
            Storage<Entry>::prefetch_below(b, i, length_);
            const float left = b[2 * i + 1].key, right = b[2 * i + 2].key;
            const float g0 = b[4 * i + 3].key, g1 = b[4 * i + 4].key, g2 = b[4 * i + 5].key, g3 = b[4 * i + 6].key;
            const std::size_t r = static_cast<std::size_t>(Order::right_first(right, left));
            c = 2 * i + 1 + r;
            const float gl = r ? g2 : g0, gr = r ? g3 : g1;
            const std::size_t g = 2 * c + 1 + static_cast<std::size_t>(Order::right_first(gr, gl));
            Storage<Entry>::prefetch_below(b, c, length_);
            b[i] = b[c];
            b[c] = b[g];
            i = g;
        }
        c = 2 * i + 1;
        while (c < length_) {
            Storage<Entry>::prefetch_below(b, i, length_);
            if (c + 1 < length_) c += static_cast<std::size_t>(Order::right_first(b[c + 1].key, b[c].key));
            b[i] = b[c];
            i = c;
            c = 2 * i + 1;
        }
        while (i > 0) {
            const std::size_t p = (i - 1) / 2;
            if (Order::worse(moving.key, b[p].key)) break;
            b[i] = b[p];
            i = p;
        }
        b[i] = moving;
    }

    Storage<Entry> store_;
    std::size_t length_ = 0;
};

template <class Entry, template <class> class Storage = CompactStorage, class Sink = SinkByRule>
using MarchHeap = BinaryHeap<Entry, SmallestOnTop, Storage, Sink>;
template <class Entry, template <class> class Storage = CompactStorage, class Sink = SinkByRule>
using TagHeap = BinaryHeap<Entry, LargestOnTop, Storage, Sink>;

// The heap of the 3D marches: packed node entries in the cache-line layout.
template <class Node>
using NodeMarchHeap = MarchHeap<PackedHeapEntry<Node>, LineStorage>;

}  // namespace lumenfold
