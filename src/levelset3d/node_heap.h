// Internal: the marching heap of the 3D marches in a cache-friendlier layout. It is the
// same binary min-heap as MarchHeap (model/heaps.h), with the same sift rules and hence
// the same order of pops, ties included: a new entry never passes a parent of equal key
// on the way up, and on the way down equal children prefer the right one. Only the
// storage differs: an entry is an 8-byte (key, node) pair instead of 12 bytes, and entry
// n sits at slot n + 1 of a 64-byte aligned buffer, so the two children compared on the
// way down always share a cache line.
#pragma once

#include "levelset3d/big_alloc.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace lumenfold::detail {

template <class Node>
class FlatMarchHeap {
public:
    struct Entry {
        float key;
        Node node;
    };

    FlatMarchHeap() = default;
    FlatMarchHeap(const FlatMarchHeap&) = delete;
    FlatMarchHeap& operator=(const FlatMarchHeap&) = delete;
    ~FlatMarchHeap() { release(); }

    void push(float key, Node node) {
        if (length_ + 1 >= capacity_) grow();
        Entry* b = slots_ + 1;
        std::size_t n = length_;
        while (n > 0) {
            std::size_t p = (n - 1) / 2;
            if (!(b[p].key > key)) break;
            b[n] = b[p];
            n = p;
        }
        b[n] = Entry{key, node};
        ++length_;
    }

    Entry pop() {
        Entry* b = slots_ + 1;
        const Entry top = b[0];
        const Entry moving = b[length_ - 1];
        --length_;
        std::size_t i = 0, c = 1;
        while (c < length_) {
            // The entries two levels below the children, 8i + 7 ... 8i + 14, fill one line.
            if (8 * i + 7 < length_) __builtin_prefetch(b + 8 * i + 7);
            if (c + 1 < length_ && b[c + 1].key <= b[c].key) ++c;
            if (!(moving.key > b[c].key)) break;
            b[i] = b[c];
            i = c;
            c = 2 * i + 1;
        }
        b[i] = moving;
        return top;
    }

    // The entry pop() would return next; the heap must not be empty.
    const Entry& top() const { return slots_[1]; }
    std::size_t length() const { return length_; }
    void clear() { length_ = 0; }

private:
    static constexpr std::align_val_t line{64};
    void release() {
        if (slots_) ::operator delete(slots_, line);
        slots_ = nullptr;
    }
    void grow() {
        std::size_t cap = capacity_ ? 2 * capacity_ : 64;
        void* fresh = ::operator new(cap * sizeof(Entry), line);
        advise_huge_pages(fresh, cap * sizeof(Entry));
        if (length_) std::memcpy(fresh, slots_, (length_ + 1) * sizeof(Entry));
        release();
        slots_ = static_cast<Entry*>(fresh);
        capacity_ = cap;
    }

    Entry* slots_ = nullptr;
    std::size_t capacity_ = 0;  // slots, the unused slot 0 included
    std::size_t length_ = 0;
};

}  // namespace lumenfold::detail
