// Array-backed binary heaps of node entries keyed by a float distance: MarchHeap keeps the
// smallest key on top (fast-marching fronts), TagHeap the largest (the border flood).
// The sift rules fix the tie-breaks: a new entry never passes a parent of equal key on the
// way up, and on the way down equal children prefer the right one. Capacity starts at 5
// and doubles. No key decrease: callers queue a node at most once.
#pragma once

#include <cstdint>
#include <cstring>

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

template <class Entry, bool MinOnTop>
class NodeHeap {
public:
    NodeHeap() : buffer_(new Entry[5]), capacity_(5), length_(0) {}
    NodeHeap(const NodeHeap&) = delete;
    NodeHeap& operator=(const NodeHeap&) = delete;
    ~NodeHeap() { release(); }

    void push(const Entry& e) {
        if (length_ == capacity_) grow();
        int n = length_;
        while (n > 0) {
            int p = (n - 1) / 2;
            if (!above(buffer_[p].key, e.key)) break;
            buffer_[n] = buffer_[p];
            n = p;
        }
        buffer_[n] = e;
        ++length_;
    }

    Entry pop() {
        Entry top = buffer_[0];
        Entry moving = buffer_[length_ - 1];
        --length_;
        int i = 0, c = 1;
        while (c < length_) {
            if (c + 1 < length_ && prefer_right(buffer_[c + 1].key, buffer_[c].key)) ++c;
            if (!above(moving.key, buffer_[c].key)) break;
            buffer_[i] = buffer_[c];
            i = c;
            c = 2 * i + 1;
        }
        buffer_[i] = moving;
        return top;
    }

    int length() const { return length_; }
    int capacity() const { return capacity_; }
    const Entry& entry(int n) const { return buffer_[n]; }
    void clear() { length_ = 0; }
    void release() {
        delete[] buffer_;
        buffer_ = nullptr;
        capacity_ = length_ = 0;
    }

private:
    // The comparisons are written exactly as the sift rules state them, so that NaN keys
    // behave the same way the rules do: "a is strictly greater (min heap) or strictly smaller
    // (max heap) than b", i.e. a sits below b; and "right child at least as good".
    static bool above(float a, float b) { return MinOnTop ? a > b : a < b; }
    static bool prefer_right(float right, float left) { return MinOnTop ? right <= left : right >= left; }

    void grow() {
        int cap = capacity_ > 0 ? 2 * capacity_ : 5;
        Entry* fresh = new Entry[static_cast<std::size_t>(cap)];
        if (length_) std::memcpy(static_cast<void*>(fresh), buffer_, static_cast<std::size_t>(length_) * sizeof(Entry));
        delete[] buffer_;
        buffer_ = fresh;
        capacity_ = cap;
    }

    Entry* buffer_;
    int capacity_;
    int length_;
};

template <class Entry>
using MarchHeap = NodeHeap<Entry, true>;
template <class Entry>
using TagHeap = NodeHeap<Entry, false>;

}  // namespace lumenfold
